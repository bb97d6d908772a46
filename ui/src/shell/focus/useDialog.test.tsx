// @vitest-environment jsdom
import { act, createElement as h, type ReactNode, useState } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { type Mounted, mountRoot, unmountRoot } from "../../test/renderRoot";
import { nextRegion } from "./regions";
import { useDialog } from "./useDialog";

let view: Mounted;
beforeEach(() => {
  view = mountRoot();
});
afterEach(() => unmountRoot(view));

function Layer(props: { name: string; modal?: boolean; onClose: () => void; children?: ReactNode }) {
  const ref = useDialog({ onEscape: props.onClose, modal: props.modal ?? true });
  return h(
    "div",
    { ref, "data-layer": props.name },
    h("button", null, `${props.name} first`),
    props.children,
  );
}

/** A page with an opener; the outer dialog has a button that opens an inner one, whose "Busy" switch disables it. */
function Page() {
  const [outer, setOuter] = useState(false);
  const [inner, setInner] = useState(false);
  const [busy, setBusy] = useState(false);
  return h(
    "div",
    null,
    h("button", { onClick: () => setOuter(true) }, "Open"),
    h("input", { "aria-label": "Elsewhere" }),
    outer &&
      h(
        Layer,
        { name: "outer", onClose: () => setOuter(false) },
        h("button", { disabled: busy, onClick: () => setInner(true) }, "Export"),
        inner &&
          h(Layer, {
            name: "inner",
            onClose: () => setInner(false),
            children: h("button", { onClick: () => setBusy(true) }, "Busy"),
          }),
      ),
  );
}

const button = (label: string) =>
  [...view.host.querySelectorAll("button")].find((b) => b.textContent === label)!;
const focused = () => document.activeElement?.textContent ?? document.activeElement?.tagName;
const press = (key: string, shiftKey = false) =>
  act(async () => {
    (document.activeElement ?? document.body).dispatchEvent(
      new KeyboardEvent("keydown", { key, shiftKey, bubbles: true, cancelable: true }),
    );
  });
const click = (label: string) =>
  act(async () => {
    button(label).focus();
    button(label).click();
  });
const open = () => [...view.host.querySelectorAll("[data-layer]")].map((e) => e.getAttribute("data-layer"));

describe("a dialog's focus", () => {
  it("goes in when it opens and back to its opener when it closes, one Escape a layer", async () => {
    await act(async () => view.root.render(h(Page)));
    await click("Open");
    expect(focused()).toBe("outer first");
    await click("Export");
    expect(focused()).toBe("inner first");
    await press("Escape");
    expect(open()).toEqual(["outer"]);
    expect(focused()).toBe("Export");
    await press("Escape");
    expect(open()).toEqual([]);
    expect(focused()).toBe("Open");
  });

  it("stays in the dialog still open when the control that opened the closed one cannot take it", async () => {
    await act(async () => view.root.render(h(Page)));
    await click("Open");
    await click("Export");
    await click("Busy");
    await press("Escape");
    expect(open()).toEqual(["outer"]);
    expect(view.host.querySelector('[data-layer="outer"]')!.contains(document.activeElement)).toBe(true);
  });

  it("wraps Tab round the topmost dialog", async () => {
    await act(async () => view.root.render(h(Page)));
    await click("Open");
    await click("Export");
    // The browser moves the focus between the ends; the layer takes it round at them.
    button("Busy").focus();
    await press("Tab");
    expect(focused()).toBe("inner first");
    await press("Tab", true);
    expect(focused()).toBe("Busy");
    // A focus that got out (a click behind) is brought back in.
    button("Open").focus();
    await press("Tab");
    expect(focused()).toBe("inner first");
  });

  it("keeps Tab from a trap behind it that listens on the window, as the tour's does", async () => {
    const pull = (e: KeyboardEvent) => {
      if (e.key !== "Tab") return;
      e.preventDefault();
      button("Open").focus();
    };
    window.addEventListener("keydown", pull);
    try {
      await act(async () => view.root.render(h(Page)));
      await click("Open");
      button("Export").focus();
      await press("Tab");
      expect(focused()).toBe("outer first");
      await press("Tab", true);
      expect(focused()).toBe("Export");
    } finally {
      window.removeEventListener("keydown", pull);
    }
  });

  it("leaves Escape to the page where the layer has no use for it", async () => {
    let pageHadIt = 0;
    const onPage = (e: KeyboardEvent) => e.key === "Escape" && pageHadIt++;
    document.addEventListener("keydown", onPage);
    function Bare() {
      const ref = useDialog({ modal: false });
      return h("div", { ref }, h("button", null, "inside"));
    }
    try {
      await act(async () => view.root.render(h(Bare)));
      button("inside").focus();
      await press("Escape");
      expect(pageHadIt).toBe(1);
    } finally {
      document.removeEventListener("keydown", onPage);
    }
  });

  it("leaves Escape to a control that used it, and a panel takes it only while the focus is in it", async () => {
    function Panel() {
      const [shown, setShown] = useState(true);
      return h(
        "div",
        null,
        h("button", null, "Outside"),
        shown &&
          h(Layer, {
            name: "panel",
            modal: false,
            onClose: () => setShown(false),
            children: h("input", {
              "aria-label": "List",
              onKeyDown: (e: KeyboardEvent) => e.key === "Escape" && e.preventDefault(),
            }),
          }),
      );
    }
    await act(async () => view.root.render(h(Panel)));
    button("Outside").focus();
    await press("Escape");
    expect(open()).toEqual(["panel"]);
    view.host.querySelector<HTMLInputElement>('[aria-label="List"]')!.focus();
    await press("Escape");
    expect(open()).toEqual(["panel"]);
    button("panel first").focus();
    await press("Escape");
    expect(open()).toEqual([]);
  });
});

describe("the regions", () => {
  const layout = () => {
    document.body.insertAdjacentHTML(
      "beforeend",
      `<div id="win"><nav data-region="nav"><button>Pages</button></nav>
       <div data-region="page"><aside data-region="context"><button>Ctx</button></aside><button>Board</button></div>
       <aside data-region="chat" hidden><button>Chat</button></aside></div>`,
    );
    return document.getElementById("win")!;
  };
  it.each([
    ["Pages", false, "page"],
    ["Board", false, "context"],
    ["Ctx", false, "nav"],
    ["Pages", true, "context"],
    ["Board", true, "nav"],
  ])("from %s (back %s) the next shown region is %s", (from, back, expected) => {
    const win = layout();
    const start = [...win.querySelectorAll("button")].find((b) => b.textContent === from)!;
    expect(nextRegion(start, back)?.getAttribute("data-region")).toBe(expected);
    win.remove();
  });
});
