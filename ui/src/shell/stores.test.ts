// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";

// The persisted stores read local storage once, when their module loads.
async function fresh<T>(path: string): Promise<T> {
  vi.resetModules();
  return (await import(path)) as T;
}

type LayoutModule = typeof import("./layoutStore");
type PreferencesModule = typeof import("./preferencesStore");
type NavigationModule = typeof import("./navigationStore");
type FocusModule = typeof import("./focusStore");

beforeEach(() => localStorage.clear());

describe("layoutStore", () => {
  it.each([
    [JSON.stringify({ chatPanelWidth: 900 }), 640],
    [JSON.stringify({ chatPanelWidth: 100, chatPanelOpen: true }), 300],
    ["not json", 360],
    [null, 360],
  ])("loads %s with the chat width %i", async (stored, width) => {
    if (stored !== null) localStorage.setItem("tolvan-layout", stored);
    const { useLayoutStore } = await fresh<LayoutModule>("./layoutStore");
    expect(useLayoutStore.getState().chatPanelWidth).toBe(width);
  });

  it("clamps every set and writes the whole object", async () => {
    const { useLayoutStore } = await fresh<LayoutModule>("./layoutStore");
    useLayoutStore.getState().setChatPanelWidth(250);
    useLayoutStore.getState().toggleChatPanel();
    useLayoutStore.getState().setChatDrawerShare(0.9);
    expect(JSON.parse(localStorage.getItem("tolvan-layout")!)).toEqual({
      sceneContextOpen: false,
      chatPanelOpen: true,
      chatPanelWidth: 300,
      chatDrawerShare: 0.6,
    });
  });

  it.each([
    [JSON.stringify({ chatDrawerShare: 0.05 }), 0.25],
    [JSON.stringify({ chatDrawerShare: 0.5 }), 0.5],
    [JSON.stringify({ chatDrawerShare: "half" }), 0.4],
  ])("loads %s with the drawer's share %d of the height", async (stored, share) => {
    localStorage.setItem("tolvan-layout", stored);
    const { useLayoutStore } = await fresh<LayoutModule>("./layoutStore");
    expect(useLayoutStore.getState().chatDrawerShare).toBe(share);
  });

  it("keeps the panel opened last in front, for this window only", async () => {
    localStorage.setItem("tolvan-layout", JSON.stringify({ chatPanelOpen: true, sceneContextOpen: true }));
    const { useLayoutStore } = await fresh<LayoutModule>("./layoutStore");
    const layout = () => useLayoutStore.getState();
    expect(layout().front).toBe(null);
    layout().setSceneContextOpen(true);
    expect(layout().front).toBe("context");
    layout().setChatPanelOpen(true);
    expect(layout().front).toBe("chat");
    // Folding only takes back the panel's own turn.
    layout().foldSceneContext();
    expect(layout().front).toBe("chat");
    layout().toggleSceneContext();
    layout().toggleSceneContext();
    expect([layout().sceneContextOpen, layout().front]).toEqual([true, "context"]);
    layout().foldSceneContext();
    expect([layout().sceneContextOpen, layout().front]).toEqual([true, null]);
    expect(Object.keys(JSON.parse(localStorage.getItem("tolvan-layout")!))).not.toContain("front");
  });
});

describe("preferencesStore", () => {
  it("merges what is stored over the defaults", async () => {
    localStorage.setItem("tolvan-preferences", JSON.stringify({ state: { theme: "light" }, version: 0 }));
    const { usePreferencesStore } = await fresh<PreferencesModule>("./preferencesStore");
    const s = usePreferencesStore.getState();
    expect([s.theme, s.editorFont, s.editorFontSize, s.readerFontSize, s.accentColor]).toEqual([
      "light",
      "serif",
      17,
      18,
      "orange",
    ]);
  });

  it("stores every field under state with version 0 after a change", async () => {
    const { usePreferencesStore } = await fresh<PreferencesModule>("./preferencesStore");
    usePreferencesStore.getState().setAccentColor("teal");
    expect(JSON.parse(localStorage.getItem("tolvan-preferences")!)).toEqual({
      state: {
        editorFont: "serif",
        editorFontSize: 17,
        readerFont: "serif",
        readerFontSize: 18,
        theme: "dark",
        accentColor: "teal",
        hideChatPanel: false,
        showAiAuthorship: false,
      },
      version: 0,
    });
  });
});

describe("navigationStore", () => {
  it("holds a page back while the dirty guard answers true", async () => {
    const nav = await fresh<NavigationModule>("./navigationStore");
    const { useFocusStore } = await import("./focusStore");
    let dirty = true;
    nav.setDirtyGuard(() => dirty);
    nav.useNavigationStore.getState().setPage("editor");
    expect(nav.useNavigationStore.getState()).toMatchObject({
      currentPage: "welcome",
      pendingNavTarget: "editor",
    });
    dirty = false;
    nav.useNavigationStore.getState().setPage("reader");
    expect(nav.useNavigationStore.getState()).toMatchObject({
      currentPage: "reader",
      pendingNavTarget: null,
    });
    expect(useFocusStore.getState().activePage).toBe("reader");
    dirty = true;
    nav.useNavigationStore.getState().forceSetPage("settings");
    expect(nav.useNavigationStore.getState().currentPage).toBe("settings");
    nav.setDirtyGuard(null);
  });
});

describe("focusStore", () => {
  it("keeps chapter and scene unless they are passed", async () => {
    const { useFocusStore } = await fresh<FocusModule>("./focusStore");
    useFocusStore.getState().setFocus("b1", "c1", "s1");
    useFocusStore.getState().setFocus("b2");
    expect(useFocusStore.getState()).toMatchObject({ bookId: "b2", chapterId: "c1", sceneId: "s1" });
    useFocusStore.getState().setFocus("b2", null);
    expect(useFocusStore.getState()).toMatchObject({ chapterId: null, sceneId: "s1" });
  });
});
