// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  CommandFailed,
  type ScriptedCore,
  type SendOnChannel,
  startScriptedCore,
} from "../../test/scriptedCore";
import { ModelInstaller, type PullStates } from "./modelInstall";

let core: ScriptedCore;
let states: PullStates;
let pulling: boolean;
let afterRun: ReturnType<typeof vi.fn<() => Promise<void>>>;
let installer: ModelInstaller;

beforeEach(async () => {
  core = await startScriptedCore();
  states = {};
  pulling = false;
  afterRun = vi.fn<() => Promise<void>>(async () => {});
  installer = new ModelInstaller({
    setStates: (update) => (states = update(states)),
    setPulling: (p) => (pulling = p),
    afterRun,
  });
});
afterEach(async () => {
  await core.stop();
});

const progress = (send: SendOnChannel, args: Record<string, unknown>, completed: number) =>
  send(args.onEvent, { type: "progress", data: { model: args.model, status: "", total: 100, completed } });

describe("ModelInstaller", () => {
  it("installs in order, shows failures, then checks the provider once", async () => {
    core.script.pull_ollama_model = (args, send) => {
      if (args.model === "bad") {
        send(args.onEvent, {
          type: "error",
          data: { model: "bad", message: "Ollama returned 404 Not Found — no" },
        });
        throw new CommandFailed({
          type: "invalid",
          message: "Invalid project: Ollama returned 404 Not Found — no",
        });
      }
      if (args.model === "gone") throw "connection lost";
      progress(send, args, 40);
      send(args.onEvent, { type: "complete", data: { model: args.model } });
    };
    await installer.install(["good", "bad", "gone"], "http://h:1");
    expect(core.argsOf("pull_ollama_model").map((a) => [a?.model, a?.baseUrl])).toEqual([
      ["good", "http://h:1"],
      ["bad", "http://h:1"],
      ["gone", "http://h:1"],
    ]);
    expect(states).toEqual({
      good: { status: "Installed", done: true },
      bad: { status: "Failed", done: true, error: "Invalid project: Ollama returned 404 Not Found — no" },
      gone: { status: "Failed", done: true, error: "connection lost" },
    });
    expect(afterRun).toHaveBeenCalledTimes(1);
    expect(pulling).toBe(false);
  });

  it("a cancel ends the running pull in the core; its messages change nothing and no further model starts", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    core.script.pull_ollama_model = async (args, send) => {
      progress(send, args, 40);
      await gate;
      progress(send, args, 90);
      send(args.onEvent, { type: "complete", data: { model: args.model } });
    };
    const run = installer.install(["a", "b"], "http://h:1");
    await vi.waitFor(() =>
      expect(states.a).toEqual({ status: "Downloading...", total: 100, completed: 40, done: false }),
    );
    expect(states.b).toEqual({ status: "Waiting...", done: false });
    installer.cancel();
    expect(states).toEqual({});
    expect(pulling).toBe(false);
    release();
    await run;
    expect(states).toEqual({});
    expect(core.argsOf("pull_ollama_model")).toHaveLength(1);
    // The core is told to end the download.
    expect(core.argsOf("cancel_model_pull")).toHaveLength(1);
    expect(afterRun).not.toHaveBeenCalled();
  });
});
