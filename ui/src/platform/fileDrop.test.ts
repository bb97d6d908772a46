// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { type ScriptedCore, startScriptedCore } from "../test/scriptedCore";
import { type FileDrop, onFileDrag, type Point } from "./fileDrop";

let core: ScriptedCore;
let seen: Array<["over", Point] | ["leave"] | ["drop", FileDrop]>;
let stop: () => void;

// jsdom has no drag events: a plain event carrying what a browser's would.
function drag(type: string, { types = ["Files"], files = [] as File[], at = { x: 0, y: 0 } } = {}) {
  const event = new Event(type, { bubbles: true, cancelable: true });
  Object.assign(event, { clientX: at.x, clientY: at.y, dataTransfer: { types, files, dropEffect: "none" } });
  window.dispatchEvent(event);
  return event;
}

beforeEach(async () => {
  core = await startScriptedCore({ "plugin:drop|store": ({ name }) => `/tmp/drops/${String(name)}` });
  seen = [];
  stop = onFileDrag({
    over: (at) => seen.push(["over", at]),
    leave: () => seen.push(["leave"]),
    drop: (drop) => seen.push(["drop", drop]),
  });
});
afterEach(async () => {
  stop();
  await core.stop();
});

describe("files dragged over a browser page", () => {
  it("report where they are, and keep the browser from opening them in place of the page", () => {
    drag("dragenter");
    const over = drag("dragover", { at: { x: 5, y: 6 } });
    expect(over.defaultPrevented).toBe(true);
    expect(seen).toEqual([["over", { x: 5, y: 6 }]]);
  });

  it("leave only when the window itself is left, not when crossing its elements", () => {
    drag("dragenter");
    drag("dragenter");
    drag("dragleave");
    expect(seen).toEqual([]);
    drag("dragleave");
    expect(seen).toEqual([["leave"]]);
  });

  it("pass over drags that carry no files", () => {
    const over = drag("dragover", { types: ["text/plain"] });
    drag("drop", { types: ["text/plain"] });
    expect(over.defaultPrevented).toBe(false);
    expect(seen).toEqual([]);
  });

  it("hand over a dropped file's name at once and store it only when its path is asked for", async () => {
    const file = new File([new Uint8Array([1, 2, 3])], "Notes.docx");
    drag("drop", { files: [file], at: { x: 40, y: 50 } });
    const [kind, drop] = seen[0] as ["drop", FileDrop];
    expect(kind).toBe("drop");
    expect(drop.at).toEqual({ x: 40, y: 50 });
    expect(drop.files.map((f) => f.name)).toEqual(["Notes.docx"]);
    expect(core.calls).toEqual([]);
    expect(await drop.files[0].path()).toBe("/tmp/drops/Notes.docx");
    expect(core.argsOf("plugin:drop|store")).toEqual([
      { name: "Notes.docx", data: new Uint8Array([1, 2, 3]) },
    ]);
  });

  it("stop once the answer is called", () => {
    stop();
    drag("dragenter");
    drag("dragover");
    expect(seen).toEqual([]);
  });
});
