"""The web page served on 127.0.0.1 and driven in headless Chromium: shared
by the page's tests, the benchmark and the release test.

Needs Debian's chromium, chromium-driver and python3-selenium (which only
Debian's /usr/bin/python3 sees).
"""

import contextlib
import functools
import http.client
import http.server
import os
import pathlib
import re
import shutil
import tempfile
import threading
import time
import urllib.parse

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

# The policy the hosting notes ask for, sent with every file, and the same
# again as report-only with reports sent back here: a page that tries to
# load anything from elsewhere, or to run inline script, is caught even
# where the enforced policy has stopped it.
POLICY = ("default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; "
          "object-src 'none'; base-uri 'none'; form-action 'none'")
REPORTS = "/policy-reports"

TIMEOUT = 60


def meta_policy(page):
    """The policy in the <meta> element of the page's HTML file `page`."""
    m = re.search(r'<meta http-equiv="Content-Security-Policy" content="([^"]*)">',
                  pathlib.Path(page).read_text(encoding="utf-8"))
    if not m:
        raise AssertionError("%s: no policy in a <meta> element" % page)
    return m[1]


class PageServer:
    """Serves the page's folder and records every request made of it, each
    file sent with `policy` and the same again as report-only."""

    def __init__(self, folder, policy=POLICY, report=True, withheld=()):
        """`withheld` are paths the server never answers."""
        self.folder = pathlib.Path(folder)
        self.released = threading.Event()
        self.requests = []
        self.reports = []
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def end_headers(self):
                self.send_header("Content-Security-Policy", policy)
                if report:
                    self.send_header("Content-Security-Policy-Report-Only",
                                     policy + "; report-uri " + REPORTS)
                self.send_header("Cache-Control", "no-store")
                super().end_headers()

            def do_GET(self):
                server.requests.append(("GET", self.path))
                if self.path in withheld:
                    server.released.wait(TIMEOUT)
                    return
                super().do_GET()

            def do_HEAD(self):
                server.requests.append(("HEAD", self.path))
                super().do_HEAD()

            def do_POST(self):
                length = int(self.headers.get("Content-Length", 0))
                body = self.rfile.read(length)
                server.requests.append(("POST", self.path))
                if self.path == REPORTS:
                    server.reports.append(body.decode("utf-8", "replace"))
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(Handler, directory=str(self.folder)))
        self.url = "http://127.0.0.1:%d/" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def page_files(self):
        return {"/" + str(p.relative_to(self.folder)) for p in self.folder.rglob("*") if p.is_file()}

    def close(self):
        self.released.set()
        self.httpd.shutdown()
        self.httpd.server_close()


# Where Chromium itself asks, whatever page it shows: Google's services for
# the time, its components' updates, its accounts and its optimisation
# hints, and the search engine Debian's build starts with.
BROWSER_OWN_DOMAINS = ("google.com", "googleapis.com", "start.duckduckgo.com")


def browser_own(host):
    return any(host == domain or host.endswith("." + domain) for domain in BROWSER_OWN_DOMAINS)


def host_of(method, target):
    if method == "CONNECT":
        return target.rsplit(":", 1)[0]
    return urllib.parse.urlsplit(target).hostname


class RecordingProxy:
    """The browser's proxy for every request, loopback included: each is
    recorded as (method, URL). Plain HTTP to 127.0.0.1 is passed on, so that
    a served page works as it does without a proxy; nothing else leaves."""

    def __init__(self):
        self.requests = []
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def handle_any(self):
                proxy.requests.append((self.command, self.path))
                url = urllib.parse.urlsplit(self.path)
                if self.command == "CONNECT" or url.scheme != "http" or url.hostname != "127.0.0.1":
                    with contextlib.suppress(OSError):  # the browser may have gone
                        self.send_error(403, "refused by the test's proxy")
                    return
                length = int(self.headers.get("Content-Length", 0))
                body = self.rfile.read(length) if length else None
                upstream = http.client.HTTPConnection(url.hostname, url.port, timeout=TIMEOUT)
                target = url.path + ("?" + url.query if url.query else "")
                headers = {k: v for k, v in self.headers.items()
                           if k.lower() not in ("proxy-connection", "connection", "keep-alive")}
                upstream.request(self.command, target, body=body, headers=headers)
                response = upstream.getresponse()
                data = response.read()
                self.send_response(response.status, response.reason)
                for key, value in response.getheaders():
                    if key.lower() not in ("connection", "keep-alive", "transfer-encoding",
                                           "content-length"):
                        self.send_header(key, value)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(data)
                upstream.close()

            do_GET = do_HEAD = do_POST = do_PUT = do_OPTIONS = do_CONNECT = handle_any

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.address = "127.0.0.1:%d" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def page_requests(self):
        """What was asked but for the browser's own requests."""
        return [(method, target) for method, target in self.requests
                if not browser_own(host_of(method, target) or "")]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def start_browser(profile, proxy=None):
    """Headless Chromium with a fresh profile and no background traffic;
    every request through `proxy` (a RecordingProxy) when one is given."""
    chromium = shutil.which("chromium")
    chromedriver = shutil.which("chromedriver")
    if not chromium or not chromedriver:
        raise SystemExit("needs chromium and chromedriver on PATH "
                         "(Debian's chromium and chromium-driver)")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ["--headless=new", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-first-run",
                 "--disable-quic", "--disable-default-apps", "--disable-extensions",
                 "--window-size=900,1000", "--user-data-dir=" + str(profile)]:
        options.add_argument(flag)
    if proxy is not None:
        # Loopback bypasses a proxy unless the list takes it back.
        options.add_argument("--proxy-server=http://" + proxy.address)
        options.add_argument("--proxy-bypass-list=<-loopback>")
    # A container's /dev/shm may be too small for Chromium's shared memory.
    options.add_argument("--disable-dev-shm-usage")
    if os.geteuid() == 0:
        # Chromium's sandbox refuses to start as root.
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service(executable_path=chromedriver), options=options)


@contextlib.contextmanager
def served_page(folder):
    """The page open in a browser: (server, driver)."""
    server = PageServer(folder)
    profile = tempfile.mkdtemp(prefix="trobek-chromium-")
    driver = None
    try:
        driver = start_browser(profile)
        driver.get(server.url)
        watch_runs(driver)
        yield server, driver
    finally:
        if driver is not None:
            driver.quit()
        server.close()
        shutil.rmtree(profile, ignore_errors=True)


# Counts the runs that have ended (data-status set) and records, for each
# run, what the result element held when its status was removed, and the
# time from the file's choice (or drop) to the result.
WATCH = """
window.trobekRuns = [];
let chosenAt = null;
for (const type of ['change', 'drop']) {
  document.addEventListener(type, () => { chosenAt = performance.now(); }, true);
}
const result = document.getElementById('result');
new MutationObserver((changes) => {
  for (const change of changes) {
    if (change.attributeName !== 'data-status') continue;
    const status = result.getAttribute('data-status');
    if (status === null) {
      window.trobekRuns.push({started: true, textAtStart: result.textContent});
    } else {
      const run = window.trobekRuns[window.trobekRuns.length - 1] || {started: false};
      run.status = status;
      run.text = result.textContent;
      run.bytesRead = result.getAttribute('data-bytes-read');
      run.elapsed = performance.now() - chosenAt;
      if (!window.trobekRuns.includes(run)) window.trobekRuns.push(run);
    }
  }
}).observe(result, {attributes: true});
"""


def watch_runs(driver):
    driver.execute_script(WATCH)


def runs_ended(driver):
    return driver.execute_script("return window.trobekRuns.filter(r => 'status' in r).length")


def wait_for_run(driver, before):
    """The run that ends after `before` runs have: a dict of what it showed."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        if runs_ended(driver) > before:
            return driver.execute_script(
                "return window.trobekRuns.filter(r => 'status' in r)[arguments[0]]", before)
        time.sleep(0.01)
    raise AssertionError("the page gave no result within %d s" % TIMEOUT)


def choose(driver, path):
    """Chooses a file with the page's file input; what the run showed."""
    before = runs_ended(driver)
    driver.find_element(By.ID, "file").send_keys(str(path))
    return wait_for_run(driver, before)


def drop_paths(driver, paths):
    """Drops a file from the disk on the drop zone, as a person drags it
    from a file manager; what the run showed."""
    before = runs_ended(driver)
    dispatch_drop(driver, paths)
    return wait_for_run(driver, before)


def dispatch_drop(driver, paths):
    x, y = driver.execute_script(
        "const box = document.getElementById('drop-zone').getBoundingClientRect();"
        "return [box.x + box.width / 2, box.y + box.height / 2];")
    data = {"items": [], "files": [str(path) for path in paths], "dragOperationsMask": 1}
    for kind in ("dragEnter", "dragOver", "drop"):
        driver.execute_cdp_cmd("Input.dispatchDragEvent",
                               {"type": kind, "x": x, "y": y, "data": data})


# A drop made by a script, of Files from a picker of the test's
# own (disk files) or made in the page (any name, even with line feeds).
DROP = """
const transfer = new DataTransfer();
for (const file of files) transfer.items.add(file);
document.getElementById('drop-zone').dispatchEvent(
  new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
"""


def pick(driver, path):
    """A File for a disk file, from a file input of the test's own that the
    page does not listen to."""
    driver.execute_script("""
      const picker = document.createElement('input');
      picker.type = 'file';
      picker.id = 'test-picker';
      document.body.append(picker);""")
    picker = driver.find_element(By.ID, "test-picker")
    picker.send_keys(str(path))
    return picker


def drop_picked(driver, picker):
    before = runs_ended(driver)
    driver.execute_script("const files = [arguments[0].files[0]]; arguments[0].remove();" + DROP,
                          picker)
    return wait_for_run(driver, before)


def dispatch_made(driver, files):
    """Drops Files made in the page: files is a list of (name, bytes)."""
    driver.execute_script(
        "const files = arguments[0].map(([name, bytes]) => "
        "new File([new Uint8Array(bytes)], name));" + DROP,
        [[name, list(data)] for name, data in files])


def drop_made(driver, files):
    """Drops one File made in the page: what the run showed."""
    before = runs_ended(driver)
    dispatch_made(driver, files)
    return wait_for_run(driver, before)


def tables_started(driver):
    return int(driver.execute_script(
        "return document.getElementById('results').dataset.run || '0'"))


def wait_for_table(driver, before):
    """The table of the run after the `before`th, once it has ended: its
    state ('done' or 'stopped') and rows, each a dict of its path,
    verdict, cells' text, trobek's text and status."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        state = driver.execute_script("""
          const results = document.getElementById('results');
          return Number(results.dataset.run || 0) > arguments[0] ? results.dataset.state : null;
        """, before)
        if state:
            return state, table_rows(driver)
        time.sleep(0.02)
    raise AssertionError("the page gave no table within %d s" % TIMEOUT)


def table_rows(driver):
    """A file's row opens trobek's text; a member's (`member` true) has
    none."""
    return driver.execute_script("""
      return [...document.querySelectorAll('#results tbody tr')].map((row) => {
        const text = row.querySelector('pre');
        return {
          path: row.dataset.path, verdict: row.dataset.verdict, member: text === null,
          cells: [text ? row.cells[0].querySelector('summary').textContent
                       : row.cells[0].textContent,
                  ...[...row.cells].slice(1).map((cell) => cell.textContent)],
          text: text && text.textContent, status: text && text.dataset.status};
      });""")


def choose_folder(driver, path):
    """Chooses a folder with the page's folder input: (state, rows)."""
    before = tables_started(driver)
    driver.find_element(By.ID, "folder").send_keys(str(path))
    return wait_for_table(driver, before)


def choose_files(driver, paths):
    """Chooses several files at once with the page's file input."""
    before = tables_started(driver)
    driver.find_element(By.ID, "file").send_keys("\n".join(str(p) for p in paths))
    return wait_for_table(driver, before)


def drop_for_table(driver, paths):
    """Drops files and folders from the disk: (state, rows)."""
    before = tables_started(driver)
    dispatch_drop(driver, paths)
    return wait_for_table(driver, before)


def drop_made_for_table(driver, files):
    """Drops several Files made in the page: (state, rows)."""
    before = tables_started(driver)
    dispatch_made(driver, files)
    return wait_for_table(driver, before)


def downloaded_csv(driver, folder):
    """The bytes of Download CSV, saved by the browser into `folder`."""
    folder = pathlib.Path(folder)
    target = folder / "trobek-scan.csv"
    if target.exists():
        target.unlink()
    driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": str(folder)})
    driver.find_element(By.ID, "download-csv").click()
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        if target.exists() and not any(folder.glob("*.crdownload")):
            return target.read_bytes()
        time.sleep(0.02)
    raise AssertionError("Download CSV saved nothing within %d s" % TIMEOUT)


def main(argv):
    """page_driver.py PAGE FILE: opens PAGE in the browser (a folder is
    served, an .html file opened from disk), chooses FILE in the page, and
    prints what the run showed as JSON (text, status, bytesRead), with the
    requests that were not GETs of the page's own files and the policy
    reports."""
    import json
    if len(argv) != 3:
        raise SystemExit("usage: page_driver.py PAGE FILE")
    page = pathlib.Path(argv[1]).resolve()
    proxy = RecordingProxy()
    profile = tempfile.mkdtemp(prefix="trobek-chromium-")
    server = None
    driver = None
    try:
        driver = start_browser(profile, proxy)
        if page.is_dir():
            server = PageServer(page)
            driver.get(server.url)
        else:
            driver.get(page.as_uri())
        watch_runs(driver)
        run = choose(driver, pathlib.Path(argv[2]).resolve())
    finally:
        if driver is not None:
            driver.quit()
        if server is not None:
            server.close()
        proxy.close()
        shutil.rmtree(profile, ignore_errors=True)
    own = set() if server is None else {server.url[:-1] + path
                                        for path in server.page_files() | {"/"}}
    outside = [request for request in proxy.page_requests()
               if request[0] != "GET" or request[1] not in own]
    print(json.dumps({key: run[key] for key in ("text", "status", "bytesRead")}
                     | {"other_requests": outside,
                        "policy_reports": [] if server is None else server.reports}))


if __name__ == "__main__":
    import sys
    main(sys.argv)
