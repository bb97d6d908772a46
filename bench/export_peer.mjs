// The bare typesetting engine on the export bench's markup: the same compiler
// package, the same fonts and drop-cap files, in one Node.js process, each run
// compiling the markup and rendering the PDF as the typesetting helper does.
// One untimed run first, as the core's helper is warm when it is timed, and
// "ready" printed; then one timed run for each line read, its milliseconds
// printed on a line.
//
//   node bench/export_peer.mjs HELPER_DIR MARKUP_FILE
import fs from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

const [helperDir, markupFile] = process.argv.slice(2);

// Only the given fonts, as in the helper: no system font folders.
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "tolvan-peer-"));
fs.mkdirSync(path.join(scratch, "fonts"));
fs.writeFileSync(
  path.join(scratch, "fonts.conf"),
  `<?xml version="1.0"?>\n<fontconfig><dir>${path.join(scratch, "fonts")}</dir></fontconfig>\n`,
);
process.env.FONTCONFIG_FILE = path.join(scratch, "fonts.conf");
process.on("exit", () => fs.rmSync(scratch, { recursive: true, force: true }));

const { NodeCompiler } = createRequire(path.join(helperDir, "package.json"))(
  "@myriaddreamin/typst-ts-node-compiler",
);
const fonts = fs
  .readFileSync(path.join(helperDir, "fonts.txt"), "utf8")
  .split("\n")
  .map((line) => line.trim())
  .filter((line) => line !== "" && !line.startsWith("#"))
  .map((file) =>
    fs.readFileSync(path.isAbsolute(file) ? file : path.join(helperDir, file)),
  );
const workspace = path.join(scratch, "workspace");
fs.mkdirSync(workspace);
const compiler = NodeCompiler.create({
  workspace,
  fontArgs: [{ fontBlobs: fonts }],
});
for (const name of fs.readdirSync(path.join(helperDir, "droplet"))) {
  if (name.endsWith(".typ"))
    compiler.mapShadow(
      path.join(workspace, "droplet", name),
      fs.readFileSync(path.join(helperDir, "droplet", name)),
    );
}

// The markup as bytes mapped as the main file, the engine's cheapest way in
// (the helper does the same).
const markup = fs.readFileSync(markupFile);
const mainFile = path.join(workspace, "__main__.typ");
function run() {
  const start = process.hrtime.bigint();
  compiler.mapShadow(mainFile, markup);
  const result = compiler.compile({ mainFilePath: mainFile });
  if (result.hasError()) throw new Error("the markup does not compile");
  const pdf = compiler.pdf(result.result);
  if (pdf.length === 0) throw new Error("empty PDF");
  compiler.evictCache(10);
  return Number(process.hrtime.bigint() - start) / 1e6;
}

run();
process.stdout.write("ready\n");
for await (const _ of readline.createInterface({ input: process.stdin })) {
  process.stdout.write(`${run().toFixed(1)}\n`);
}
