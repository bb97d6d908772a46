// Every variable a stylesheet reads is defined: a theme colour in both theme
// blocks of tokens.css, a shared token once, or a local one by the rule or the
// component that sets it. A variable defined nowhere falls back to nothing, and
// the text it colours can vanish into its background in one theme only.
import { readFileSync, readdirSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";

const SRC = join(__dirname, "..");

function filesUnder(dir: string, ends: string[]): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return filesUnder(path, ends);
    return ends.some((end) => e.name.endsWith(end)) && !e.name.endsWith(".test.ts") ? [path] : [];
  });
}

type Rule = { selector: string; body: string };

/** The innermost rules of a stylesheet (those of @media blocks included), comments removed. */
export function rulesOf(css: string): Rule[] {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, "");
  const rules: Rule[] = [];
  let depth = 0;
  let start = 0;
  let selector = "";
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "{") {
      const head = text.slice(start, i).trim();
      if (head.startsWith("@")) start = i + 1;
      else {
        depth++;
        selector = head;
        start = i + 1;
      }
    } else if (c === "}") {
      if (depth > 0) {
        rules.push({ selector: selector.replace(/\s+/g, " "), body: text.slice(start, i) });
        depth--;
      }
      start = i + 1;
    }
  }
  return rules;
}

const declared = (body: string) => [...body.matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1]!);
const used = (text: string) => [...text.matchAll(/var\(\s*(--[\w-]+)/g)].map((m) => m[1]!);

const sheets = filesUnder(SRC, [".css"]).map((path) => ({
  path,
  rules: rulesOf(readFileSync(path, "utf8")),
}));
const tokens = sheets.find((s) => s.path.endsWith("styles/tokens.css"))!;
const block = (selector: string) =>
  new Set(tokens.rules.filter((r) => r.selector === selector).flatMap((r) => declared(r.body)));
const shared = block(":root");
const dark = block(':root, [data-theme="dark"]');
const light = block('[data-theme="light"]');

// Variables a component sets on an element's style.
const inline = new Set(
  filesUnder(SRC, [".ts", ".tsx"]).flatMap((path) =>
    [...readFileSync(path, "utf8").matchAll(/["'](--[\w-]+)["']/g)].map((m) => m[1]!),
  ),
);

describe("style tokens", () => {
  it("defines the same colour tokens in the dark and the light theme", () => {
    expect(dark.size).toBeGreaterThan(10);
    expect([...dark].filter((t) => !light.has(t))).toEqual([]);
    expect([...light].filter((t) => !dark.has(t))).toEqual([]);
    expect([...shared].filter((t) => dark.has(t))).toEqual([]);
  });

  it("defines every variable a stylesheet reads", () => {
    const missing = sheets.flatMap(({ path, rules }) => {
      const local = new Set(
        rules
          .filter((r) => r.selector !== ":root" && !r.selector.includes("data-theme"))
          .flatMap((r) => declared(r.body)),
      );
      return rules
        .flatMap((r) => used(r.body))
        .filter((v) => !shared.has(v) && !dark.has(v) && !local.has(v) && !inline.has(v))
        .map((v) => `${relative(SRC, path)}: ${v}`);
    });
    expect([...new Set(missing)]).toEqual([]);
  });

  it("leaves the theme colours to tokens.css", () => {
    const copies = sheets
      .filter((s) => s !== tokens)
      .flatMap(({ path, rules }) =>
        rules
          .flatMap((r) => declared(r.body).filter((v) => dark.has(v) || shared.has(v)))
          .map((v) => `${relative(SRC, path)}: ${v}`),
      );
    expect(copies).toEqual([]);
  });

  it("reads rules inside at-rules and past comments", () => {
    const rules = rulesOf("/* a { --x: 1 } */ @media (max-width: 9px) { .a { color: var(--y); } } .b{--z:2}");
    expect(rules).toEqual([
      { selector: ".a", body: " color: var(--y); " },
      { selector: ".b", body: "--z:2" },
    ]);
  });
});
