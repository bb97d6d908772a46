// @vitest-environment jsdom
import { act } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  CommandFailed,
  type ScriptedCore,
  type SendOnChannel,
  startScriptedCore,
} from "../test/scriptedCore";
import { defaultUiSettings } from "../settings/presets";
import { useSettingsStore } from "../settings/settingsStore";
import { useProjectStore } from "../store/projectStore";
import { ImportWizard } from "./ImportWizard";
import { useImportStore } from "./importStore";
import { ACCEPTED_EXTENSIONS } from "./reviewRules";
import { mountRoot, unmountRoot } from "../test/renderRoot";
import structureForms from "./structureForms.json";

const parsed = {
  title: "The Wend",
  front_matter: "For my brother\n".repeat(20),
  chapters: [
    {
      title: "The Ferry",
      content: "",
      word_count: 7,
      scenes: [
        { title: "", content: "Thomas poled the ferry.\nTom laughed.", word_count: 5 },
        { title: "Night", content: "Dark.", word_count: 2 },
      ],
    },
    { title: "The Flood", content: "Water rose.", word_count: 2, scenes: [] },
  ],
  word_count: 9,
  estimated_tokens: 12,
  markers_detected: false,
  front_matter_words: 60,
  front_matter_is_prose: false,
};
const withPreface = {
  ...parsed,
  front_matter: "A Note on the Text\n\nThis story was written over many winters.",
  front_matter_words: 11,
  front_matter_is_prose: true,
};
const withEndMatter = {
  ...parsed,
  end_matter: "Acknowledgements\n\nMy thanks to Ruth.",
  end_matter_words: 5,
};
// A Word file with typed bold headings and italics, as the core reads it.
const withStyledMatter = {
  ...parsed,
  front_matter: "{{b}}{{i}}For Ruth{{/i}}{{/b}}\n\nwho read {{i}}every{{/i}} page {{/b}}twice",
  front_matter_words: 7,
  end_matter: "{{b}}Author's Note{{/b}}\n\nThe harbour is real; the {{i}}Salt Road{{/i}} is not.",
  end_matter_words: 10,
};
// A text file's end matter, its italics written as Markdown and plain text write them.
const withMarkedEndMatter = {
  ...parsed,
  end_matter: "_There's More to Follow!_\n\nThe *next* book, **soon**: \\*not\\* a snake_case_name.",
  end_matter_words: 12,
};
const project = { project_id: "p1", name: "The Wend", working_directory: "/w/p1", tolvan_file_path: null };

let core: ScriptedCore;
let root: Root;
let host: HTMLElement;

beforeEach(async () => {
  core = await startScriptedCore({
    parse_manuscript: (args) => {
      if (String(args.filePath).endsWith("empty.txt"))
        throw new CommandFailed({
          type: "refused",
          message: "Could not read this file: File is empty or no text could be extracted",
        });
      if (String(args.filePath).endsWith("thanks.md")) return withEndMatter;
      if (String(args.filePath).endsWith("styled.docx")) return withStyledMatter;
      if (String(args.filePath).endsWith("more.txt")) return withMarkedEndMatter;
      return String(args.filePath).endsWith("preface.md") ? withPreface : parsed;
    },
    create_project_from_import: () => ({
      project_info: project,
      book_id: "b1",
      chapter_count: 2,
      scene_count: 3,
    }),
    index_project: () => ({}),
    set_project_menu_enabled: () => null,
    get_recent_projects: () => [],
    get_missing_project_ids: () => [],
    cancel_extraction: () => null,
    // An analysis that finds nothing.
    extract_entities: (args, send: SendOnChannel) => {
      send(args.onEvent, {
        type: "done",
        data: { characters: [], locations: [], items: [], events: [], relationships: [] },
      } as never);
      return null;
    },
  });
  useProjectStore.setState({ activeProject: null });
  useSettingsStore.setState({ settings: defaultUiSettings, loaded: true, providerConnected: false });
  useImportStore.getState().close();
  useImportStore.getState().open();
  ({ host, root } = mountRoot());
  await act(async () => root.render(<ImportWizard />));
});
afterEach(async () => {
  unmountRoot({ host, root });
  await core.stop();
});

const button = (name: string) =>
  [...host.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent?.trim() === name);
const click = (e: HTMLElement | undefined) => act(async () => e!.click());
const type = (field: HTMLInputElement, text: string) =>
  act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(field, text);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
/** Waits, under any load, until the wizard shows the text. */
const shows = (text: string) =>
  act(() => vi.waitFor(() => expect(host.textContent).toContain(text), { timeout: 5000 }));

describe("the import wizard", () => {
  it("shows a parse failure on the upload view as the message of the error object", async () => {
    await act(() => useImportStore.getState().parseFile("/m/empty.txt"));
    expect(host.querySelector('[role="alert"]')?.textContent).toBe(
      "Could not read this file: File is empty or no text could be extracted",
    );
    expect(useImportStore.getState().step).toBe("upload");
  });

  it("names on the upload view every file type it reads and every form the import finds", () => {
    const hint = host.querySelector(".import-drop__hint")!.textContent;
    expect(hint).toBe(".txt, .md, .rtf, .pdf, or .docx files supported");
    for (const ext of ACCEPTED_EXTENSIONS) expect(hint).toContain(`.${ext}`);
    // The forms come from the list the core's structure tests run one by one.
    const codes = [...host.querySelectorAll(".import-help code")].map((c) => c.textContent);
    const forms = [
      ...structureForms.chapterHeadings.map((f) => f.shown),
      ...structureForms.sceneBreaks,
      ...structureForms.sceneHeadings.map((f) => f.shown),
    ];
    for (const form of forms) expect(codes).toContain(form);
    expect(host.querySelector('[data-testid="import-help-chapters"]')!.textContent).toContain(
      "Chapters are found at headings such as Chapter 1, Chapter One, CHAPTER IV,",
    );
  });

  it("walks from the structure to the save step, asking before a close midway", async () => {
    await act(() => useImportStore.getState().parseFile("C:\\Books\\The Wend.docx"));
    expect(useImportStore.getState().fileName).toBe("The Wend.docx");
    expect(host.textContent).toContain("Front matter (excluded)");
    expect(host.textContent).toContain("2 chapters · 3 scenes · 9 words");
    // A title page is left out, and the writer is told how much that is.
    expect(host.textContent).toContain("69 words in the manuscript · 60 will not be imported");
    // The chapter without scenes holds its own text as one scene.
    expect(useImportStore.getState().chapters[1].scenes).toEqual([
      { title: "", content: "Water rose.", word_count: 2 },
    ]);
    expect(useImportStore.getState().chapters[0].preview).toBe("Thomas poled the ferry. Tom laughed.");

    const name = host.querySelector<HTMLInputElement>('input[placeholder="My Novel"]')!;
    await type(name, "   ");
    expect(button("Create Project")!.disabled).toBe(true);
    await type(name, "  The Wend  ");
    for (let i = 0; i < 2; i++)
      await click(host.querySelectorAll<HTMLElement>('[title="Exclude chapter"]')[0]);
    expect(host.textContent).toContain("0 chapters");
    expect(button("Create Project")!.disabled).toBe(true);
    await click(host.querySelectorAll<HTMLElement>('[title="Include chapter"]')[1]);

    await click(host.querySelector<HTMLElement>('[title="Cancel import"]')!);
    expect(host.textContent).toContain("This will stop the import and discard any progress. Are you sure?");
    await click(button("Continue importing"));
    expect(useImportStore.getState().isOpen).toBe(true);

    await click(button("Create Project"));
    await shows("Save Your Project");
    expect(core.argsOf("create_project_from_import")[0]).toEqual({
      name: "The Wend",
      bookTitle: "The Wend",
      chapters: [{ title: "The Flood", scenes: [{ title: "", content: "Water rose." }] }],
    });
    expect(useProjectStore.getState().activeProject?.project_id).toBe("p1");
    await vi.waitFor(() => expect(core.argsOf("index_project")).toHaveLength(1));
    expect(core.argsOf("index_project")[0]).toMatchObject({ projectId: "p1", force: false });
    expect(host.textContent).toContain("Save Your Project");
    expect(button("Skip Analysis")!.disabled).toBe(true);
    expect(button("Analyse Manuscript")!.disabled).toBe(true);

    await act(async () => useImportStore.getState().setSavedPath("/home/me/The Wend.tolvan"));
    expect(host.textContent).toContain("AI not configured");
    expect(button("Analyse Manuscript")!.disabled).toBe(true);
    await click(button("Skip Analysis"));
    expect(host.textContent).toContain("Analysis was skipped.");
    expect(host.textContent).toContain("1 chapter · 1 scene · 2 words");

    // On the done step the close needs no question.
    await click(host.querySelector<HTMLElement>('[title="Cancel import"]')!);
    expect(useImportStore.getState().isOpen).toBe(false);
  });

  it("shows the bold and italic of the front and end matter, never the readers' style markers", async () => {
    await act(() => useImportStore.getState().parseFile("/m/styled.docx"));
    const front = host.querySelector<HTMLElement>(".import-front-matter__text")!;
    const end = host.querySelector<HTMLElement>(
      '[data-testid="import-end-matter"] .import-front-matter__text',
    )!;
    for (const box of [front, end]) expect(box.textContent).not.toContain("{{");
    expect(front.innerHTML).toBe("<strong><em>For Ruth</em></strong>  who read <em>every</em> page twice");
    expect(end.innerHTML).toBe(
      "<strong>Author's Note</strong>  The harbour is real; the <em>Salt Road</em> is not.",
    );
  });

  it("shows a text file's emphasis marks in the end matter as the chapters will have them", async () => {
    await act(() => useImportStore.getState().parseFile("/m/more.txt"));
    const end = host.querySelector<HTMLElement>(
      '[data-testid="import-end-matter"] .import-front-matter__text',
    )!;
    expect(end.innerHTML).toBe(
      "<em>There's More to Follow!</em>  The <em>next</em> book, <strong>soon</strong>: *not* a snake_case_name.",
    );
  });

  it("says the analysis was skipped only when it was", async () => {
    // The review scrolls its list to the top; jsdom lays nothing out.
    Element.prototype.scrollTo ??= () => {};
    await act(() => useImportStore.getState().parseFile("/m/The Wend.docx"));
    await click(button("Create Project"));
    await shows("Save Your Project");
    await act(async () => useImportStore.getState().setSavedPath("/home/me/The Wend.tolvan"));
    await act(async () => useImportStore.getState().startAnalysis());
    await shows("Skip Entities");
    await click(button("Skip Entities"));
    await shows("Import Complete");
    expect(host.textContent).toContain("Nothing was added to the story bible.");
    expect(host.textContent).not.toContain("skipped");

    // Analysing again and skipping it while it runs: now it was skipped.
    useImportStore.setState({ step: "save" });
    core.script.extract_entities = () => new Promise(() => {});
    await act(async () => useImportStore.getState().startAnalysis());
    await click(button("Skip"));
    await shows("Import Complete");
    expect(host.textContent).toContain("Analysis was skipped.");
  });

  it("keeps front matter that holds prose as the book's front pages unless it is left out", async () => {
    await act(() => useImportStore.getState().parseFile("/m/preface.md"));
    const box = host.querySelector<HTMLElement>('[data-testid="import-front-matter"]')!;
    expect(box.textContent).toContain("Front matter");
    expect(box.textContent).not.toContain("(excluded)");
    expect(box.textContent).toContain("11 words · kept as the book's front pages");
    expect(host.textContent).toContain("20 words in the manuscript · all will be imported");

    await click(box.querySelector<HTMLElement>('[title="Exclude front matter"]')!);
    expect(box.textContent).toContain("Front matter (excluded)");
    await click(host.querySelectorAll<HTMLElement>('[title="Exclude chapter"]')[1]);
    expect(host.textContent).toContain("20 words in the manuscript · 13 will not be imported");
    await click(box.querySelector<HTMLElement>('[title="Include front matter"]')!);
    expect(host.textContent).toContain("20 words in the manuscript · 2 will not be imported");

    await click(button("Create Project"));
    await shows("Save Your Project");
    expect(core.argsOf("create_project_from_import")[0]).toMatchObject({
      frontMatter: "A Note on the Text\n\nThis story was written over many winters.",
      chapters: [{ title: "The Ferry" }],
    });
  });

  it("leaves the end matter out unless the writer keeps it", async () => {
    await act(() => useImportStore.getState().parseFile("/m/thanks.md"));
    const box = host.querySelector<HTMLElement>('[data-testid="import-end-matter"]')!;
    expect(box.textContent).toContain("End matter (excluded)");
    expect(box.textContent).toContain("My thanks to Ruth.");
    expect(host.textContent).toContain("74 words in the manuscript · 65 will not be imported");

    await click(box.querySelector<HTMLElement>('[title="Include end matter"]')!);
    expect(box.textContent).toContain("5 words · kept as the book's end pages");
    expect(host.textContent).toContain("74 words in the manuscript · 60 will not be imported");
    await click(button("Create Project"));
    await shows("Save Your Project");
    expect(core.argsOf("create_project_from_import")[0]).toMatchObject({
      endMatter: "Acknowledgements\n\nMy thanks to Ruth.",
    });
    expect(core.argsOf("create_project_from_import")[0]).not.toHaveProperty("frontMatter");
  });

  it("never puts a typed key into the page's text", async () => {
    await act(() => useImportStore.getState().parseFile("/m/w.md"));
    await click(button("Create Project"));
    await shows("Save Your Project");
    await act(async () => useImportStore.getState().setSavedPath("/m/w.tolvan"));
    await click(button("Configure AI"));
    const openAi = [...host.querySelectorAll<HTMLElement>('[role="radio"]')].find((c) =>
      c.textContent?.startsWith("OpenAI"),
    );
    await click(openAi);
    const key = host.querySelector<HTMLInputElement>("#import-ai-key")!;
    expect(key.type).toBe("password");
    await type(key, "sk-secret-4711");
    expect(host.textContent).not.toContain("sk-secret-4711");
    expect(host.textContent).toContain("Save to connect");
  });
});
