// Read-only reference windows of story-world entities.
import { closeWindow, createWindow, focusWindow, listWindows } from "../platform";
import { THEME_BACKGROUND } from "./theme";
import { usePreferencesStore } from "./preferencesStore";

export function referenceLabel(entityType: string, entityId: string): string {
  return `ref-${entityType}-${entityId}`.replace(/[^A-Za-z0-9_-]/g, "");
}

export function referenceTitle(entityType: string, displayName: string): string {
  const type =
    entityType === "world_entry"
      ? "World Building"
      : entityType.charAt(0).toUpperCase() + entityType.slice(1);
  return `${displayName} — ${type} Reference`;
}

export async function openReferenceWindow(
  entityType: string,
  entityId: string,
  displayName: string,
  projectId: string,
): Promise<void> {
  const label = referenceLabel(entityType, entityId);
  const open = await listWindows().catch(() => [] as string[]);
  if (open.includes(label)) {
    await focusWindow(label).catch((e) => console.error("Failed to focus window:", e));
    return;
  }
  const query = new URLSearchParams({ ref: "1", projectId, entityType, entityId });
  const theme = usePreferencesStore.getState().theme;
  const wide = entityType === "world_entry";
  try {
    await createWindow({
      label,
      url: `index.html?${query.toString()}`,
      title: referenceTitle(entityType, displayName),
      width: wide ? 600 : 440,
      height: wide ? 700 : 640,
      minWidth: 320,
      minHeight: 400,
      resizable: true,
      center: true,
      titleBarStyle: "transparent",
      theme,
      backgroundColor: THEME_BACKGROUND[theme],
    });
  } catch (error) {
    console.error("Failed to create reference window:", error);
  }
}

export async function closeAllReferenceWindows(): Promise<void> {
  const labels = await listWindows().catch(() => [] as string[]);
  await Promise.all(labels.filter((l) => l.startsWith("ref-")).map((l) => closeWindow(l).catch(() => {})));
}
