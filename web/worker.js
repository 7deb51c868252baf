// Runs trobek on one file at a time, off the page's thread: the page sends
// the File and its name, and gets back the exit status and what the program
// printed (standard output, then standard error), decoded once as UTF-8.
// For a table, the page sends files with their paths, and gets back for
// each File a list of records, each with its own path: trobek-scan's CSV
// row and verdict, and trobek's text and status. A File is one record; an
// archive, when the page looks inside archives, gives its own and then its
// members' (which have no text of trobek's: it reads files alone).
//
// The page's folder serves the program as trobek.js and trobek.wasm. The
// single-file page (trobek.html) starts this worker from a Blob URL instead,
// with the program's script before this one and its WebAssembly gzipped,
// as base64, in trobekWasmBase64: a Blob worker has no folder to fetch from.
'use strict';

if (typeof createTrobek === 'undefined') {
  importScripts('trobek.js');
}
if (typeof Inflaters === 'undefined') {
  importScripts('inflate.js');
}

function programBytes() {
  if (typeof trobekWasmBase64 === 'string') {
    const text = atob(trobekWasmBase64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) {
      bytes[i] = text.charCodeAt(i);
    }
    // Gzipped by tools/single_page.py.
    const inflated = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'));
    return new Response(inflated).arrayBuffer();
  }
  return fetch('trobek.wasm').then((response) => {
    if (!response.ok) {
      throw new Error('trobek.wasm: ' + response.status);
    }
    return response.arrayBuffer();
  });
}

// Compiled once; each run gets a fresh instance, so no state of one run
// reaches the next. The page hears once the program is ready, or why not:
// until then it says in words that nothing has started.
const compiled = programBytes().then((bytes) => WebAssembly.compile(bytes));
compiled.then(() => self.postMessage({ ready: true }),
  (error) => self.postMessage({ failure: String(error) }));

const decoder = new TextDecoder('utf-8', { ignoreBOM: true });

function joined(chunks) {
  const all = new Uint8Array(chunks.reduce((total, chunk) => total + chunk.length, 0));
  let at = 0;
  for (const chunk of chunks) {
    all.set(chunk, at);
    at += chunk.length;
  }
  return all;
}

// The program waits for the browser's inflater by JavaScript Promise
// Integration: the import that hands it input suspends it, and the export
// that looks inside an archive gives a promise. A browser without it
// judges an archive as a file, as it judges any other.
const suspends = typeof WebAssembly.Suspending === 'function' &&
  typeof WebAssembly.promising === 'function';

async function instance(chosen, written) {
  const wasm = await compiled;
  let expand = null;
  const program = await createTrobek({
    chosen,
    written,
    inflaters: new Inflaters(),
    instantiateWasm(imports, done) {
      if (suspends) {
        imports.env.trobek_web_inflate_write =
          new WebAssembly.Suspending(imports.env.trobek_web_inflate_write);
      }
      WebAssembly.instantiate(wasm, imports).then((made) => {
        if (suspends) {
          expand = WebAssembly.promising(made.exports.trobek_scan_expand);
        }
        done(made, wasm);
      });
      return {};
    },
    // The program writes through its own calls; nothing else may print.
    print() {},
    printErr() {},
  });
  program.expand = expand;
  return program;
}

// trobek's run on what `chosen` says of the file: its status and text.
function trobek(program, chosen) {
  program.chosen = chosen;
  program.written = { 1: [], 2: [] };
  // Each run leaves its arguments on the stack.
  const stack = program.stackSave();
  const status = program.callMain([chosen.name]);
  program.stackRestore(stack);
  return { status, text: decoder.decode(joined(program.written[1].concat(program.written[2]))) };
}

async function run(file, name, lookInside) {
  if (lookInside && suspends && isArchive(await tableInstance(), file, name)) {
    return { archive: true };
  }
  const chosen = { file, name, bytesRead: 0 };
  const { status, text } = trobek(await instance(chosen, {}), chosen);
  return { status, text, bytesRead: chosen.bytesRead, size: file.size };
}

// All that trobek-scan's verdict and row read lies in a file's first 362
// bytes: one read of them serves both, and trobek's run too. Looking
// inside archives, trobek-scan -z reads 512, which tell an archive, and a
// zip's end: a file up to 64 KiB is read whole instead, in one call.
const headLength = 362;
const probeLength = 512;
const wholeLength = 64 * 1024;

function probed(file) {
  return file.slice(0, file.size <= wholeLength ? file.size : probeLength);
}
const encoder = new TextEncoder();
let tableProgram = null;

async function tableInstance() {
  if (tableProgram === null) {
    tableProgram = await instance(null, null);
  }
  return tableProgram;
}

// The program's input: the path, then `rest`.
function given(program, path, rest) {
  const pathBytes = encoder.encode(path);
  const at = program._trobek_scan_input(pathBytes.length + rest.length);
  program.HEAPU8.set(pathBytes, at);
  program.HEAPU8.set(rest, at + pathBytes.length);
  return pathBytes.length;
}

function isArchive(program, file, path) {
  let head;
  try {
    head = new Uint8Array(new FileReaderSync().readAsArrayBuffer(probed(file)));
  } catch (error) {
    return false; // trobek's own run says why it cannot be read
  }
  const length = given(program, path, head);
  program.chosen = { file, name: path, bytesRead: 0 };
  return program._trobek_scan_archive(length, file.size) === 1;
}

// The records of the members of the File of which `read` was read, after
// its own, as trobek-scan -z gives them: none when it is no archive.
async function members(program, file, path, read) {
  const length = given(program, path, read);
  program.chosen = { file, name: path, bytesRead: 0 };
  // Most files are none: telling them needs no promise.
  if (program._trobek_scan_archive(length, file.size) !== 1) {
    return [];
  }
  const count = await program.expand(length, file.size);
  if (count < 0) {
    return [];
  }
  const out = bytesOut(program);
  const marks = new Uint32Array(program.HEAPU8.buffer, program._trobek_scan_marks(), count * 2);
  const records = [];
  let from = 0;
  for (let i = 0; i < count; i++) {
    const row = out.slice(from, marks[2 * i]);
    from = marks[2 * i];
    const memberPath = csvPath(row);
    records.push({ path: memberPath, verdict: marks[2 * i + 1], row, member: true });
  }
  return records;
}

// A row's first field, its path: quoted by the CSV writer where it must be.
function csvPath(row) {
  const text = decoder.decode(row);
  if (text[0] !== '"') {
    return text.slice(0, text.indexOf(','));
  }
  let at = 1;
  let path = '';
  for (;;) {
    const quote = text.indexOf('"', at);
    path += text.slice(at, quote);
    if (text[quote + 1] !== '"') {
      return path;
    }
    path += '"';
    at = quote + 2;
  }
}

function bytesOut(program) {
  const at = program._trobek_scan_output();
  return program.HEAPU8.slice(at, at + program._trobek_scan_output_length());
}

async function judge(program, file, path, lookInside) {
  let probe = null;
  let failed = '';
  try {
    probe = new Uint8Array(new FileReaderSync().readAsArrayBuffer(
      lookInside ? probed(file) : file.slice(0, headLength)));
    // A File whose file has gone may say it is empty, and a slice of it
    // is read from memory: reading the File itself tells.
    if (probe.length === 0) {
      new FileReaderSync().readAsArrayBuffer(file);
    }
  } catch (error) {
    // The browser's own words: it gives no error number.
    failed = error.name || String(error);
  }
  const head = probe && probe.subarray(0, headLength);
  const length = given(program, path, failed ? encoder.encode(failed) : head);
  const verdict = program._trobek_scan_record(length, failed ? 1 : 0);
  const row = bytesOut(program);
  const shown = trobek(program, { name: path, head, size: head ? file.size : 0, failed,
    bytesRead: 0 });
  const own = { path, verdict, row, text: shown.text, status: shown.status };
  if (!lookInside || !suspends || failed) {
    return [own];
  }
  return [own, ...await members(program, file, path, probe)];
}

// One instance judges every file of every table: trobek's runs on it
// share nothing but the stack, which each gives back.
async function table(files, header, lookInside) {
  const program = await tableInstance();
  const records = [];
  for (const { file, path } of files) {
    records.push(await judge(program, file, path, lookInside));
  }
  let headerBytes = null;
  if (header) {
    program._trobek_scan_header();
    headerBytes = bytesOut(program);
  }
  return { records, header: headerBytes };
}

// The program, suspended in an archive, takes the next message's files only
// once it is done: one at a time.
let queue = Promise.resolve();

self.onmessage = (event) => {
  const message = event.data;
  if (message.files) {
    queue = queue.then(() => table(message.files, message.header, message.lookInside)).then(
      (outcome) => self.postMessage({ run: message.run, first: message.first, ...outcome }),
      (error) => self.postMessage({ run: message.run, failure: String(error) }));
    return;
  }
  const { file, name, lookInside } = message;
  run(file, name, lookInside).then(
    (outcome) => self.postMessage(outcome),
    (error) => self.postMessage({ failure: String(error) }));
};
