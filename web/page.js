// The page: hands the chosen or dropped file to the worker that runs
// trobek, and shows what it printed. Text that comes from the file (its
// name, its ROM version) reaches the page as text only, never as markup.
'use strict';

const refusal = 'Sorry, I cannot identify this file.';

const input = document.getElementById('file');
const folderInput = document.getElementById('folder');
const result = document.getElementById('result');
const verdict = document.getElementById('verdict');
const note = document.getElementById('note');

// The single-file page carries its worker's script in a data block, which
// runs only as a Blob worker's; the folder's page has worker.js beside it.
// Its URL is made once, for every worker: registering the Blob is slow.
let workerURL = null;

function startWorker() {
  const source = document.getElementById('worker-source');
  if (source === null) {
    return new Worker('worker.js');
  }
  if (workerURL === null) {
    workerURL = URL.createObjectURL(new Blob([source.textContent], { type: 'text/javascript' }));
  }
  return new Worker(workerURL);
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
let runningJob = null;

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
  runningJob = job;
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
    setTimeout(startPool, 0);
    next();
    return;
  }
  if (!ready) {
    notStarted('its program did not compile (' + outcome.failure + ').');
    return;
  }
  running = false;
  if (outcome.archive) {
    // An archive chosen alone is a table of what it holds.
    startTable([loose(runningJob.file)], runningJob.note);
  } else if (outcome.failure) {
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

function start(file, extra) {
  showTable(false);
  waiting.push({ file, name: file.name, note: extra, lookInside: lookingInside() });
  next();
}

// ---- Several files, or folders: a table of trobek-scan's records ----

const tableView = document.getElementById('table');
const singleView = document.getElementById('single');
const results = document.getElementById('results');
const rowsBody = results.tBodies[0];
const summary = document.getElementById('summary');
const progress = document.getElementById('progress');
const stopButton = document.getElementById('stop');
const backupsOnly = document.getElementById('backups-only');
const download = document.getElementById('download-csv');
const verdictNames = ['backup', 'not_backup', 'skipped', 'error'];
const rowDecoder = new TextDecoder('utf-8');

function showTable(shown) {
  tableView.hidden = !shown;
  singleView.hidden = shown;
}

// trobek-scan's order: names by the bytes of their UTF-8, which is the order
// of their code points; a string compares by UTF-16 units, which differs
// only between a surrogate and a unit from U+E000 up.
function unitRank(unit) {
  if (unit >= 0xE000) {
    return unit - 0x800;
  }
  return unit >= 0xD800 ? unit + 0x2000 : unit;
}

function compareNames(a, b) {
  const length = Math.min(a.length, b.length);
  for (let i = 0; i < length; i++) {
    const x = a.charCodeAt(i);
    const y = b.charCodeAt(i);
    if (x !== y) {
      return unitRank(x) - unitRank(y);
    }
  }
  return a.length - b.length;
}

// Depth first: a path's names compared one by one, a folder's files where
// its name falls among its siblings'.
function comparePaths(a, b) {
  const length = Math.min(a.names.length, b.names.length);
  for (let i = 0; i < length; i++) {
    const order = compareNames(a.names[i], b.names[i]);
    if (order !== 0) {
      return order;
    }
  }
  return a.names.length - b.names.length;
}

// A CSV row as the writer made it, split into its fields for the cells.
function csvFields(text) {
  const fields = [];
  let at = 0;
  while (at <= text.length - 2) {
    let field = '';
    if (text[at] === '"') {
      at++;
      for (;;) {
        const quote = text.indexOf('"', at);
        field += text.slice(at, quote);
        at = quote + 1;
        if (text[at] !== '"') {
          break;
        }
        field += '"';
        at++;
      }
    } else {
      let end = text.indexOf(',', at);
      if (end < 0 || end > text.length - 2) {
        end = text.length - 2;
      }
      field = text.slice(at, end);
      at = end;
    }
    fields.push(field);
    at++;
  }
  return fields;
}

// Table workers, as many as the machine has cores for (up to 4); each
// starts on its first table and serves every table after.
const poolSize = Math.max(1, Math.min(navigator.hardwareConcurrency || 2, 4));
const chunkSize = 32;
let pool = [];
let current = null;
let runs = 0;

function tableWorker() {
  const made = startWorker();
  made.onmessage = (event) => judged(made, event.data);
  made.onerror = (event) => {
    if (current !== null) {
      end('the page could not run trobek-scan: ' +
        (event.message ? event.message : 'no reason given') + '.');
    }
  };
  return made;
}

// Started once the program is known to start, before any table, so that
// a table's first rows wait for no worker's start; again after a Stop.
function startPool() {
  while (pool.length < poolSize) {
    pool.push(tableWorker());
  }
}

// Counted by records: a File that holds others gives a record for each.
function tallies(run) {
  return run.backups + ' backups, ' + run.refused + ' refused, ' + run.errors + ' errors';
}

function counts(run) {
  return run.records + ' files: ' + tallies(run);
}

function startTable(paths, note) {
  if (current !== null) {
    stop();
  }
  showTable(true);
  paths.sort(comparePaths);
  rowsBody.textContent = '';
  download.hidden = true;
  results.removeAttribute('data-state');
  const run = {
    id: ++runs, paths, next: 0, done: 0, results: [], emitted: 0, csv: [], note,
    pending: document.createDocumentFragment(), timer: null,
    total: paths.length, records: 0, backups: 0, refused: 0, errors: 0,
    lookInside: lookingInside(),
  };
  current = run;
  results.dataset.run = String(run.id);
  progress.max = Math.max(1, paths.length);
  progress.value = 0;
  progress.hidden = false;
  stopButton.disabled = false;
  summary.textContent = 'Reading ' + paths.length + ' files\u2026' + (note ? ' ' + note : '');
  startPool();
  if (paths.length === 0) {
    end('');
    return;
  }
  // Two chunks each, so that no worker waits while the page shows rows;
  // each handed over in a task of its own, since handing a File to a
  // worker costs the page a look at it. Just after a large folder is
  // chosen the browser is still busy with its list, and the page's first
  // look at any of its Files would wait for it, hundreds of milliseconds
  // for 10,000 files: a read of one, which waits without holding up the
  // page, comes first.
  const slots = [...pool, ...pool];
  const prime = () => {
    if (current === run && slots.length > 0) {
      send(slots.shift(), run);
      setTimeout(prime, 0);
    }
  };
  settled(paths[0].file).then(prime);
}

// Resolves once the browser has begun to read `file`, whether or not it
// can: the first chunk of its bytes, or the error, and no more.
function settled(file) {
  const reader = new Response(file).body.getReader();
  return reader.read().then(() => reader.cancel(), () => undefined).catch(() => undefined);
}

function send(one, run) {
  if (run.next >= run.paths.length) {
    return;
  }
  const first = run.next;
  const slice = run.paths.slice(first, first + chunkSize);
  run.next += slice.length;
  one.postMessage({
    run: run.id, first, header: first === 0, lookInside: run.lookInside,
    files: slice.map((entry) => ({ file: entry.file, path: entry.path })),
  });
}

function judged(one, message) {
  const run = current;
  if (run === null || message.run !== run.id) {
    return;
  }
  if (message.failure) {
    end('the page could not run trobek-scan: ' + message.failure + '.');
    return;
  }
  if (message.header) {
    run.header = message.header;
  }
  message.records.forEach((records, i) => {
    run.results[message.first + i] = records;
  });
  run.done += message.records.length;
  send(one, run);
  emit(run);
}

// Rows join the table in trobek-scan's order, whichever worker was first,
// a few times a second: each change to a long table costs the browser a
// layout of all of it. A File's records come as the worker gives them,
// each with its own path, its own first.
const showEvery = 200;

function emit(run) {
  while (run.header && run.results[run.emitted] !== undefined) {
    for (const record of run.results[run.emitted]) {
      run.pending.append(tableRow(record));
      run.csv.push(record.row);
      const verdict = verdictNames[record.verdict];
      if (verdict === 'backup') {
        run.backups++;
      } else if (verdict === 'error') {
        run.errors++;
      } else {
        run.refused++;
      }
      run.records++;
    }
    run.results[run.emitted] = null;
    run.emitted++;
  }
  if (run.emitted === run.total) {
    end('');
  } else if (run.timer === null) {
    run.timer = setTimeout(() => show(run), showEvery);
  }
}

function show(run) {
  clearTimeout(run.timer);
  run.timer = null;
  rowsBody.append(run.pending);
  progress.value = run.emitted;
  summary.textContent = (run.emitted < run.total
    ? 'Read ' + run.emitted + ' of ' + run.total + ' files: ' + tallies(run)
    : counts(run)) + '.' + (run.note ? ' ' + run.note : '');
}

// The CSV's columns whose numbers a person reads as the bytes they are.
const hexColumns = new Set([5, 6]);

function shownField(field, i) {
  if (!hexColumns.has(i) || field === '') {
    return field;
  }
  return '0x' + Number(field).toString(16).toUpperCase().padStart(2, '0');
}

// One row's elements, copied for each row: cheaper than making each anew.
const rowShape = (() => {
  const row = document.createElement('tr');
  const first = document.createElement('td');
  const shown = document.createElement('details');
  shown.append(document.createElement('summary'), document.createElement('pre'));
  first.append(shown);
  row.append(first);
  for (let i = 1; i < 8; i++) {
    row.append(document.createElement('td'));
  }
  return row;
})();

function tableRow(record) {
  const row = rowShape.cloneNode(true);
  row.dataset.path = record.path;
  row.dataset.verdict = verdictNames[record.verdict];
  const fields = csvFields(rowDecoder.decode(record.row));
  if (record.member) {
    // A member's path is words alone: trobek reads files, not what they hold.
    row.cells[0].textContent = record.path;
  } else {
    // The path opens what trobek prints for the file.
    const name = row.cells[0].firstChild.firstChild;
    name.textContent = record.path;
    name.nextSibling.textContent = record.text;
    name.nextSibling.dataset.status = String(record.status);
  }
  for (let i = 1; i < fields.length; i++) {
    row.cells[i].textContent = shownField(fields[i], i);
  }
  return row;
}

// The run ends, whole or stopped: the rows so far stay, and so does the
// CSV of them.
function end(reason) {
  const run = current;
  if (run === null) {
    return;
  }
  current = null;
  show(run);
  stopButton.disabled = true;
  progress.hidden = true;
  if (reason) {
    summary.textContent = counts(run) + ' so far; ' + reason;
  }
  csvParts = run.header ? [run.header, ...run.csv] : [];
  download.hidden = false;
  results.dataset.state = run.emitted === run.total ? 'done' : 'stopped';
}

function stop() {
  const run = current;
  if (run === null) {
    return;
  }
  // The workers may be deep in a chunk: new ones serve the next table.
  for (const one of pool) {
    one.terminate();
  }
  pool = [];
  end('stopped after ' + run.emitted + ' of ' + run.total + ' files.');
}

// The CSV's Blob is made when it is asked for: registering one of many
// rows takes the browser long enough to hold up the page.
let csvParts = [];
download.addEventListener('click', () => {
  if (download.href.startsWith('blob:')) {
    URL.revokeObjectURL(download.href);
  }
  download.href = URL.createObjectURL(new Blob(csvParts, { type: 'text/csv' }));
});

// ---- Looking inside archives: the program suspends while the browser
// inflates (worker.js), which a browser without JavaScript Promise
// Integration cannot do: there an archive is a file, as any other. ----

const lookInside = document.getElementById('look-inside');
const canLookInside = typeof WebAssembly === 'object' &&
  typeof WebAssembly.Suspending === 'function' && typeof WebAssembly.promising === 'function';
if (!canLookInside) {
  lookInside.checked = false;
  lookInside.disabled = true;
  document.getElementById('look-inside-note').textContent =
    'This browser cannot look inside archives: each is read as a file.';
}

function lookingInside() {
  return canLookInside && lookInside.checked;
}

stopButton.addEventListener('click', stop);
backupsOnly.addEventListener('change', () => {
  results.classList.toggle('backups-only', backupsOnly.checked);
});

// A loose file is its name; a file of a chosen or dropped folder is its
// path below the folder's parent, the folder's own name first.
function loose(file) {
  return { file, path: file.name, names: [file.name] };
}

function below(file, folders) {
  const names = [...folders, file.name];
  return { file, path: names.join('/'), names };
}

input.addEventListener('change', () => {
  const files = [...input.files];
  if (files.length === 1) {
    start(files[0], '');
  } else if (files.length > 1) {
    startTable(files.map(loose), '');
  }
  // The same file chosen again is run again.
  input.value = '';
});

// webkitRelativePath shows a backslash in a file's name as a '/', so the
// name is the File's own; its folders are what comes before it.
folderInput.addEventListener('change', () => {
  const paths = [...folderInput.files].map((file) => {
    const relative = file.webkitRelativePath;
    const folders = relative.slice(0, relative.length - file.name.length - 1);
    return below(file, folders.split('/'));
  });
  folderInput.value = '';
  startTable(paths, '');
});

// A dropped folder is walked: over HTTP through its entry, whose reader
// gives some entries a call until it gives none; from disk, where that
// reader fails, through its handle, where the browser has one.
function readAll(reader) {
  return new Promise((resolve, reject) => {
    const all = [];
    const more = () => reader.readEntries((some) => {
      if (some.length === 0) {
        resolve(all);
        return;
      }
      all.push(...some);
      more();
    }, reject);
    more();
  });
}

async function walkEntry(entry, folders, paths) {
  const children = await readAll(entry.createReader());
  for (const child of children) {
    if (child.isDirectory) {
      await walkEntry(child, [...folders, child.name], paths);
    } else if (child.isFile) {
      const file = await new Promise((resolve, reject) => child.file(resolve, reject));
      paths.push(below(file, folders));
    }
  }
}

async function walkHandle(handle, folders, paths) {
  for await (const child of handle.values()) {
    if (child.kind === 'directory') {
      await walkHandle(child, [...folders, child.name], paths);
    } else {
      paths.push(below(await child.getFile(), folders));
    }
  }
}

const fromDisk = location.protocol === 'file:';
const noWalk = 'A folder dropped on a page opened from disk cannot be read in this' +
  ' browser: choose it with the "Choose a folder" button instead.';

async function walkDropped(drops, paths) {
  for (const drop of drops) {
    if (!drop.folder) {
      paths.push(loose(drop.file));
    } else if (fromDisk) {
      const handle = drop.handle ? await drop.handle : null;
      if (handle === null || handle.kind !== 'directory') {
        throw new Error(noWalk);
      }
      await walkHandle(handle, [drop.entry.name], paths);
    } else {
      await walkEntry(drop.entry, [drop.entry.name], paths);
    }
  }
}

// The whole page takes a drop, not just the zone that invites it.
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  const transfer = event.dataTransfer;
  const files = transfer.files;
  if (files.length === 0) {
    return;
  }
  // Entries and handles exist only while the event is handled; a File of
  // a dropped folder tells nothing of it.
  const drops = [...transfer.items].filter((item) => item.kind === 'file').map((item, i) => {
    const entry = item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
    const folder = entry !== null && entry.isDirectory;
    return {
      file: files[i], entry, folder,
      handle: folder && fromDisk && item.getAsFileSystemHandle ? item.getAsFileSystemHandle() : null,
    };
  });
  if (drops.length === 1 && !drops[0].folder) {
    start(drops[0].file, '');
    return;
  }
  const paths = [];
  showTable(true);
  summary.textContent = 'Walking the dropped folders\u2026';
  walkDropped(drops, paths).then(() => startTable(paths, ''), (error) => {
    rowsBody.textContent = '';
    download.hidden = true;
    summary.textContent = String(error.message || error);
  });
});
