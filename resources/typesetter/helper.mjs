// The typesetting helper: one long-lived process that the core starts and talks
// to over the socket on its stdin/stdout. Every message either way is a frame:
//   u32 (big-endian) header length, header JSON, u32 body length,
// with the body's bytes in the exchange file the core shares as fd 3, from
// its start: a large body crosses as one copy into memory both processes see,
// not in many small turns through the socket. The frame is written after its
// body, so a frame read means its body is in place.
// Requests: {op:"init", fonts:[sizes]} with the font files concatenated as body;
// {op:"pdf"}, {op:"svg"} and {op:"check"} (compile only) with the markup
// (UTF-8) as body. Answers: {ok:true} with the PDF bytes as body,
// {ok:true, pages:count} for a check, {ok:true, pages:[sizes]} with the page SVGs
// (UTF-8) concatenated as body; {ok:false, stage, fault} or
// {ok:false, stage, diagnostics} on failure.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Worker } from "node:worker_threads";

const here = path.dirname(fileURLToPath(import.meta.url));

// The engine must see only the fonts handed over in memory: its font search
// reads a configuration that names one folder, which does not exist. The
// book's files live only in the engine's memory, under a root that does not
// exist either, so nothing is written to disk and no other file can be read.
process.env.FONTCONFIG_FILE = path.join(here, "fonts.conf");
const workspace = path.join(here, "book-in-memory");

// Helpers before this one kept a scratch folder in the temporary directory.
for (const name of fs.readdirSync(os.tmpdir())) {
  if (!name.startsWith("tolvan-typesetter-")) continue;
  const folder = path.join(os.tmpdir(), name);
  try {
    if (Date.now() - fs.statSync(folder).mtimeMs > 60_000) fs.rmSync(folder, { recursive: true, force: true });
  } catch {
    // Gone already, or another user's.
  }
}

// The core holds the other end of the pipe on fd 4 and nothing writes to it:
// it closes when the core ends, however it ends, and then so does the helper,
// even in the middle of a book (the main thread is busy in the engine then).
const LIFELINE = 4;
if (process.argv[2] !== "--library" && isPipe(LIFELINE)) {
  new Worker(
    `const net = require("node:net");
const end = () => process.kill(process.pid, "SIGKILL");
const lifeline = new net.Socket({ fd: ${LIFELINE}, readable: true, writable: false });
lifeline.on("data", () => {});
lifeline.on("close", end);
lifeline.on("error", end);`,
    // Its output is not joined to this process's: that would open fd 1 as a
    // stream and make the socket non-blocking under the synchronous reads.
    { eval: true, stdout: true, stderr: true },
  ).unref();
}

function isPipe(fd) {
  try {
    return fs.fstatSync(fd).isFIFO();
  } catch {
    return false;
  }
}

const { NodeCompiler } = await import("@myriaddreamin/typst-ts-node-compiler");

let compiler = null;

const SOCKET = 1;
const EXCHANGE = 3;

// The helper does one thing at a time, so it reads and writes synchronously;
// the socket stays blocking (nothing here opens process.stdin or
// process.stdout as a stream).
function writeAll(fd, buffer, position) {
  let offset = 0;
  while (offset < buffer.length) {
    offset += fs.writeSync(fd, buffer, offset, buffer.length - offset, position === null ? null : position + offset);
  }
}

function writeFrame(header, body = Buffer.alloc(0)) {
  writeAll(EXCHANGE, body, 0);
  const head = Buffer.from(JSON.stringify(header), "utf8");
  const frame = Buffer.alloc(8 + head.length);
  frame.writeUInt32BE(head.length, 0);
  head.copy(frame, 4);
  frame.writeUInt32BE(body.length, 4 + head.length);
  writeAll(SOCKET, frame, null);
}

// Exactly `size` bytes, or null when the input ends first (the core closed
// the socket); into `into` when it is large enough.
function readExact(fd, size, position, into = null) {
  const out = into && into.length >= size ? into.subarray(0, size) : Buffer.allocUnsafe(size);
  let got = 0;
  while (got < size) {
    const n = fs.readSync(fd, out, got, size - got, position === null ? null : position + got);
    if (n === 0) return null;
    got += n;
  }
  return out;
}

let markupBuffer = Buffer.alloc(0);

function readFrame() {
  const headLength = readExact(0, 4, null);
  const head = headLength && readExact(0, headLength.readUInt32BE(0), null);
  const bodyLength = head && readExact(0, 4, null);
  if (!bodyLength) return null;
  const header = JSON.parse(head.toString("utf8"));
  // The engine copies the markup it is given, so one buffer serves every
  // book: memory the system has just handed out is slow to fill the first time.
  const size = bodyLength.readUInt32BE(0);
  if (header.op !== "init" && markupBuffer.length < size) markupBuffer = Buffer.allocUnsafe(size + (size >> 2));
  const body = readExact(EXCHANGE, size, 0, header.op === "init" ? null : markupBuffer);
  if (!body) throw new Error("the exchange file is shorter than the frame says");
  return { header, body };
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

// The markup reaches the engine as the bytes that came in: mapped as the main
// file, it is never decoded into a JavaScript string and converted back.
const mainFile = path.join(workspace, "__main__.typ");

function compile(markup) {
  let result;
  try {
    compiler.mapShadow(mainFile, markup);
    result = compiler.compile({ mainFilePath: mainFile });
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
  const isDefs = (p) => p.startsWith("    <defs");
  const defs = parts.find((p) => p.startsWith('    <defs id="glyph"')) ?? parts.find(isDefs) ?? "";
  // The other definitions (tilings, which paint the drop caps, gradients)
  // are few: a page that fills with any of them gets them all.
  const shared = parts.filter((p) => isDefs(p) && p !== defs).join("\n");
  const pageParts = parts.filter((p) => !isDefs(p) && p.trim() !== "");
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
    const body = page.body.includes("url(#") && shared !== "" ? `${page.body}\n${shared}` : page.body;
    const used = new Set([...body.matchAll(/xlink:href="#([^"]+)"/g)].map((m) => m[1]));
    const ownDefs = [...used].filter((id) => glyphs.has(id)).map((id) => glyphs.get(id));
    const tag = rootTag
      .replace(/viewBox="[^"]*"/, `viewBox="0 0 ${width} ${height}"`)
      .replace(/width="[^"]*"/, `width="${width}pt"`)
      .replace(/height="[^"]*"/, `height="${height}pt"`);
    return `${tag}${body}\n    <defs id="glyph">${ownDefs.join("")}\n    </defs>\n</svg>\n`;
  });
}

function handle(header, body) {
  if (header.op === "init") return [init(header, body)];
  if (!compiler) return [{ ok: false, stage: "compile", fault: "typesetter not initialised" }];
  const { document, failure } = compile(body);
  if (failure) return [failure];
  try {
    if (header.op === "check") return [{ ok: true, pages: document.numOfPages }];
    if (header.op === "pdf") {
      let pdf;
      try {
        pdf = compiler.pdf(document);
      } catch (error) {
        return [{ ok: false, stage: "pdf", fault: faultText(error) }];
      }
      return [{ ok: true }, pdf];
    }
    if (header.op === "svg") {
      let pages;
      try {
        pages = document.numOfPages === 0 ? [] : splitPages(compiler.plainSvg(document));
      } catch (error) {
        return [{ ok: false, stage: "svg", fault: faultText(error) }];
      }
      const bodies = pages.map((page) => Buffer.from(page, "utf8"));
      return [{ ok: true, pages: bodies.map((page) => page.length) }, Buffer.concat(bodies)];
    }
    return [{ ok: false, stage: "compile", fault: `unknown request ${header.op}` }];
  } finally {
    compiler.evictCache(10);
  }
}

if (process.argv[2] !== "--library") {
  for (let frame = readFrame(); frame; frame = readFrame()) {
    const [answer, answerBody] = handle(frame.header, frame.body);
    writeFrame(answer, answerBody);
  }
  process.exit(0);
}
