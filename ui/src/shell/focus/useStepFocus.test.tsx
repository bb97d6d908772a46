// @vitest-environment jsdom
import { act, createElement as h, useRef, useState } from "react";
import { afterEach, beforeEach, expect, it } from "vitest";
import { type Mounted, mountRoot, unmountRoot } from "../../test/renderRoot";
import { useStepFocus } from "./useStepFocus";

let view: Mounted;
beforeEach(() => {
  view = mountRoot();
});
afterEach(() => unmountRoot(view));

// Three steps: the first two share a "Next" button at the same place (kept by
// React across the change), the third has a field that focuses itself.
function Wizard() {
  const [step, setStep] = useState(1);
  const body = useRef<HTMLDivElement>(null);
  useStepFocus(body, String(step));
  return h(
    "div",
    { ref: body },
    step === 3
      ? [h("button", { key: "b" }, "Back"), h("input", { key: "f", "aria-label": "Key", autoFocus: true })]
      : [
          h("a", { key: "h", href: "#help" }, `Help ${step}`),
          h("button", { key: "n", onClick: () => setStep(step + 1) }, "Next"),
        ],
  );
}

const label = () => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent;
const next = () =>
  act(async () => {
    const button = [...view.host.querySelectorAll("button")].find((b) => b.textContent === "Next")!;
    button.focus();
    button.click();
  });

it("moves the focus to each new step's first control, unless the step focused a field of its own", async () => {
  await act(async () => view.root.render(h(Wizard)));
  await next();
  // The same "Next" button stays in the page, yet the new step starts at its first control.
  expect(label()).toBe("Help 2");
  await next();
  expect(label()).toBe("Key");
});
