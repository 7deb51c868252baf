// The page: hands the chosen or dropped file to the worker that runs
// trobek, and shows what it printed. Text that comes from the file (its
// name, its ROM version) reaches the page as text only, never as markup.
'use strict';

const refusal = 'Sorry, I cannot identify this file.';

const input = document.getElementById('file');
const result = document.getElementById('result');
const verdict = document.getElementById('verdict');
const note = document.getElementById('note');

// The single-file page carries its worker's script in a data block, which
// runs only as a Blob worker's; the folder's page has worker.js beside it.
function startWorker() {
  const source = document.getElementById('worker-source');
  if (source === null) {
    return new Worker('worker.js');
  }
  const blob = new Blob([source.textContent], { type: 'text/javascript' });
  return new Worker(URL.createObjectURL(blob));
}

// Until the worker says it is ready, the page's own words (in the HTML,
// for a browser that runs nothing at all) say that nothing has started;
// a worker the browser blocks may give no reason, or none at all.
const startLimit = 10000;
let ready = false;
let startFailure = '';

function notStarted(reason) {
  startFailure = reason;
  verdict.textContent = 'trobek has not started: ' + reason +
    ' Open this page in a recent Chromium, Firefox or Safari that allows its scripts;' +
    ' a web site must send the header its documents give.';
}

let worker = null;
try {
  worker = startWorker();
} catch (error) {
  // A page opened from disk cannot start worker.js: trobek.html can.
  notStarted('the browser refused to start its worker (' + error + ').');
}
setTimeout(() => {
  if (!ready && startFailure === '') {
    notStarted('its worker did not answer within ' + startLimit / 1000 + ' seconds.');
  }
}, startLimit);

// One run at a time; a file chosen meanwhile waits for its turn.
const waiting = [];
let running = false;

// Words from the exit status and the last line alone: a name may spell out
// a report of its own, so the text is never searched.
function words(status, text) {
  if (status !== 0) {
    return 'Error (exit status ' + status + '): the message below says what failed.';
  }
  const lines = text.split('\n');
  const last = lines[lines.length - 2];
  if (last === refusal) {
    return 'Refused (exit status 0): this is not a TI-92 backup.';
  }
  return 'Reported (exit status 0): this is a TI-92 backup.';
}

function next() {
  if (!ready || running || waiting.length === 0) {
    return;
  }
  running = true;
  const job = waiting.shift();
  result.removeAttribute('data-status');
  result.removeAttribute('data-bytes-read');
  result.textContent = '';
  verdict.textContent = 'Reading ' + job.name + ' \u2026';
  note.textContent = job.note;
  worker.postMessage(job);
}

function answered(event) {
  const outcome = event.data;
  if (outcome.ready) {
    ready = true;
    startFailure = '';
    verdict.textContent = 'No file chosen yet.';
    next();
    return;
  }
  if (!ready) {
    notStarted('its program did not compile (' + outcome.failure + ').');
    return;
  }
  running = false;
  if (outcome.failure) {
    verdict.textContent = 'The page could not run trobek: ' + outcome.failure;
  } else {
    result.textContent = outcome.text;
    result.setAttribute('data-bytes-read', String(outcome.bytesRead));
    result.setAttribute('data-status', String(outcome.status));
    verdict.textContent = words(outcome.status, outcome.text);
    note.textContent = (note.textContent ? note.textContent + ' ' : '') +
      outcome.bytesRead + ' of its ' + outcome.size + ' bytes were read.';
  }
  next();
}

// A worker blocked by the page's policy gives an error event with no
// message.
function failed(event) {
  const reason = event.message ? event.message : 'no reason given';
  if (!ready) {
    notStarted('the browser stopped its worker (' + reason + ').');
    return;
  }
  running = false;
  verdict.textContent = 'The page could not run trobek: ' + reason;
  next();
}

if (worker !== null) {
  worker.onmessage = answered;
  worker.onerror = failed;
}

function start(file, directory, extra) {
  waiting.push({ file, name: file.name, directory, note: extra });
  next();
}

input.addEventListener('change', () => {
  if (input.files.length > 0) {
    start(input.files[0], false, '');
  }
  // The same file chosen again is run again.
  input.value = '';
});

// The whole page takes a drop, not just the zone that invites it.
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  const files = event.dataTransfer.files;
  if (files.length === 0) {
    return;
  }
  // A dropped folder arrives as a File too; only its entry tells.
  const item = event.dataTransfer.items[0];
  const entry = item && item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
  const directory = entry !== null && entry.isDirectory;
  const extra = files.length > 1
    ? files.length + ' files were dropped: only the first, ' + files[0].name + ', is read.'
    : '';
  start(files[0], directory, extra);
});
