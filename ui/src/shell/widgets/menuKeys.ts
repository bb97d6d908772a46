// The keys inside an open menu, as in a menu of the system's: the arrows move
// the focus down and up its items, round the menu, and Home and End go to its
// first and last.

/** The item `key` moves the focus to from `current`, or undefined when the key is not a menu's. */
export function menuItemFor(
  items: HTMLElement[],
  current: Element | null,
  key: string,
): HTMLElement | undefined {
  if (items.length === 0) return undefined;
  const at = items.indexOf(current as HTMLElement);
  if (key === "Home") return items[0];
  if (key === "End") return items[items.length - 1];
  if (key === "ArrowDown") return items[(at + 1) % items.length];
  if (key === "ArrowUp") return items[(at - 1 + items.length * 2) % items.length];
  return undefined;
}
