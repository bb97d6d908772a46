// The workspace's right-click menu: the shared menu, opened from the page state.
import { ContextMenu as Menu } from "../../shell/widgets/ContextMenu";
import { useWorkspacePage } from "./pageState";

export function ContextMenu() {
  const menu = useWorkspacePage((s) => s.menu);
  if (!menu) return null;
  return (
    <Menu
      key={`${menu.x},${menu.y}`}
      x={menu.x}
      y={menu.y}
      entries={menu.items.map((item) => (item === "separator" ? "divider" : item))}
      onClose={() => useWorkspacePage.getState().openMenu(null)}
    />
  );
}
