#!/usr/bin/python3
"""Measures the web page's table side by side with a floor page: a folder
of 10,000 files chosen with the folder input, opened from disk in headless
Chromium.

    /usr/bin/python3 bench/run_web_table_bench.py [--rounds N] [--files N]
                                                  [--page [NAME=]HTML ...]
                                                  [--look-inside both|checked|unchecked]
                                                  [--seed S] [--no-build]

Builds the `web` preset (unless --no-build) and makes the folder with
bench/make_tree.py (100 files a folder). Each page is served from its own
folder on 127.0.0.1, with the policy of its <meta> element: a page opened
from disk has no origin, and the browser then names none of its scripts.
The floor page, of the benchmark's own, reads the same files' first 362
bytes with as many workers as the page starts, and does nothing else. Each --page (build/web/trobek.html when none
is given; a page built from an earlier commit, say, beside this one) runs
with its "Look inside archives" box checked and unchecked, or as
--look-inside says. Each round opens every one of these pages once, in an
order shuffled afresh each round (seeded), so that a drift in the machine's
speed hits all alike, and times each from the folder input's `change` event
to the end: every file read (the floor), or the whole table shown.

The report gives each page's median time with its quartiles, the median of
its per-round ratios to the floor with their quartiles, and then the ratio
of each page to the first one given, round by round. Beside them, for each
page: when its first rows showed, and the longest task of the page's own
after the `change` event: the longest task the browser reports
(PerformanceObserver `longtask`, tasks over 50 ms; the browser's own task
that builds the list of chosen files comes before the event, and is not
counted), and the longest run of the page's own scripts in one frame
(`long-animation-frame` script attribution, scripts whose source is the
page). Needs what the page's tests need.
"""

import argparse
import pathlib
import random
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "web"))
import page_driver  # noqa: E402
from run_bench import quartiles  # noqa: E402
from run_web_bench import build_web  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

PAGE = ROOT / "build" / "web" / "trobek.html"

# The floor: as many workers as the page starts, each given the files in
# chunks of as many as the page's, reading each file's first 362 bytes once
# with FileReaderSync and nothing more.
FLOOR = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>floor</title></head>
<body><input type="file" id="folder" webkitdirectory>
<script type="text/plain" id="worker">
self.onmessage = (event) => {
  let read = 0;
  for (const file of event.data) {
    try { read += new FileReaderSync().readAsArrayBuffer(file.slice(0, 362)).byteLength; }
    catch (e) { }
  }
  self.postMessage(event.data.length);
};
</script>
<script>
const size = Math.max(1, Math.min(navigator.hardwareConcurrency || 2, 4));
const source = URL.createObjectURL(new Blob([document.getElementById('worker').textContent]));
const workers = [...Array(size)].map(() => new Worker(source));
const input = document.getElementById('folder');
input.addEventListener('change', () => {
  const files = [...input.files];
  let next = 0, done = 0;
  document.body.removeAttribute('data-done');
  const send = (worker) => {
    if (next < files.length) { worker.postMessage(files.slice(next, next + 64)); next += 64; }
  };
  for (const worker of workers) {
    worker.onmessage = (event) => {
      done += event.data;
      if (done === files.length) document.body.dataset.done = String(performance.now());
      send(worker);
    };
    send(worker);
  }
  input.value = '';
});
</script></body></html>
"""

# Times from the change event: captured before any listener of the page.
WATCH = """
window.bench = {changeAt: null, firstRowAt: null, doneAt: null, longest: 0,
                script: 0, byInvoker: {}};
document.addEventListener('change', (event) => {
  if (event.target.id !== 'folder') return;
  bench.changeAt = performance.now(); bench.firstRowAt = null; bench.doneAt = null;
  bench.longest = 0; bench.script = 0; bench.byInvoker = {};
}, true);
new PerformanceObserver((list) => {
  for (const task of list.getEntries()) {
    if (bench.changeAt !== null && task.startTime >= bench.changeAt) {
      bench.longest = Math.max(bench.longest, task.duration);
    }
  }
}).observe({type: 'longtask', buffered: false});
const folderURL = location.href.slice(0, location.href.lastIndexOf('/') + 1);
new PerformanceObserver((list) => {
  for (const frame of list.getEntries()) {
    for (const script of frame.scripts) {
      if (bench.changeAt !== null && script.startTime >= bench.changeAt &&
          script.sourceURL.startsWith(folderURL)) {
        bench.script = Math.max(bench.script, script.duration);
        bench.byInvoker[script.invoker] =
          Math.max(bench.byInvoker[script.invoker] || 0, script.duration);
      }
    }
  }
}).observe({type: 'long-animation-frame', buffered: false});
const results = document.getElementById('results');
if (results) {
  new MutationObserver(() => {
    if (bench.firstRowAt === null && results.tBodies[0].rows.length > 0) {
      bench.firstRowAt = performance.now();
    }
  }).observe(results.tBodies[0], {childList: true});
  new MutationObserver(() => {
    if (results.dataset.state === 'done') bench.doneAt = performance.now();
  }).observe(results, {attributes: true, attributeFilter: ['data-state']});
}
"""

FLOOR_NAME = "floor: the same bytes read, nothing else"


# The floor's scripts are inline, and its worker a Blob's.
FLOOR_POLICY = "default-src 'self' 'unsafe-inline' blob:"


class Page:
    def __init__(self, name, path, look_inside):
        self.name = name
        self.path = path
        self.look_inside = look_inside  # None for the floor
        self.url = None
        self.times, self.firsts, self.longest, self.scripts = [], [], [], []
        self.by_invoker = {}

    def run(self, driver, folder):
        driver.get(self.url)
        if self.look_inside is None:
            driver.execute_script(WATCH)
            elapsed, _ = timed(driver, folder, "return document.body.dataset.done || null")
            self.times.append(elapsed)
            return
        time.sleep(0.5)  # the workers' compilation is no run's cost
        box = driver.find_element(By.ID, "look-inside")
        if box.is_selected() != self.look_inside:
            box.click()
        driver.execute_script(WATCH)
        elapsed, record = timed(driver, folder, "return window.bench.doneAt")
        self.times.append(elapsed)
        self.firsts.append(record["firstRowAt"] - record["changeAt"])
        self.longest.append(record["longest"])
        self.scripts.append(record["script"])
        for invoker, duration in record["byInvoker"].items():
            self.by_invoker[invoker] = max(self.by_invoker.get(invoker, 0), duration)


def timed(driver, folder, finished):
    """Chooses `folder`; the time to `finished` (a script returning the end
    time or null), and the bench record."""
    driver.find_element(By.ID, "folder").send_keys(str(folder))
    deadline = time.monotonic() + 600
    while time.monotonic() < deadline:
        end = driver.execute_script(finished)
        if end:
            record = driver.execute_script("return window.bench")
            return float(end) - record["changeAt"], record
        time.sleep(0.05)
    raise SystemExit("no end within 600 s")


def spread(values, digits=2):
    return "%.*f (%.*f to %.*f)" % tuple(x for v in quartiles(values) for x in (digits, v))


def pages_of(args):
    """The floor, then each --page as often as --look-inside says."""
    given = args.page or [str(PAGE)]
    states = {"both": (True, False), "checked": (True,), "unchecked": (False,)}[args.look_inside]
    pages = []
    for one in given:
        name, _, path = one.rpartition("=")
        path = pathlib.Path(path)
        name = name or (path.parent.name + "/" + path.name)
        for state in states:
            pages.append(Page("%s, box %s" % (name, "checked" if state else "unchecked"),
                              path, state))
    return pages


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7, help="rounds (default 7)")
    parser.add_argument("--files", type=int, default=10000, help="files (default 10,000)")
    parser.add_argument("--page", action="append", metavar="[NAME=]HTML",
                        help="a page to time (repeatable; default build/web/trobek.html)")
    parser.add_argument("--look-inside", choices=("both", "checked", "unchecked"),
                        default="both", help="the box's states to time (default both)")
    parser.add_argument("--seed", type=int, default=1, help="the shuffle's seed (default 1)")
    parser.add_argument("--no-build", action="store_true")
    args = parser.parse_args()
    if args.rounds < 2:
        parser.error("--rounds: quartiles need two rounds or more")
    if not args.no_build:
        build_web()

    with tempfile.TemporaryDirectory(prefix="trobek-web-table-bench-") as work:
        work = pathlib.Path(work)
        folder = work / "collection"
        subprocess.run([sys.executable, str(ROOT / "bench" / "make_tree.py"), str(folder),
                        str(args.files)], check=True, stdout=subprocess.DEVNULL)
        floor_page = work / "floor.html"
        floor_page.write_text(FLOOR)
        floor = Page(FLOOR_NAME, floor_page, None)
        pages = pages_of(args)
        servers = {}
        for page in [floor, *pages]:
            policy = FLOOR_POLICY if page is floor else page_driver.meta_policy(page.path)
            folder_served = page.path.resolve().parent
            if (folder_served, policy) not in servers:
                servers[folder_served, policy] = page_driver.PageServer(folder_served, policy,
                                                                         report=False)
            page.url = servers[folder_served, policy].url + page.path.name
        profile = work / "profile"
        driver = page_driver.start_browser(profile)
        order = random.Random(args.seed)
        try:
            for _ in range(args.rounds):
                everyone = [floor, *pages]
                order.shuffle(everyone)
                for page in everyone:
                    page.run(driver, folder)
        finally:
            driver.quit()
            for server in servers.values():
                server.close()

    first = pages[0]
    print("| %d files of a folder, %d rounds | time (quartiles) | / floor | / %s |"
          % (args.files, args.rounds, first.name))
    print("|---|---|---|---|")
    print("| %s | %.0f ms (%.0f to %.0f) | 1.00 | |" % (FLOOR_NAME, *quartiles(floor.times)))
    for page in pages:
        to_floor = [t / f for t, f in zip(page.times, floor.times)]
        to_first = [t / f for t, f in zip(page.times, first.times)]
        print("| **%s** | %.0f ms (%.0f to %.0f) | **%s** | %s |"
              % (page.name, *quartiles(page.times), spread(to_floor),
                 "1.00" if page is first else spread(to_first)))
    print()
    print("| %d files | first rows | longest task after the change event | longest run of"
          " the page's scripts |" % args.files)
    print("|---|---|---|---|")
    for page in pages:
        print("| %s | %.0f ms | %.0f ms (median %.0f; 0: none over 50 ms) | %.0f ms (median %.0f)"
              " |" % (page.name, statistics.median(page.firsts), max(page.longest),
                      statistics.median(page.longest), max(page.scripts),
                      statistics.median(page.scripts)))
    for page in pages:
        print("%s: the longest run of each of its scripts: %s" % (page.name, ", ".join(
            "%s %.0f ms" % item for item in sorted(page.by_invoker.items()))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
