// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { keepTypingAhead, makeTypingAhead, takeTypedAhead } from "./typedAhead";

const press = (key: string, on: EventTarget = document.body, init: KeyboardEventInit = {}) => {
  const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
  on.dispatchEvent(event);
  return event.defaultPrevented;
};

afterEach(() => {
  takeTypedAhead();
  vi.useRealTimers();
});

describe("typing ahead of a name field", () => {
  it("keeps the letters typed outside a text field, and only until they are taken", () => {
    keepTypingAhead();
    expect(press("W")).toBe(true);
    expect(press("e")).toBe(true);
    expect(press(" ")).toBe(true);
    expect(takeTypedAhead()).toBe("We ");
    expect(press("x")).toBe(false);
    expect(takeTypedAhead()).toBe("");
  });

  it("leaves keys with a modifier, named keys and keys typed into a field where they go", () => {
    const field = document.body.appendChild(document.createElement("input"));
    keepTypingAhead();
    expect(press("s", document.body, { ctrlKey: true })).toBe(false);
    expect(press("Enter")).toBe(false);
    expect(press("q", field)).toBe(false);
    expect(press("Q")).toBe(true);
    expect(takeTypedAhead()).toBe("Q");
    field.remove();
  });

  it("gives the keys back when no field comes", () => {
    vi.useFakeTimers();
    keepTypingAhead();
    expect(press("a")).toBe(true);
    vi.advanceTimersByTime(5001);
    expect(press("b")).toBe(false);
    expect(takeTypedAhead()).toBe("");
  });
});

describe("making what a field comes with", () => {
  it("keeps the letters for the field it shows, and refuses a second make meanwhile", async () => {
    let finish!: (shown: boolean) => void;
    const made: string[] = [];
    const first = makeTypingAhead(() => {
      made.push("first");
      return new Promise((done) => (finish = done));
    });
    expect(press("K")).toBe(true);
    await makeTypingAhead(async () => (made.push("second"), true));
    finish(true);
    await first;
    expect(press("7")).toBe(true);
    expect(made).toEqual(["first"]);
    expect(takeTypedAhead()).toBe("K7");
  });

  it.each([
    ["answers that no field comes", async () => false, "m"],
    ["fails", async () => Promise.reject(new Error("gone")), "n"],
  ])("gives the keys back when the make %s", async (_, make, key) => {
    await makeTypingAhead(make).catch(() => undefined);
    expect(press(key)).toBe(false);
    expect(takeTypedAhead()).toBe("");
  });
});
