// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { type ScriptedCore, startScriptedCore } from "../../test/scriptedCore";
import { useUpdateStore } from "./updateStore";

let core: ScriptedCore;
beforeEach(async () => {
  useUpdateStore.getState().reset();
  core = await startScriptedCore({ get_app_version: () => "1.0.1" });
});
afterEach(async () => {
  await core.stop();
});

describe("updateStore", () => {
  it.each([
    { answer: { unchecked: true }, silent: false, toast: true, unchecked: true },
    { answer: { unchecked: true }, silent: true, toast: false, unchecked: true },
    { answer: null, silent: false, toast: true, unchecked: false },
  ])(
    "tells a build without an update feed from one on the latest version ($answer, silent $silent)",
    async ({ answer, silent, toast, unchecked }) => {
      core.script["plugin:updater|check"] = () => answer;
      await useUpdateStore.getState().checkForUpdates({ silent });
      const s = useUpdateStore.getState();
      expect(s.unchecked).toBe(unchecked);
      expect(s.showToast).toBe(toast);
      expect(s.updateAvailable).toBe(false);
      expect(s.downloadState).toBe("idle");
    },
  );
});
