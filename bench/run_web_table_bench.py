#!/usr/bin/python3
"""Measures the web page's table: a folder of 10,000 files chosen with the
folder input of trobek.html, opened from disk in headless Chromium, beside
a floor page that reads the same bytes of the same files with the same
number of workers and does nothing else.

    /usr/bin/python3 bench/run_web_table_bench.py [--rounds N] [--files N] [--page HTML]
                                                  [--no-build]

Builds the `web` preset (unless --no-build) and makes the folder with
bench/make_tree.py (100 files a folder). Each round chooses the folder in
the floor page and in trobek.html, in turn, and times each from the folder
input's `change` event to the end: every file's first 362 bytes read (the
floor), or the whole table shown (the page). The table gives the median of
the per-round ratios with the quartiles; beside it, for the page: when its
first rows showed, and the longest task of the page's own code on the main
thread after the `change` event (PerformanceObserver `longtask`, which
reports tasks over 50 ms; the browser's own task that builds the list of
chosen files comes before the event, and is not counted). Needs what the
page's tests need.
"""

import argparse
import pathlib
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
window.bench = {changeAt: null, firstRowAt: null, doneAt: null, longest: 0};
document.addEventListener('change', () => {
  bench.changeAt = performance.now(); bench.firstRowAt = null; bench.doneAt = null;
  bench.longest = 0;
}, true);
new PerformanceObserver((list) => {
  for (const task of list.getEntries()) {
    if (bench.changeAt !== null && task.startTime >= bench.changeAt) {
      bench.longest = Math.max(bench.longest, task.duration);
    }
  }
}).observe({type: 'longtask', buffered: false});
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7, help="rounds (default 7)")
    parser.add_argument("--files", type=int, default=10000, help="files (default 10,000)")
    parser.add_argument("--page", type=pathlib.Path, default=PAGE,
                        help="the page (default build/web/trobek.html)")
    parser.add_argument("--no-build", action="store_true")
    args = parser.parse_args()
    if not args.no_build:
        build_web()

    with tempfile.TemporaryDirectory(prefix="trobek-web-table-bench-") as work:
        work = pathlib.Path(work)
        folder = work / "collection"
        subprocess.run([sys.executable, str(ROOT / "bench" / "make_tree.py"), str(folder),
                        str(args.files)], check=True, stdout=subprocess.DEVNULL)
        floor_page = work / "floor.html"
        floor_page.write_text(FLOOR)
        profile = work / "profile"
        driver = page_driver.start_browser(profile)
        ratios, pages, floors, firsts, longest = [], [], [], [], []
        try:
            for _ in range(args.rounds):
                driver.get(floor_page.as_uri())
                driver.execute_script(WATCH)
                floor, _ = timed(driver, folder,
                                 "return document.body.dataset.done || null")
                driver.get(args.page.resolve().as_uri())
                time.sleep(0.5)  # the workers' compilation is no run's cost
                driver.execute_script(WATCH)
                page, record = timed(driver, folder, "return window.bench.doneAt")
                floors.append(floor)
                pages.append(page)
                ratios.append(page / floor)
                firsts.append(record["firstRowAt"] - record["changeAt"])
                longest.append(record["longest"])
        finally:
            driver.quit()

    print("| %d files of a folder | time | / floor |" % args.files)
    print("|---|---|---|")
    print("| floor: the same bytes read, nothing else | %.0f ms | 1.00 |"
          % statistics.median(floors))
    print("| **trobek.html: the whole table** | %.0f ms | **%.2f (%.2f to %.2f)** |"
          % (statistics.median(pages), *quartiles(ratios)))
    print("\nfirst rows shown after %.0f ms (median); the longest task of the page's own code"
          " after the change event: %.0f ms at most over %d rounds (0: none over 50 ms)"
          % (statistics.median(firsts), max(longest), args.rounds))
    return 0


if __name__ == "__main__":
    sys.exit(main())
