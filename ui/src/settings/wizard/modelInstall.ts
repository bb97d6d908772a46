// Installing local models one after another from the setup wizard. Each run
// has a number: cancelling ends the pull in the core and moves the number on,
// so whatever that pull still sends changes nothing afterwards.
import { Channel } from "../../platform";
import { settingsCommands } from "../../shell/commands";
import type { PullEvent } from "../types";

export type PullState = {
  status: string;
  total?: number | null;
  completed?: number | null;
  done: boolean;
  error?: string;
};
export type PullStates = Record<string, PullState>;

type Hooks = {
  setStates: (update: (states: PullStates) => PullStates) => void;
  setPulling: (pulling: boolean) => void;
  /** After a whole run, so the installed models appear among the provider's. */
  afterRun: () => Promise<void>;
  /** A model the server has just reported installed. */
  installed?: (name: string) => void;
};

const failureText = (failure: unknown): string =>
  typeof failure === "string"
    ? failure
    : failure && typeof failure === "object" && "message" in failure
      ? String((failure as { message: unknown }).message)
      : String(failure);

export class ModelInstaller {
  private run = 0;
  private cancelled = false;

  constructor(private readonly hooks: Hooks) {}

  async install(names: string[], baseUrl: string): Promise<void> {
    const { setStates, setPulling, afterRun } = this.hooks;
    setPulling(true);
    this.cancelled = false;
    const run = ++this.run;
    setStates(() => Object.fromEntries(names.map((n) => [n, { status: "Waiting...", done: false }])));
    const put = (name: string, state: PullState) => setStates((s) => ({ ...s, [name]: state }));
    for (const name of names) {
      if (this.cancelled) return;
      put(name, { status: "Starting download...", done: false });
      const channel = new Channel<PullEvent>();
      channel.onmessage = (m) => {
        if (this.run !== run) return;
        if (m.type === "progress") {
          put(name, {
            status: m.data.status || "Downloading...",
            total: m.data.total,
            completed: m.data.completed,
            done: false,
          });
        } else if (m.type === "complete") {
          put(name, { status: "Installed", done: true });
          this.hooks.installed?.(name);
        } else if (m.type === "error") {
          put(name, { status: "Failed", done: true, error: m.data.message });
        }
      };
      try {
        await settingsCommands.pullOllamaModel(name, baseUrl, channel);
      } catch (failure) {
        if (this.run !== run) return;
        put(name, { status: "Failed", done: true, error: failureText(failure) });
      }
    }
    if (this.run !== run) return;
    await afterRun();
    setPulling(false);
  }

  /** Stops the run: the core ends the running pull, and whatever it still sends is ignored. */
  cancel(): void {
    this.cancelled = true;
    this.run++;
    settingsCommands.cancelModelPull().catch(() => {});
    this.hooks.setPulling(false);
    this.hooks.setStates(() => ({}));
  }

  /** Leaves the step: no further model starts, but the running one still reports. */
  leave(): void {
    this.cancelled = true;
    this.hooks.setPulling(false);
    this.hooks.setStates(() => ({}));
  }
}
