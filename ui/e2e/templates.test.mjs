// Starting a project from a template through the welcome page, against the browser host.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { coreForEachTest, openWindow } from "./support.mjs";

const app = coreForEachTest();

test("a template picked on the welcome page becomes a saved project on its board", async () => {
  const { context, page } = await openWindow(app);

  await page.getByRole("button", { name: /^Explore story templates/ }).click();
  const picker = page.getByRole("dialog", { name: "Choose a template" });
  const names = picker.locator(".template-card__name");
  await names.first().waitFor();
  assert.deepEqual(await names.allTextContents(), [
    "Three-Act Structure",
    "Hero's Journey",
    "Trilogy Arc",
    "Murder Mystery",
    "Fractured Time",
  ]);
  const card = picker.locator(".template-card").filter({ hasText: "Murder Mystery" });
  await card.locator(".template-card__header").click();
  assert.equal(
    await card
      .locator(".template-card__stat")
      .allTextContents()
      .then((s) => s.join(", ")),
    "1 book, 7 chapters, 8 scenes, 6 characters, 2 locations, 5 items, 7 events",
  );
  await card.getByRole("button", { name: "Use" }).click();
  await picker.waitFor({ state: "detached" });

  await page.getByText("Template: Murder Mystery").waitFor();
  const field = page.getByPlaceholder("Project name...");
  await field.fill("   ");
  assert.equal(await page.getByRole("button", { name: "Create", exact: true }).isDisabled(), true);
  await field.fill("  Ashcombe  ");
  await page.getByRole("button", { name: "Create", exact: true }).click();

  const dialog = page.getByRole("dialog", { name: "Save" });
  await dialog.waitFor();
  assert.equal(await dialog.getByLabel("File name").inputValue(), "Ashcombe.tolvan");
  await dialog.getByRole("button", { name: "Save", exact: true }).click();
  await page.getByRole("heading", { name: "Workspace" }).waitFor();
  await page.getByText("Interviews", { exact: true }).first().waitFor();
  assert.equal(existsSync(join(app.tolvan.home, "Ashcombe.tolvan")), true);
  await context.close();
});
