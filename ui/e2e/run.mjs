// Runs every end-to-end test file, one after another. A file that fails is run
// once more and reported as such: a browser on a cold machine sometimes misses
// a first timing, and one retry tells that from a real fault, which fails twice.
import { spawnSync } from "node:child_process";
import { readdirSync } from "node:fs";

const dir = new URL(".", import.meta.url).pathname;
const files = readdirSync(dir)
  .filter((f) => f.endsWith(".test.mjs"))
  .sort()
  .map((f) => dir + f);

const run = (file) =>
  spawnSync(process.execPath, ["--test", "--test-concurrency=1", file], { stdio: "inherit" }).status === 0;

const failed = [];
for (const file of files) {
  if (run(file)) continue;
  console.log(`\n# ${file} failed; running it once more`);
  if (!run(file)) failed.push(file);
}
if (failed.length) console.log(`\n# failed twice: ${failed.join(", ")}`);
process.exit(failed.length ? 1 : 0);
