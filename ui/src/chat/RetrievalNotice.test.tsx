// @vitest-environment jsdom
import { act, createElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { EmbeddingProviderId } from "../settings/types";
import { type Mounted, mountRoot, unmountRoot } from "../test/renderRoot";

let view: Mounted | null = null;

beforeEach(() => vi.resetModules());
afterEach(() => {
  if (view) unmountRoot(view);
  view = null;
});

const builtin = (available: boolean) => ({
  available,
  model_name: "all-MiniLM-L6-v2",
  found_in: available ? "/models" : null,
  searched: ["/models"],
  files: ["model.safetensors", "tokenizer.json"],
});

// A fresh module for each case: a dismissed notice stays away for the session.
async function session() {
  const { RetrievalNotice } = await import("./RetrievalNotice");
  const { useSettingsStore } = await import("../settings/settingsStore");
  const { useNavigationStore } = await import("../shell/navigationStore");
  const { defaultUiSettings } = await import("../settings/presets");
  const openChat = async () => {
    view = mountRoot();
    await act(async () => view!.root.render(createElement(RetrievalNotice)));
  };
  const closeChat = () => {
    unmountRoot(view!);
    view = null;
  };
  const embeddings = (provider: EmbeddingProviderId, filesPresent: boolean) =>
    useSettingsStore.setState({
      settings: { ...defaultUiSettings, embedding_provider: provider },
      builtinModel: builtin(filesPresent),
    });
  return { useSettingsStore, useNavigationStore, embeddings, openChat, closeChat };
}

const noticeShown = () => (view?.host.textContent ?? "").includes("Retrieval is off");

describe("the retrieval notice", () => {
  it.each`
    provider      | filesPresent | walkthroughFirst | switchedToOllama | shown
    ${"built_in"} | ${false}     | ${false}         | ${false}         | ${true}
    ${"built_in"} | ${true}      | ${false}         | ${false}         | ${false}
    ${"ollama"}   | ${false}     | ${false}         | ${false}         | ${false}
    ${"built_in"} | ${false}     | ${true}          | ${false}         | ${true}
    ${"built_in"} | ${false}     | ${false}         | ${true}          | ${false}
    ${"built_in"} | ${false}     | ${true}          | ${true}          | ${false}
    ${"built_in"} | ${true}      | ${true}          | ${false}         | ${false}
  `(
    "$provider, files present $filesPresent, walkthrough first $walkthroughFirst, switched $switchedToOllama → shown $shown",
    async ({ provider, filesPresent, walkthroughFirst, switchedToOllama, shown }) => {
      const s = await session();
      s.embeddings(provider, filesPresent);
      if (walkthroughFirst) {
        // The tour's "AI Assistant" step opens the chat behind its popover and closes it at the end.
        s.useNavigationStore.getState().setWalkthroughRunning(true);
        await s.openChat();
        expect(noticeShown()).toBe(false);
        s.closeChat();
        s.useNavigationStore.getState().setWalkthroughRunning(false);
      }
      await s.openChat();
      if (switchedToOllama) {
        expect(noticeShown()).toBe(true);
        await act(async () =>
          s.useSettingsStore.setState((st) => ({
            settings: {
              ...st.settings,
              embedding_provider: "ollama",
              embedding_model: "nomic-embed-text:v1.5",
            },
          })),
        );
      }
      expect(noticeShown()).toBe(shown);
    },
  );

  it("stays while retrieval is off: closing and opening the chat keeps it, only Dismiss puts it away", async () => {
    const s = await session();
    s.embeddings("built_in", false);
    await s.openChat();
    expect(noticeShown()).toBe(true);
    s.closeChat();
    await s.openChat();
    expect(noticeShown()).toBe(true);
    await act(async () => view!.host.querySelector<HTMLButtonElement>('[aria-label="Dismiss"]')!.click());
    expect(noticeShown()).toBe(false);
    s.closeChat();
    await s.openChat();
    expect(noticeShown()).toBe(false);
  });

  it("comes up when the tour ends with the writer's own chat still open", async () => {
    const s = await session();
    s.embeddings("built_in", false);
    s.useNavigationStore.getState().setWalkthroughRunning(true);
    await s.openChat();
    expect(noticeShown()).toBe(false);
    await act(async () => s.useNavigationStore.getState().setWalkthroughRunning(false));
    expect(noticeShown()).toBe(true);
  });
});
