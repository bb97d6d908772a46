// The accessibility audit the end-to-end files share: axe's serious and critical
// findings on what a page shows, in both themes, as rows that name the view.
import { mkdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";

export const SCREENSHOTS = new URL("../../build/screenshots/", import.meta.url).pathname;
// Read from the package, then handed to the page: the content policy refuses script tags.
const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
export const THEMES = ["dark", "light"];

export const setTheme = (p, theme) =>
  p.evaluate((t) => document.documentElement.setAttribute("data-theme", t), theme);

/** The serious and critical findings of axe on what the page shows now, once what fades in has settled. */
export async function audit(p) {
  if (!(await p.evaluate(() => "axe" in window))) await p.evaluate(AXE);
  // Colours read halfway through a fade (a tour step coming in) are not the ones a writer reads.
  await p.waitForFunction(() =>
    document
      .getAnimations()
      .every((a) => a.playState !== "running" || a.effect?.getComputedTiming().iterations === Infinity),
  );
  return p.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ["violations"] });
    return result.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => ({
        rule: v.id,
        impact: v.impact,
        nodes: v.nodes
          .slice(0, 4)
          .map((n) => `${n.target.join(" ")} — ${n.failureSummary.split("\n")[1] ?? ""}`),
        count: v.nodes.length,
      }));
  });
}

/** The findings of `audit` on what `p` shows now, in both themes, as rows naming the view. */
export async function auditThemes(p, name) {
  mkdirSync(SCREENSHOTS, { recursive: true });
  const rows = [];
  for (const theme of THEMES) {
    await setTheme(p, theme);
    for (const v of await audit(p)) rows.push({ page: name, theme, ...v });
    await p.screenshot({ path: `${SCREENSHOTS}audited-${name.replaceAll(" ", "-")}-${theme}.png` });
  }
  await setTheme(p, "dark");
  return rows;
}

export const findingsTable = (findings) =>
  findings
    .map((f) => `${f.page} (${f.theme}): ${f.rule} [${f.impact}] ×${f.count}\n    ${f.nodes.join("\n    ")}`)
    .join("\n");
