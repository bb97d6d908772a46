// @vitest-environment jsdom
import { act } from "react";
import type { Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { useBrainstormStore } from "./brainstormStore";
import { BrainstormView } from "./BrainstormView";
import { mountRoot, unmountRoot } from "../test/renderRoot";
import type { BrainstormMessage } from "./types";

let root: Root;
let host: HTMLElement;

afterEach(() => {
  unmountRoot({ host, root });
  useBrainstormStore.setState(useBrainstormStore.getInitialState());
});

function render(state: Partial<ReturnType<typeof useBrainstormStore.getState>>) {
  useBrainstormStore.setState({ hasStarted: true, ...state });
  ({ host, root } = mountRoot());
  act(() => root.render(<BrainstormView onClose={() => {}} />));
}

const bubbles = (role: string) => [...host.querySelectorAll(`.brainstorm__bubble--${role}`)];

const hostile = '<img src="x" onerror="alert(1)"><b>bold?</b>';

describe("the brainstorm view's messages", () => {
  it("renders the assistant's Markdown with tables, shows the writer's text as typed, and never model HTML", () => {
    const messages: BrainstormMessage[] = [
      {
        role: "assistant",
        content: `**Genre** ideas:\n\n| Idea | Tone |\n|---|---|\n| Heist | light |\n\n${hostile}`,
      },
      { role: "user", content: "**not bold**\nsecond line <i>as typed</i>" },
    ];
    render({ messages, streamingContent: "Thinking about *your* hero", isStreaming: true });

    const [answer, streaming] = bubbles("assistant");
    expect(answer.querySelector("strong")?.textContent).toBe("Genre");
    expect(answer.querySelector(".chat-md__table > table td")?.textContent).toBe("Heist");
    expect(host.querySelector("img, b, i")).toBeNull();
    expect(answer.textContent).toContain(hostile);

    const [user] = bubbles("user");
    expect(user.querySelector("strong, p")).toBeNull();
    expect(user.textContent).toBe("**not bold**\nsecond line <i>as typed</i>");

    expect(streaming.querySelector("em")?.textContent).toBe("your");
    expect(streaming.querySelector(".brainstorm__cursor")).not.toBeNull();
  });

  it("renders the proposal's summary as Markdown in the create panel", () => {
    render({
      isReadyToCreate: true,
      readyData: { summary: "A *quiet* thriller.\n\n- three acts", suggested_title: "Undertow" },
    });
    const summary = host.querySelector(".brainstorm__summary")!;
    expect(summary.querySelector("em")?.textContent).toBe("quiet");
    expect(summary.querySelector("li")?.textContent).toBe("three acts");
    expect(host.querySelector<HTMLInputElement>('input[aria-label="Project name"]')?.value).toBe("Undertow");
  });
});
