// The maker's web site and support address, as the settings views link to them.
import { openExternal } from "../platform";

export const SITE_ADDRESS = "https://tolvan.app";
export const SUPPORT_ADDRESS = "support@tolvan.app";

export function openSitePage(path: string): void {
  void openExternal(SITE_ADDRESS + path);
}
