// Opens a web address or a file with the system's default application.
import { invoke } from "./core";
import { isDesktop } from "./host";

export async function openExternal(target: string): Promise<void> {
  try {
    // In the browser a web page opens best in a new tab of that same browser.
    if (!isDesktop() && /^https?:\/\//i.test(target)) {
      window.open(target, "_blank", "noopener,noreferrer");
      return;
    }
    await invoke<null>("open_path_in_system", { path: target });
  } catch (error) {
    console.error("Failed to open URL:", error);
  }
}
