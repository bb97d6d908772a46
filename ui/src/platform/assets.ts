// The web view's address of a file below the application data folder: both
// hosts serve project images only through this route.
export const assetUrl = (path: string): string =>
  "/asset" + path.split("/").map(encodeURIComponent).join("/");
