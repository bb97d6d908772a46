// @vitest-environment jsdom
import { afterEach, beforeEach, expect, it } from "vitest";
import { makeScene } from "../../test/manuscriptFixtures";
import { type ScriptedCore, startScriptedCore } from "../../test/scriptedCore";
import { useReaderStore } from "./readerStore";

let core: ScriptedCore;
const scenes = [0, 1, 2, 3, 4].map((i) => makeScene(`s${i}`, "c1", i, { manuscript_path: `m/s${i}.html` }));
beforeEach(async () => {
  core = await startScriptedCore({
    get_workspace_data: () => ({
      books: [{ id: "b1", name: "B", sort_order: 0, status: "draft" }],
      chapters: [{ id: "c1", book_id: "b1", name: "", sort_order: 0, chapter_type: "regular", summary: "" }],
      scenes,
    }),
    get_notes_for_book: () => [],
    read_manuscript: (a) => `<p>${a.manuscriptPath}</p>`,
  });
});
afterEach(async () => {
  useReaderStore.getState().close();
  await core.stop();
});

const read = () => core.argsOf("read_manuscript").map((a) => a?.manuscriptPath);

it("reads a book page by page: the page shown and the next one", async () => {
  await useReaderStore.getState().openAtScene("p", "s2");
  expect(useReaderStore.getState().currentSceneIndex).toBe(2);
  expect(read()).toEqual(["m/s2.html", "m/s3.html"]);
  useReaderStore.getState().setCurrentSceneIndex(3);
  await expect.poll(() => read().length).toBe(3);
  expect(read()[2]).toBe("m/s4.html");
  expect(
    useReaderStore
      .getState()
      .sceneContents.map((c) => c.sceneId)
      .sort(),
  ).toEqual(["s2", "s3", "s4"]);
});
