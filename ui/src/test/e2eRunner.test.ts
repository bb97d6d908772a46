// The end-to-end runner's retry never hides a timing fault: a file that passes
// only when run again is named FLAKY, with the test that failed first, and
// fails the run unless TOLVAN_E2E_ALLOW_FLAKY=1 lets it pass.
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, expect, it } from "vitest";

const runner = new URL("../../e2e/run.mjs", import.meta.url).pathname;
let dir = "";
afterEach(() => rmSync(dir, { recursive: true, force: true }));

function runOn(body: string, env: Record<string, string> = {}): { status: number | null; out: string } {
  dir = mkdtempSync(join(tmpdir(), "tolvan-runner-"));
  const file = join(dir, "probe.test.mjs");
  writeFileSync(file, body.replaceAll("MARKER", join(dir, "marker")));
  const result = spawnSync(process.execPath, [runner, file], {
    encoding: "utf8",
    env: { ...process.env, TOLVAN_E2E_ALLOW_FLAKY: "", ...env },
  });
  return { status: result.status, out: result.stdout };
}

const coldOnce = `if (!existsSync("MARKER")) { writeFileSync("MARKER", ""); throw new Error("cold"); }`;

it.each([
  ["passes the second time", coldOnce, {}, 1, /# FLAKY probe\.test\.mjs: misses a first timing/],
  [
    "passes the second time, flaky files allowed,",
    coldOnce,
    { TOLVAN_E2E_ALLOW_FLAKY: "1" },
    0,
    /# FLAKY probe\.test\.mjs: misses a first timing/,
  ],
  ["fails twice", `throw new Error("broken");`, {}, 1, /# FAILED probe\.test\.mjs \(twice\)/],
])(
  "a file that %s is reported so",
  (_name, body, env, status, summary) => {
    const result = runOn(
      `import { test } from "node:test";
import { existsSync, writeFileSync } from "node:fs";
test("keeps working", () => {});
test("misses a first timing", () => { ${body} });
`,
      env,
    );
    expect(result.status).toBe(status);
    expect(result.out).toMatch(summary);
  },
  60000,
);
