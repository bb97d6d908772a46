// A project name made fit to propose as a file name on every system.

export function safeFileName(name: string): string {
  const cleaned = name.replace(/[/\\:*?"<>|]/g, "_").trim();
  return cleaned === "" ? "Untitled" : cleaned;
}
