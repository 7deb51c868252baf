// Runs trobek on one file at a time, off the page's thread: the page sends
// the File and its name, and gets back the exit status and what the program
// printed (standard output, then standard error), decoded once as UTF-8.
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

async function run(file, name, directory) {
  const wasm = await compiled;
  const chosen = { file, name, directory, bytesRead: 0 };
  const written = { 1: [], 2: [] };
  const program = await createTrobek({
    chosen,
    written,
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(wasm, imports).then((instance) => done(instance, wasm));
      return {};
    },
    // The program writes through its own calls; nothing else may print.
    print() {},
    printErr() {},
  });
  const status = program.callMain([name]);
  return {
    status,
    text: decoder.decode(joined(written[1].concat(written[2]))),
    bytesRead: chosen.bytesRead,
    size: file.size,
  };
}

self.onmessage = (event) => {
  const { file, name, directory } = event.data;
  run(file, name, directory).then(
    (outcome) => self.postMessage(outcome),
    (error) => self.postMessage({ failure: String(error) }));
};
