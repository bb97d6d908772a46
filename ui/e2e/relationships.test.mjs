// The relationship graph and the timelines through the interface, against the
// browser host with a project made through the welcome page.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "node:test";
import { coreForEachTest, invokeInPage, nav, openProject, waitFor } from "./support.mjs";

const SCREENSHOTS = new URL("../../build/screenshots/", import.meta.url).pathname;

const app = coreForEachTest();

before(() => mkdirSync(SCREENSHOTS, { recursive: true }));

/** The centre of a character's node in the page, and its position in map units. */
async function nodeAt(page, characterId) {
  const node = page.locator(`.rel-node[data-character-id="${characterId}"]`);
  await node.waitFor();
  const transform = await node.getAttribute("transform");
  const [, x, y] = transform.match(/translate\(([-\d.e]+),([-\d.e]+)\)/);
  return { node, x: Number(x), y: Number(y) };
}

const edgeColour = (page) => page.locator(".rel-edge__line").first().getAttribute("stroke");

test("a relationship and a change of it follow the story slider, and a dragged node stays after a reload", async () => {
  const { context, page, projectId } = await openProject(app, "Web");
  const ann = await invokeInPage(page, "add_character", { projectId, name: "Ann", role: "protagonist" });
  const ben = await invokeInPage(page, "add_character", { projectId, name: "Ben", role: "supporting" });
  await invokeInPage(page, "add_character", { projectId, name: "Cora", role: "minor" });

  await nav(page, "Relationships").click();
  await page.getByRole("button", { name: "+ New Relationship" }).click();
  const dialog = page.getByRole("dialog", { name: "New Relationship" });
  await dialog.getByRole("button", { name: "Friend", exact: true }).click();
  await dialog.getByPlaceholder("Choose character...").first().fill("An");
  await dialog.locator(".rel-choose").first().getByRole("option", { name: /Ann$/ }).click();
  await dialog.getByPlaceholder("Choose character...").fill("Be");
  await dialog.getByRole("option", { name: /Ben$/ }).click();
  await dialog.getByText("Ann & Ben are friends").waitFor();
  await dialog.getByRole("button", { name: "Add Relationship" }).click();
  await dialog.waitFor({ state: "detached" });
  await waitFor(async () => (await edgeColour(page)) === "#4ade80", "the friend line");

  // A second change: the two become enemies later in the story.
  await page.locator(".rel-chip", { hasText: "Ann" }).click();
  await page.locator(".rel-card-button", { hasText: "Ben" }).click();
  await page.getByRole("button", { name: "Edit", exact: true }).click();
  await page.getByRole("button", { name: "+ Add change" }).click();
  await waitFor(async () => (await page.getByTestId("change-handle").count()) === 2, "two changes");
  await page.locator(".rel-card .rel-picker__button").first().click();
  await page.getByRole("option", { name: "Enemy" }).click();
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await page.getByRole("button", { name: "Done" }).click();
  const phases = await invokeInPage(page, "get_all_relationship_phases", { projectId });
  assert.deepEqual(
    phases.sort((a, b) => a.sort_order - b.sort_order).map((p) => p.type),
    ["friend", "enemy"],
  );

  const track = page.getByTestId("story-slider");
  const box = await track.boundingBox();
  await page.mouse.click(box.x + box.width - 1, box.y + box.height / 2);
  await waitFor(async () => (await edgeColour(page)) === "#dc2626", "the enemy line at the end of the story");
  await page.screenshot({ path: join(SCREENSHOTS, "relationship-graph.png") });
  await page.mouse.click(box.x + 1, box.y + box.height / 2);
  await waitFor(async () => (await edgeColour(page)) === "#4ade80", "the friend line at the start");

  // Drag Ann's node well away from where the layout put it.
  const before = await nodeAt(page, ann.id);
  const screen = await before.node.locator("circle").boundingBox();
  const cx = screen.x + screen.width / 2;
  const cy = screen.y + screen.height / 2;
  await page.mouse.move(cx, cy);
  await page.mouse.down();
  await page.mouse.move(cx + 30, cy + 10, { steps: 5 });
  await page.mouse.move(cx + 90, cy + 60, { steps: 10 });
  await page.mouse.up();
  const dropped = await nodeAt(page, ann.id);
  assert.ok(Math.hypot(dropped.x - before.x, dropped.y - before.y) > 20, "the node moved");
  const saved = await waitFor(async () => {
    const rows = await invokeInPage(page, "get_node_positions", { projectId });
    const row = rows.find((r) => r.character_id === ann.id);
    return row?.pinned ? row : null;
  }, "the dropped position saved as pinned");
  assert.ok(Math.abs(saved.x - dropped.x) < 0.01 && Math.abs(saved.y - dropped.y) < 0.01);

  await page.reload();
  await page.getByRole("heading", { name: "Workspace" }).waitFor({ timeout: 15000 });
  await nav(page, "Relationships").click();
  const reloaded = await nodeAt(page, ann.id);
  assert.ok(Math.abs(reloaded.x - dropped.x) < 0.01 && Math.abs(reloaded.y - dropped.y) < 0.01);
  const other = await nodeAt(page, ben.id);
  assert.ok(Number.isFinite(other.x));

  // The family lens: a parent above the child.
  await invokeInPage(page, "add_relationship", {
    projectId,
    characterAId: ann.id,
    characterBId: ben.id,
    relType: "parent",
    label: "",
    bidirectional: false,
  });
  await page.reload();
  await page.getByRole("heading", { name: "Workspace" }).waitFor({ timeout: 15000 });
  await nav(page, "Relationships").click();
  await page.getByRole("tab", { name: "Family" }).click();
  const tree = page.getByTestId("family-tree");
  const parent = await tree.locator(`.rel-node[data-character-id="${ann.id}"]`).boundingBox();
  const child = await tree.locator(`.rel-node[data-character-id="${ben.id}"]`).boundingBox();
  assert.ok(parent.y < child.y, "the parent stands above the child");
  await page.screenshot({ path: join(SCREENSHOTS, "family-tree.png") });
  await context.close();
});

test("a branch from the workspace panel and an event on the timeline page", async () => {
  const { context, page, projectId } = await openProject(app, "Ages");
  const panel = page.locator(".tl-panel");
  await panel.getByRole("button", { name: "Event: Start" }).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Create branch from here" }).click();
  await panel.getByText("Branch from Start").waitFor();
  await page
    .getByRole("complementary", { name: "Workspace sidebar" })
    .getByText("Event", { exact: true })
    .first()
    .waitFor();
  await page.screenshot({ path: join(SCREENSHOTS, "timeline-panel.png") });

  await panel.getByRole("button", { name: "Full View" }).click();
  const matrix = page.getByTestId("knowledge-matrix");
  await matrix.waitFor();
  await matrix.getByRole("button", { name: "Add new event" }).click();
  await matrix.getByText("Event 3").waitFor();
  await matrix.getByText("Add date...").first().click();
  await matrix.getByPlaceholder("e.g. 1847, Mar 1923, 15 Jun 2045").fill("Mar 1923");
  await page.keyboard.press("Enter");
  await matrix.getByText("Mar 1923").waitFor();

  const data = await invokeInPage(page, "get_timeline_data", { projectId });
  const main = data.timelines.find((t) => t.branch_from_event_id === null);
  const branch = data.timelines.find((t) => t.branch_from_event_id !== null);
  assert.equal(branch.name, "Branch from Start");
  const mainEvents = data.events.filter((e) => e.timeline_id === main.id).map((e) => [e.name, e.event_date]);
  assert.deepEqual(mainEvents, [
    ["Start", "Mar 1923"],
    ["End", null],
    ["Event 3", null],
  ]);
  await page.screenshot({ path: join(SCREENSHOTS, "timeline-matrix.png") });

  await page.getByRole("tab", { name: "Chronological" }).click();
  const chrono = page.getByTestId("chronological-view");
  await chrono.getByRole("button", { name: "↳ Branch from Start" }).waitFor();
  await page.screenshot({ path: join(SCREENSHOTS, "timeline-chronological.png") });
  await chrono.getByRole("button", { name: "↳ Branch from Start" }).click();
  await waitFor(
    async () => (await page.locator("select.tl-page__select").inputValue()) === branch.id,
    "the branch shown on the page",
  );
  await context.close();
});
