// The typesetting helper: one long-lived process that the core starts and talks
// to over stdin/stdout. Every message either way is a frame:
//   u32 (big-endian) header length, header JSON, u32 body length, body bytes.
// Requests: {op:"init", fonts:[sizes]} with the font files concatenated as body;
// {op:"pdf", main} and {op:"svg", main}. Answers: {ok:true, ...} with the PDF
// bytes or a JSON array of page SVGs as body; {ok:false, stage, fault} or
// {ok:false, stage, diagnostics} on failure.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));

// The engine must see only the fonts handed over in memory: point its font
// search at a configuration that lists nothing but an empty folder.
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "tolvan-typesetter-"));
const emptyFonts = path.join(scratch, "fonts");
const workspace = path.join(scratch, "book");
fs.mkdirSync(emptyFonts);
fs.mkdirSync(workspace);
const fontConfig = path.join(scratch, "fonts.conf");
fs.writeFileSync(fontConfig, `<?xml version="1.0"?>\n<fontconfig><dir>${emptyFonts}</dir></fontconfig>\n`);
process.env.FONTCONFIG_FILE = fontConfig;
const cleanUp = () => fs.rmSync(scratch, { recursive: true, force: true });
process.on("exit", cleanUp);

const { NodeCompiler } = await import("@myriaddreamin/typst-ts-node-compiler");

let compiler = null;

function writeFrame(header, body = Buffer.alloc(0)) {
  const head = Buffer.from(JSON.stringify(header), "utf8");
  const out = Buffer.alloc(8 + head.length + body.length);
  out.writeUInt32BE(head.length, 0);
  head.copy(out, 4);
  out.writeUInt32BE(body.length, 4 + head.length);
  body.copy(out, 8 + head.length);
  // stdout is a non-blocking socket: a large answer is written in parts,
  // waiting briefly whenever the core has not read the previous part yet.
  const pause = new Int32Array(new SharedArrayBuffer(4));
  let offset = 0;
  while (offset < out.length) {
    try {
      offset += fs.writeSync(1, out, offset, out.length - offset);
    } catch (error) {
      if (error.code !== "EAGAIN") throw error;
      Atomics.wait(pause, 0, 0, 2);
    }
  }
}

function faultText(error) {
  if (error && typeof error.message === "string" && error.message !== "") return error.message;
  if (typeof error === "string" && error !== "") return error;
  return null;
}

function init(header, body) {
  const blobs = [];
  let offset = 0;
  for (const size of header.fonts) {
    blobs.push(body.subarray(offset, offset + size));
    offset += size;
  }
  compiler = NodeCompiler.create({ workspace, fontArgs: [{ fontBlobs: blobs }] });
  // The drop-cap package, visible to the markup as "droplet/...".
  for (const name of fs.readdirSync(path.join(here, "droplet"))) {
    if (!name.endsWith(".typ")) continue;
    compiler.mapShadow(path.join(workspace, "droplet", name), fs.readFileSync(path.join(here, "droplet", name)));
  }
  return { ok: true };
}

function diagnosticsOf(error) {
  try {
    return { kind: error.kind, diagnostics: error.shortDiagnostics };
  } catch {
    return { kind: "unknown", diagnostics: [] };
  }
}

function compile(main) {
  let result;
  try {
    result = compiler.compile({ mainFileContent: main });
  } catch (error) {
    return { failure: { ok: false, stage: "compile", fault: faultText(error) } };
  }
  if (result.hasError()) {
    const error = result.takeError();
    return { failure: { ok: false, stage: "compile", ...diagnosticsOf(error) } };
  }
  return { document: result.result };
}

// The engine writes the whole document as one SVG: each page is a background
// path and a group, shifted down by the pages before it, then the shared glyph
// definitions. Each page becomes a standalone SVG with only the glyphs it uses.
export function splitPages(svg) {
  const rootEnd = svg.indexOf(">") + 1;
  const rootTag = svg.slice(0, rootEnd);
  const closeAt = svg.lastIndexOf("</svg>");
  const inner = svg.slice(rootEnd, closeAt);
  const parts = inner.split(/\n(?=    <(?!\/))/).map((p) => p.replace(/^\n/, ""));
  const width = Number(/viewBox="[\d.]+ [\d.]+ ([\d.]+) ([\d.]+)"/.exec(rootTag)[1]);
  const total = Number(/viewBox="[\d.]+ [\d.]+ ([\d.]+) ([\d.]+)"/.exec(rootTag)[2]);
  const defsIndex = parts.findIndex((p) => p.startsWith("    <defs"));
  const defs = defsIndex >= 0 ? parts[defsIndex] : "";
  const pageParts = parts.filter((p, i) => i !== defsIndex && p.trim() !== "");
  const glyphs = new Map();
  for (const m of defs.matchAll(/\n        <(\w+) id="([^"]+)"[\s\S]*?(?=\n        <\w|\n    <\/defs>)/g)) {
    glyphs.set(m[2], m[0]);
  }
  const pages = [];
  let current = null;
  for (const part of pageParts) {
    if (part.startsWith("    <g")) {
      const shift = /^    <g transform="matrix\(1 0 0 1 0 ([-\d.e]+)\)">/.exec(part);
      const y = shift ? Number(shift[1]) : 0;
      const group = shift ? part.replace(shift[0], "    <g>") : part;
      pages.push({ y, body: (current ?? "") + "\n" + group });
      current = null;
    } else {
      current = (current ?? "") + "\n" + part;
    }
  }
  return pages.map((page, i) => {
    const height = (i + 1 < pages.length ? pages[i + 1].y : total) - page.y;
    const used = new Set([...page.body.matchAll(/xlink:href="#([^"]+)"/g)].map((m) => m[1]));
    const ownDefs = [...used].filter((id) => glyphs.has(id)).map((id) => glyphs.get(id));
    const tag = rootTag
      .replace(/viewBox="[^"]*"/, `viewBox="0 0 ${width} ${height}"`)
      .replace(/width="[^"]*"/, `width="${width}pt"`)
      .replace(/height="[^"]*"/, `height="${height}pt"`);
    return `${tag}${page.body}\n    <defs id="glyph">${ownDefs.join("")}\n    </defs>\n</svg>\n`;
  });
}

function handle(header, body) {
  if (header.op === "init") return [init(header, body)];
  if (!compiler) return [{ ok: false, stage: "compile", fault: "typesetter not initialised" }];
  const { document, failure } = compile(header.main);
  if (failure) return [failure];
  try {
    if (header.op === "pdf") {
      let pdf;
      try {
        pdf = compiler.pdf(document);
      } catch (error) {
        return [{ ok: false, stage: "pdf", fault: faultText(error) }];
      }
      return [{ ok: true }, Buffer.from(pdf)];
    }
    if (header.op === "svg") {
      let pages;
      try {
        pages = document.numOfPages === 0 ? [] : splitPages(compiler.plainSvg(document));
      } catch (error) {
        return [{ ok: false, stage: "svg", fault: faultText(error) }];
      }
      return [{ ok: true, pages: pages.length }, Buffer.from(JSON.stringify(pages), "utf8")];
    }
    return [{ ok: false, stage: "compile", fault: `unknown request ${header.op}` }];
  } finally {
    compiler.evictCache(10);
  }
}

// Incoming bytes are joined only once a whole frame has arrived: the font
// frame is large and comes in many small chunks.
let chunks = [];
let received = 0;
let needed = 4;
let pending = Buffer.alloc(0);
function drain() {
  for (;;) {
    needed = 4;
    if (pending.length < 4) return;
    const headLength = pending.readUInt32BE(0);
    needed = 8 + headLength;
    if (pending.length < 8 + headLength) return;
    const bodyLength = pending.readUInt32BE(4 + headLength);
    const end = 8 + headLength + bodyLength;
    needed = end;
    if (pending.length < end) return;
    const header = JSON.parse(pending.subarray(4, 4 + headLength).toString("utf8"));
    const body = pending.subarray(8 + headLength, end);
    pending = pending.subarray(end);
    const [answer, answerBody] = handle(header, body);
    writeFrame(answer, answerBody);
  }
}

if (process.argv[2] !== "--library") {
  process.stdin.on("data", (chunk) => {
    chunks.push(chunk);
    received += chunk.length;
    if (received < needed) return;
    pending = Buffer.concat(chunks);
    drain();
    chunks = [pending];
    received = pending.length;
  });
  process.stdin.on("end", () => process.exit(0));
}
