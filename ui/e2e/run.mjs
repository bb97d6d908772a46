// Runs every end-to-end test file, one after another. A file that fails is run
// once more: a browser on a cold machine sometimes misses a first timing, and
// one retry tells that from a real fault, which fails twice. A file that passes
// only the second time is reported FLAKY in the summary, with the tests that
// failed first, so a timing fault is seen and mended rather than hidden: the
// run fails on it too, unless TOLVAN_E2E_ALLOW_FLAKY=1 says to let it pass.
//   node e2e/run.mjs [file ...]   (every *.test.mjs of this folder by default)
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join, resolve } from "node:path";

const dir = new URL(".", import.meta.url).pathname;
const wanted = process.argv.slice(2);
const files = wanted.length
  ? wanted.map((f) => resolve(f.includes("/") ? f : join(dir, f)))
  : readdirSync(dir)
      .filter((f) => f.endsWith(".test.mjs"))
      .sort()
      .map((f) => dir + f);

const scratch = mkdtempSync(join(tmpdir(), "tolvan-e2e-run-"));

/** Runs one file; answers whether it passed and the names of its failed tests. */
function run(file) {
  const tap = join(scratch, `${basename(file)}.tap`);
  const status = spawnSync(
    process.execPath,
    [
      "--test",
      "--test-concurrency=1",
      "--test-reporter=dot",
      "--test-reporter-destination=stdout",
      "--test-reporter=tap",
      `--test-reporter-destination=${tap}`,
      file,
    ],
    { stdio: "inherit" },
  ).status;
  let failed = [];
  try {
    failed = readFileSync(tap, "utf8")
      .split("\n")
      .map((line) => line.match(/^ {0,4}not ok \d+ - (.*)$/)?.[1])
      .filter((name) => name && !name.endsWith(".test.mjs"));
  } catch {
    // No report: the file did not start.
  }
  return { passed: status === 0, failed };
}

const flaky = [];
const broken = [];
for (const file of files) {
  const first = run(file);
  if (first.passed) continue;
  console.log(`\n# ${basename(file)} failed; running it once more`);
  if (run(file).passed) flaky.push({ file, tests: first.failed });
  else broken.push(file);
}
rmSync(scratch, { recursive: true, force: true });

console.log(`\n# end-to-end summary: ${files.length} files, ${flaky.length} flaky, ${broken.length} failed`);
for (const { file, tests } of flaky)
  console.log(
    `# FLAKY ${basename(file)}: ${tests.length ? tests.join("; ") : "(failed before its tests ran)"}`,
  );
for (const file of broken) console.log(`# FAILED ${basename(file)} (twice)`);
const allowFlaky = process.env.TOLVAN_E2E_ALLOW_FLAKY === "1";
if (flaky.length && !allowFlaky)
  console.log("# a flaky file fails the run (TOLVAN_E2E_ALLOW_FLAKY=1 lets it pass)");
process.exit(broken.length || (flaky.length && !allowFlaky) ? 1 : 0);
