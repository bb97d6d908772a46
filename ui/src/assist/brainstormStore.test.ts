import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { CommandFailed, type ScriptedCore, startScriptedCore } from "../test/scriptedCore";
import { mergeConcept, progressTags, useBrainstormStore } from "./brainstormStore";

describe("merging update_book_concept into the concept", () => {
  it("merges characters by name ignoring case, the argument winning", () => {
    const first = mergeConcept(
      {},
      { update_mode: "add", characters: [{ name: "ada", role: "protagonist", description: "A thief" }] },
    );
    const second = mergeConcept(first, {
      characters: [
        { name: "Ada", role: "protagonist", goals: "Escape" },
        { name: "Unnamed guard", role: "minor" },
        { name: "Hazel / Bramble", role: "minor" },
      ],
    });
    expect(second.characters).toEqual([
      { name: "Ada", role: "protagonist", description: "A thief", goals: "Escape" },
    ]);
    expect("update_mode" in second).toBe(false);
  });

  it.each<[string, string | undefined, string[]]>([
    ["add keeps and appends once", "add", ["dark", "wry"]],
    ["refine acts as add", "refine", ["dark", "wry"]],
    ["replace replaces", "replace", ["dark", "wry"]],
  ])("%s", (_name, mode, tone) => {
    const first = mergeConcept({}, { tone: ["dark"] });
    expect(mergeConcept(first, { update_mode: mode, tone: ["dark", "wry"] }).tone).toEqual(tone);
    expect(mergeConcept({ tone: ["grim"] }, { update_mode: mode, tone: ["dark"] }).tone).toEqual(
      mode === "replace" ? ["dark"] : ["grim", "dark"],
    );
  });

  it("overwrites single values, null included, and replaces lists of records unchanged", () => {
    const merged = mergeConcept(
      { genre: "mystery", locations: [{ name: "Inn", location_type: "building" }] },
      { genre: null, update_mode: "replace", locations: [{ name: "unnamed cave", location_type: "cave" }] },
    );
    expect(merged.genre).toBeNull();
    expect(merged.locations).toEqual([{ name: "unnamed cave", location_type: "cave" }]);
  });

  it("shows progress tags in their order", () => {
    const tags = progressTags(
      {
        genre: "fantasy",
        subgenre: "dark",
        premise: "p",
        setting_location: "The Very Long Named Kingdom of Ash",
        setting_time_period: "Age 3",
        tone: ["grim"],
        estimated_chapters: 12,
      },
      { chapter_count: 14, characters: [{ name: "A" }, { name: "B" }] },
    );
    expect(tags).toEqual([
      { label: "Genre", detail: "fantasy / dark" },
      { label: "Premise", detail: null },
      { label: "Characters", detail: "2" },
      { label: "Setting", detail: "The Very Long Named Kingdom …" },
      { label: "Structure", detail: "14 ch" },
      { label: "Tone", detail: null },
    ]);
  });
});

describe("a brainstorm turn", () => {
  let core: ScriptedCore;
  beforeAll(async () => {
    core = await startScriptedCore();
  });
  afterAll(() => core.stop());
  beforeEach(() => {
    useBrainstormStore.getState().reset();
    core.calls.length = 0;
  });

  it("applies the channel's messages in order", async () => {
    core.script.brainstorm_cancel = () => null;
    core.script.brainstorm_send_message = (args, send) => {
      send(args.onEvent, {
        type: "tool_call",
        data: { name: "update_book_concept", arguments: { genre: "noir" } },
      });
      send(args.onEvent, {
        type: "tool_call",
        data: { name: "ready_to_create", arguments: { suggested_title: "Rain" } },
      });
      send(args.onEvent, { type: "token", data: "Take " });
      send(args.onEvent, { type: "token", data: "a look!" });
      send(args.onEvent, { type: "done", data: { content: "Take a look!" } });
      return null;
    };
    await useBrainstormStore.getState().startConversation();
    await useBrainstormStore.getState().startConversation(); // already started: nothing
    const s = useBrainstormStore.getState();
    expect(core.argsOf("brainstorm_send_message")).toHaveLength(1);
    expect(core.argsOf("brainstorm_send_message")[0]).toMatchObject({ messages: [], extractedData: {} });
    expect(s.messages).toEqual([{ role: "assistant", content: "Take a look!" }]);
    expect(s.extractedConcept).toEqual({ genre: "noir" });
    expect(s.isReadyToCreate).toBe(true);
    expect(s.readyData).toEqual({ suggested_title: "Rain" });
    expect(s.isStreaming).toBe(false);

    await useBrainstormStore.getState().sendMessage("More rain");
    expect(core.argsOf("brainstorm_send_message")[1]).toMatchObject({
      messages: [
        { role: "assistant", content: "Take a look!" },
        { role: "user", content: "More rain" },
      ],
      extractedData: { genre: "noir" },
    });
  });

  it("shows the error of a failed turn and no empty answer, and sends none with the next message", async () => {
    core.script.brainstorm_cancel = () => null;
    core.script.brainstorm_send_message = (args, send) => {
      send(args.onEvent, { type: "error", data: "Model 'm' not found." });
      send(args.onEvent, { type: "done", data: { content: "" } });
      return null;
    };
    await useBrainstormStore.getState().sendMessage("A bell under the sea");
    const s = useBrainstormStore.getState();
    expect(s.messages).toEqual([{ role: "user", content: "A bell under the sea" }]);
    expect(s.error).toBe("Model 'm' not found.");
    expect(s.isStreaming).toBe(false);

    await useBrainstormStore.getState().sendMessage("Try again");
    expect(core.argsOf("brainstorm_send_message")[1]).toMatchObject({
      messages: [
        { role: "user", content: "A bell under the sea" },
        { role: "user", content: "Try again" },
      ],
    });
  });

  it.each([
    ["cancelled", () => useBrainstormStore.getState().cancel(), "Half an answer about gulls"],
    ["discarded", () => useBrainstormStore.getState().reset(), "Half an answer about herons"],
  ])("leaves out what a %s turn still sends", async (_how, stop, late) => {
    core.script.brainstorm_cancel = () => null;
    core.script.brainstorm_send_message = (args, send) => {
      send(args.onEvent, { type: "token", data: late });
      send(args.onEvent, { type: "done", data: { content: late } });
      return null;
    };
    const release = core.hold("brainstorm_send_message");
    const turn = useBrainstormStore.getState().sendMessage("Birds");
    stop();
    await release();
    await turn;
    const s = useBrainstormStore.getState();
    expect(s.messages.map((m) => m.content)).not.toContain(late);
    expect(s.streamingContent).toBe("");
    expect(s.isStreaming).toBe(false);
  });

  it("keeps the user's message when the turn is refused", async () => {
    core.script.brainstorm_cancel = () => null;
    core.script.brainstorm_send_message = () => {
      throw new CommandFailed({ type: "invalid", message: "Invalid project: Settings error: broken" });
    };
    await useBrainstormStore.getState().sendMessage("Hello");
    const s = useBrainstormStore.getState();
    expect(s.messages).toEqual([{ role: "user", content: "Hello" }]);
    expect(s.error).toBe("Invalid project: Settings error: broken");
    expect(s.isStreaming).toBe(false);
  });
});
