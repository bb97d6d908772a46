// The bare typesetting engine on the export bench's markup: the same compiler
// package, the same fonts and drop-cap files, in one Node.js process, each run
// compiling and writing the PDF as the typesetting helper does. One untimed
// run first, as the core's helper is warm when it is timed; prints the median
// milliseconds of the runs after it.
//
//   node bench/export_peer.mjs HELPER_DIR MARKUP_FILE RUNS
import fs from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";

const [helperDir, markupFile, runsText] = process.argv.slice(2);
const runs = Number(runsText);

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

const main = fs.readFileSync(markupFile, "utf8");
const times = [];
for (let i = 0; i <= runs; i++) {
  const start = process.hrtime.bigint();
  const result = compiler.compile({ mainFileContent: main });
  if (result.hasError()) throw new Error("the markup does not compile");
  const pdf = compiler.pdf(result.result);
  if (pdf.length === 0) throw new Error("empty PDF");
  compiler.evictCache(10);
  if (i > 0) times.push(Number(process.hrtime.bigint() - start) / 1e6);
}
times.sort((a, b) => a - b);
console.log(times[Math.floor(times.length / 2)].toFixed(1));
