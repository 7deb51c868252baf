// Runs trobek on one file at a time, off the page's thread: the page sends
// the File and its name, and gets back the exit status and what the program
// printed (standard output, then standard error), decoded once as UTF-8.
// For a table, the page sends files with their paths, and gets back for
// each File a list of records, each with its own path: trobek-scan's CSV
// row and verdict, and trobek's text and status. A File is one record
// today; a File that holds others would give its own and then theirs.
//
// The page's folder serves the program as trobek.js and trobek.wasm. The
// single-file page (trobek.html) starts this worker from a Blob URL instead,
// with the program's script before this one and its WebAssembly as base64
// in trobekWasmBase64: a Blob worker has no folder to fetch from.
'use strict';

if (typeof createTrobek === 'undefined') {
  importScripts('trobek.js');
}

function programBytes() {
  if (typeof trobekWasmBase64 === 'string') {
    const text = atob(trobekWasmBase64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) {
      bytes[i] = text.charCodeAt(i);
    }
    return Promise.resolve(bytes);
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

async function instance(chosen, written) {
  const wasm = await compiled;
  return createTrobek({
    chosen,
    written,
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(wasm, imports).then((made) => done(made, wasm));
      return {};
    },
    // The program writes through its own calls; nothing else may print.
    print() {},
    printErr() {},
  });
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

async function run(file, name) {
  const chosen = { file, name, bytesRead: 0 };
  const { status, text } = trobek(await instance(chosen, {}), chosen);
  return { status, text, bytesRead: chosen.bytesRead, size: file.size };
}

// All that trobek-scan's verdict and row read lies in a file's first 362
// bytes: one read of them serves both, and trobek's run too.
const headLength = 362;
const encoder = new TextEncoder();
let tableProgram = null;

function bytesOut(program) {
  const at = program._trobek_scan_output();
  return program.HEAPU8.slice(at, at + program._trobek_scan_output_length());
}

function judge(program, file, path) {
  let head = null;
  let failed = '';
  try {
    head = new Uint8Array(new FileReaderSync().readAsArrayBuffer(file.slice(0, headLength)));
    // A File whose file has gone may say it is empty, and a slice of it
    // is read from memory: reading the File itself tells.
    if (head.length === 0) {
      new FileReaderSync().readAsArrayBuffer(file);
    }
  } catch (error) {
    // The browser's own words: it gives no error number.
    failed = error.name || String(error);
  }
  const pathBytes = encoder.encode(path);
  const rest = failed ? encoder.encode(failed) : head;
  const at = program._trobek_scan_input(pathBytes.length + rest.length);
  program.HEAPU8.set(pathBytes, at);
  program.HEAPU8.set(rest, at + pathBytes.length);
  const verdict = program._trobek_scan_record(pathBytes.length, failed ? 1 : 0);
  const row = bytesOut(program);
  const shown = trobek(program, { name: path, head, size: head ? file.size : 0, failed,
    bytesRead: 0 });
  return { path, verdict, row, text: shown.text, status: shown.status };
}

// One instance judges every file of every table: trobek's runs on it
// share nothing but the stack, which each gives back.
async function table(files, header) {
  if (tableProgram === null) {
    tableProgram = await instance(null, null);
  }
  const program = tableProgram;
  const records = files.map(({ file, path }) => [judge(program, file, path)]);
  let headerBytes = null;
  if (header) {
    program._trobek_scan_header();
    headerBytes = bytesOut(program);
  }
  return { records, header: headerBytes };
}

self.onmessage = (event) => {
  const message = event.data;
  if (message.files) {
    table(message.files, message.header).then(
      (outcome) => self.postMessage({ run: message.run, first: message.first, ...outcome }),
      (error) => self.postMessage({ run: message.run, failure: String(error) }));
    return;
  }
  const { file, name } = message;
  run(file, name).then(
    (outcome) => self.postMessage(outcome),
    (error) => self.postMessage({ failure: String(error) }));
};
