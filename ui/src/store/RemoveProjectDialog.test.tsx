// @vitest-environment jsdom
import { act, createElement as h, useState } from "react";
import { afterEach, beforeEach, expect, it } from "vitest";
import { findButton, type Mounted, mountRoot, unmountRoot } from "../test/renderRoot";
import { RemoveProjectDialog } from "./RemoveProjectDialog";
import type { RecentProject, UnsavedWork } from "./types";

const project = { project_id: "p1", name: "Moor", tolvan_file_path: "/f/Moor.tolvan" } as RecentProject;
const work = { changed: true, has_file: true, scenes: 2 } as UnsavedWork;

let view: Mounted;
beforeEach(() => {
  view = mountRoot();
});
afterEach(() => unmountRoot(view));

/** The welcome page's row: its Remove button opens the dialog. */
function Row() {
  const [open, setOpen] = useState(false);
  return h(
    "div",
    null,
    h("button", { onClick: () => setOpen(true) }, "Remove Moor"),
    open &&
      h(RemoveProjectDialog, {
        project,
        work,
        onChoose: () => setOpen(false),
        onCancel: () => setOpen(false),
      }),
  );
}

const press = (key: string) =>
  act(async () => {
    (document.activeElement ?? document.body).dispatchEvent(
      new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }),
    );
  });

it.each([
  ["Escape", () => press("Escape")],
  ["Cancel", () => act(async () => findButton(view.host, "Cancel")!.click())],
])("%s closes the dialog and gives the focus back to the Remove button", async (_, close) => {
  act(() => view.root.render(h(Row)));
  const remove = findButton(view.host, "Remove Moor")!;
  await act(async () => {
    remove.focus();
    remove.click();
  });
  expect(document.activeElement?.textContent).toBe("Save and Remove");
  await close();
  expect(view.host.querySelector("[role=dialog]")).toBeNull();
  expect(document.activeElement).toBe(remove);
});
