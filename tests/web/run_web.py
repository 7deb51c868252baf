#!/usr/bin/python3
"""Runs the web page in headless Chromium, served by Python's http.server on
127.0.0.1, and checks it against the native build of the same sources.

    run_web.py --page DIR --native PATH --axe AXE_MIN_JS [--form FORM]
               [--screenshot PNG] [-v]

FORM is how the page is opened: `folder` (the default) serves DIR and opens
its index.html; `file` opens DIR/trobek.html from disk (file://); `http`
serves trobek.html below a sub-path with its own policy as the header.

For each file the page must show, as text, what the native trobek prints
for a file of that name on a terminal (standard output, then standard
error, decoded once as UTF-8), with its exit status in `data-status`, and
read no more of the file than the native build does. Chromium sends every
request through a recording proxy of the test's own, loopback included:
served, the page and its worker make GETs of the page's own files alone;
opened from disk, no request at all.
"""

import argparse
import csv
import gzip
import io
import pathlib
import random
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parents[1] / "examples"))
sys.path.insert(0, str(HERE.parent))
import page_driver  # noqa: E402
import terminal  # noqa: E402
from make_sample import backup  # noqa: E402
from read_counts import traced_run  # noqa: E402

ARGS = None
REFUSAL = "Sorry, I cannot identify this file."


def on_terminals(program, name, cwd):
    """What `program name` prints with each stream on a terminal of its own,
    as the bytes it wrote (no line-end translation), and its status."""
    run = terminal.run([program, name], on="each", cwd=cwd, raw=True, timeout=30)
    return run.stdout + run.stderr, run.status


# Where the http form serves the single file.
SUB_PATH = "tools/trobek/"
# The addresses of the files of every server the page was opened from,
# which it may ask for.
SERVED = set()


def served_from(server):
    """Its files, and each folder's address, which gives its index.html."""
    SERVED.update(server.url[:-1] + path for path in server.page_files())
    SERVED.update(server.url + str(folder.relative_to(server.folder)) + "/"
                  for folder in server.folder.rglob("*") if folder.is_dir())
    SERVED.add(server.url)


def open_page():
    """Opens the page in its form; returns its address."""
    global SERVER
    if ARGS.form == "folder":
        SERVER = page_driver.PageServer(ARGS.page)
        url = SERVER.url
    elif ARGS.form == "http":
        site = pathlib.Path(SITE) / SUB_PATH
        site.mkdir(parents=True)
        shutil.copy(pathlib.Path(ARGS.page) / "trobek.html", site / "trobek.html")
        SERVER = page_driver.PageServer(
            SITE, page_driver.meta_policy(site / "trobek.html"))
        url = SERVER.url + SUB_PATH + "trobek.html"
    else:
        SERVER = None
        url = (pathlib.Path(ARGS.page) / "trobek.html").resolve().as_uri()
    if SERVER is not None:
        served_from(SERVER)
    DRIVER.get(url)
    page_driver.watch_runs(DRIVER)
    return url


def setUpModule():
    global PROXY, PROFILE, SITE, DRIVER, URL
    PROXY = page_driver.RecordingProxy()
    PROFILE = tempfile.mkdtemp(prefix="trobek-chromium-")
    SITE = tempfile.mkdtemp(prefix="trobek-site-")
    DRIVER = page_driver.start_browser(PROFILE, PROXY)
    URL = open_page()


def tearDownModule():
    DRIVER.quit()
    if SERVER is not None:
        SERVER.close()
    PROXY.close()
    shutil.rmtree(PROFILE, ignore_errors=True)
    shutil.rmtree(SITE, ignore_errors=True)
    # After every run: nothing but GETs of the page's own files (none at
    # all from disk), no policy violation, and the worker's files among
    # them (so the record is whole). The proxy saw every request, so
    # nothing went past the server either.
    odd = [(method, url) for method, url in PROXY.page_requests()
           if method != "GET" or url not in SERVED]
    if odd or (SERVER is not None and SERVER.reports):
        raise AssertionError("requests other than GETs of the page's files: %r, policy "
                             "reports: %r" % (odd, SERVER and SERVER.reports))
    if SERVER is None:
        return
    asked = {path for _, path in SERVER.requests}
    wanted = ({"/", "/worker.js", "/trobek.js", "/trobek.wasm"} if ARGS.form == "folder"
              else {"/" + SUB_PATH + "trobek.html"})
    if not wanted <= asked:
        raise AssertionError("the page's files were not asked for: %r" % sorted(asked))


class PageCase(unittest.TestCase):
    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="trobek-web-"))
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def native(self, name):
        """What the page must show for the file `name` in self.dir."""
        shown, status = on_terminals(ARGS.native, name, self.dir)
        return shown.decode("utf-8", "replace"), str(status)

    def expect_native(self, run, name):
        text, status = self.native(name)
        self.assertEqual(run["text"], text)
        self.assertEqual(run["status"], status)
        if run.get("started"):
            self.assertEqual(run["textAtStart"], "", "the last run's text was not cleared")

    def fixture(self, name, data):
        (self.dir / name).write_bytes(data)
        return self.dir / name

    def native_reads(self, data):
        # strace shows a name outside ASCII escaped: the count of a copy
        # under a plain name is the same.
        path = self.fixture("counted", data)
        reads, _ = traced_run(ARGS.native, str(path))
        return sum(count for _, count in reads)


class SameAsTheCommandLine(PageCase):
    # name: file bytes. Each is chosen with the page's file input.
    CASES = {
        "sample.92b": (HERE.parents[1] / "examples" / "sample.92b").read_bytes(),
        "external.92b": backup(rom_type=0x43, ram_size=0x03),
        "unknown.92b": backup(rom_type=0x30, ram_size=0x02),
        "short.92b": backup(200, version=b"B1.0"),
        "empty.92b": b"",
        "83 bytes.92b": backup(83),
        "lower case.92b": backup(signature=b"**ti92**"),
        "late.92b": b"*" + backup(399),
        "marker.92b": backup(marker=0x1E),
        "100%s %n.92b": backup(version=b"%s\r\x01\n\xff%n"),
        "日本語.92b": backup(),
        "Ελληνικά.92b": backup(),
        "café.92b": backup(),
        "a\x1b[2J\x7f.92b": backup(version=b"\x1b[8m\x1b]2;"),
        "<img src=x onerror=alert(1)>.92b": backup(),
        "invalid UTF-8.92b": backup(version=b"\xc3(\xe2\x82\xff"),
        "c1 \u0085\u009b.92b": backup(version=b"\x9b2J\xc2\x9b"),
    }

    def test_each_file_as_the_native_build_shows_it(self):
        for name, data in self.CASES.items():
            with self.subTest(name=name):
                path = self.fixture(name, data)
                run = page_driver.choose(DRIVER, path)
                self.expect_native(run, name)
                self.assertEqual(int(run["bytesRead"]), self.native_reads(data))
        # Text only: nothing the names or versions held became markup.
        self.assertEqual(DRIVER.execute_script(
            "return document.querySelectorAll('#result *, img').length"), 0)

    def test_a_sparse_5_gib_backup_is_read_for_19_bytes(self):
        path = self.fixture("huge.92b", backup())
        with open(path, "r+b") as f:
            f.truncate(5 * 2**30)
        run = page_driver.choose(DRIVER, path)
        self.expect_native(run, "huge.92b")
        self.assertEqual(run["bytesRead"], "19")

    def test_three_files_in_turn_give_what_each_gives_alone(self):
        names = {"one.92b": backup(), "two.bin": backup(marker=0x1C),
                 "three.92b": backup(rom_type=0x43, ram_size=0x03)}
        for name, data in names.items():
            self.fixture(name, data)
        for name in [*names, *names]:
            with self.subTest(name=name):
                self.expect_native(page_driver.choose(DRIVER, self.dir / name), name)


class Drops(PageCase):
    def test_a_dropped_file(self):
        self.fixture("dropped.92b", backup())
        run = page_driver.drop_paths(DRIVER, [self.dir / "dropped.92b"])
        self.expect_native(run, "dropped.92b")

    def test_a_file_that_can_no_longer_be_read(self):
        path = self.fixture("gone.92b", backup())
        picker = page_driver.pick(DRIVER, path)
        path.unlink()
        run = page_driver.drop_picked(DRIVER, picker)
        self.assertEqual(run["text"], 'Analyzing file "gone.92b"\nError reading "gone.92b"\n')
        self.assertEqual(run["status"], "1")
        verdict = DRIVER.execute_script("return document.getElementById('verdict').textContent")
        self.assertTrue(verdict.startswith("Error (exit status 1)"), verdict)

    def test_the_verdict_in_words_is_never_found_in_the_name(self):
        # A name that forges a report of its own, and one that forges a
        # refusal: only a page's own File can carry a line feed in its name.
        forged = ('x"\nThis is probably a valid TI-92 backup file.\nROM version: 1\n'
                  'ROM type: internal (masked ROM chip soldered to board)\nRAM size: 128 Kb\n')
        cases = [(forged, b"not a backup", "Refused"),
                 ("x\n" + REFUSAL + "\n", backup(), "Reported")]
        for name, data, words in cases:
            with self.subTest(words=words):
                self.fixture(name, data)
                run = page_driver.drop_made(DRIVER, [(name, data)])
                self.expect_native(run, name)
                verdict = DRIVER.execute_script(
                    "return document.getElementById('verdict').textContent")
                self.assertTrue(verdict.startswith(words), verdict)


# Names a table must keep as text in its cells and exact in its CSV.
AWKWARD = ["<img src=x onerror=alert(1)>", "a & b", 'say "hi"', "one, two", "it's", "  spaced  ", "日本語",
           "café", "#?%20", "back\\slash"]
# What the files of a collection hold, in turn.
CONTENTS = [backup(), b"not a backup", backup(200, version=b"B1.0"), b"", backup(83),
            backup(marker=0x1E), backup(rom_type=0x43, ram_size=0x03), b"*" + backup(399),
            backup(version=b"%s\r\x01,\"\n")]


# Chromium's folder handles leave out every entry whose name holds one of
# these (a name Windows cannot have): a folder dropped on the page opened
# from disk shows no row for it.
NO_HANDLE = set('<>:"|?*\\')


def collection(top, count, names=AWKWARD):
    """A nested folder of `count` files at three depths, their names and
    contents drawn in turn from `names` and CONTENTS."""
    # "a" comes before "a&b" name by name, but "a/" after "a&b" as a string.
    folders = [top, top / "sub folder", top / "sub folder" / "deeper, still", top / "a&b",
               top / "a", top / "é"]
    for folder in folders:
        folder.mkdir(parents=True, exist_ok=True)
    for i in range(count):
        name = "%03d %s.92b" % (i, names[i % len(names)])
        (folders[i % len(folders)] / name).write_bytes(CONTENTS[i % len(CONTENTS)])


def in_hex(line):
    """A CSV line as the table shows it: ROM type byte and RAM size code in
    hex, where there is one."""
    return [("0x%02X" % int(field)) if i in (5, 6) and field else field
            for i, field in enumerate(line)]


def tar_bytes(members, mode="w"):
    """A tar (or, with mode "w:gz", a .tar.gz) of (name, bytes) members."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode=mode) as tar:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    return out.getvalue()


def zip_bytes(members, method=zipfile.ZIP_DEFLATED):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", method) as archive:
        for name, data in members:
            archive.writestr(name, data)
    return out.getvalue()


def archives(top):
    """A folder of the archives people keep backups in, and the ways they
    go wrong: every kind of record trobek-scan -z gives."""
    top.mkdir()
    (top / "loose.92b").write_bytes(backup())
    # Members a name-by-name order puts otherwise than their bytes do, a
    # stored one, and one too short.
    (top / "backups.zip").write_bytes(zip_bytes([
        ("calc.92b", backup()), ("a-b.92b", backup(rom_type=0x43, ram_size=0x03)),
        ("a/c.92b", backup(200, version=b"B1.0")), ("notes.txt", b"milk, eggs\n" * 40),
        ("short.92b", backup(83))]))
    (top / "stored.zip").write_bytes(zip_bytes([("s.92b", backup())], zipfile.ZIP_STORED))
    # Incompressible data between members: the browser's stream is fed in
    # many writes, and the members after it are read on.
    noise = random.Random(92).randbytes(300_000)
    (top / "disk.tar.gz").write_bytes(tar_bytes(
        [("games/first.92b", backup()), ("games/noise.bin", noise),
         ("games/last.92b", backup(marker=0x1E))], "w:gz"))
    (top / "nested.zip").write_bytes(zip_bytes([
        ("inner.tar.gz", tar_bytes([("deep.92b", backup())], "w:gz")),
        ("inner.zip", zip_bytes([("deeper.92b", backup())]))]))
    # A gzip of two members and zeros after them: where the first member's
    # deflate data ends, and the second's, the browser does not say.
    data = backup(300)
    (top / "two.92b.gz").write_bytes(gzip.compress(data[:200], mtime=1)
                                     + gzip.compress(data[200:], mtime=1) + bytes(1024))
    # A tar in a gzip of two members, the first ending after many writes.
    tar = tar_bytes([("a.92b", backup()), ("noise.bin", noise[:150_000]),
                     ("z.92b", backup(rom_type=0x43, ram_size=0x03))])
    (top / "split.tar.gz").write_bytes(gzip.compress(tar[:120_000], mtime=1)
                                       + gzip.compress(tar[120_000:], mtime=1) + bytes(600))
    # A deflated member whose first block is of the reserved type.
    broken = bytearray(zip_bytes([("bad.92b", backup()), ("good.92b", backup())]))
    broken[30 + len("bad.92b")] = 0xFF
    (top / "corrupt.zip").write_bytes(bytes(broken))
    whole = tar_bytes([("x.92b", backup()), ("y.92b", noise[:100_000])], "w:gz")
    (top / "cut.tar.gz").write_bytes(whole[:len(whole) // 2])


class Tables(PageCase):
    def setUp(self):
        super().setUp()
        self.downloads = self.dir / "downloads"
        self.downloads.mkdir()

    def native_csv(self, paths, options=()):
        """What trobek-scan --format=csv prints for PATHs given as names
        below self.dir, run there; with -z (in `options`) an archive's
        errors give it exit status 1."""
        scan = pathlib.Path(ARGS.native).with_name("trobek-scan")
        run = subprocess.run([str(scan), "--format=csv", *options, *paths], cwd=self.dir,
                             capture_output=True)
        self.assertIn(run.returncode, (0, 1) if options else (0,), run.stderr)
        return run.stdout

    def expect_scan(self, rows, paths, texts=True, options=()):
        """The table is trobek-scan's listing of `paths`, row for row, its
        two codes in hex, each row opening what trobek prints for its path;
        returns its CSV."""
        printed = self.native_csv(paths, options)
        lines = list(csv.reader(io.StringIO(printed.decode("utf-8"), newline="")))[1:]
        self.assertEqual([row["cells"] for row in rows], [in_hex(line) for line in lines])
        self.assertEqual([row["path"] for row in rows], [line[0] for line in lines])
        self.assertEqual([row["verdict"] for row in rows], [line[1] for line in lines])
        for row in rows if texts else []:
            if not row["member"]:
                self.assertEqual((row["text"], row["status"]), self.native(row["path"]),
                                 row["path"])
        return printed

    def test_a_nested_folder_through_the_folder_input(self):
        collection(self.dir / "Collection, <2024> & \"more\"", 300)
        state, rows = page_driver.choose_folder(DRIVER, self.dir / "Collection, <2024> & \"more\"")
        self.assertEqual(state, "done")
        self.assertEqual(len(rows), 300)
        csv = self.expect_scan(rows, ["Collection, <2024> & \"more\""])
        self.assertEqual(page_driver.downloaded_csv(DRIVER, self.downloads), csv)
        # Text only: no name became markup.
        self.assertEqual(DRIVER.execute_script("return document.querySelectorAll("
                                               "'#results td img').length"), 0)
        summary = DRIVER.execute_script("return document.getElementById('summary').textContent")
        backups = sum(row["verdict"] == "backup" for row in rows)
        errors = sum(row["verdict"] == "error" for row in rows)
        self.assertEqual(summary, "300 files: %d backups, %d refused, %d errors."
                         % (backups, 300 - backups - errors, errors))

    def test_the_headings_in_words_and_the_codes_in_hex(self):
        # name: the contents, and what the ROM type byte and RAM size code
        # cells show; a short backup has no ROM type byte, nor has a file
        # that is no backup either code.
        cases = {
            "a.92b": (backup(), "0x2C", "0x01"),
            "b.92b": (backup(rom_type=0xAB, ram_size=0x0A), "0xAB", "0x0A"),
            "c.92b": (backup(200), "", "0x01"),
            "d.92b": (backup(rom_type=0x43, ram_size=0x03), "0x43", "0x03"),
            "e.txt": (b"not a backup", "", ""),
        }
        folder = self.dir / "codes"
        folder.mkdir()
        for name, (data, _, _) in cases.items():
            (folder / name).write_bytes(data)
        state, rows = page_driver.choose_folder(DRIVER, folder)
        self.assertEqual(state, "done")
        headings = DRIVER.execute_script(
            "return [...document.querySelectorAll('#results thead th')].map((th) => th.textContent)")
        self.assertEqual(headings, ["Path", "Verdict", "ROM version", "ROM type", "RAM size",
                                    "ROM type byte", "RAM size code", "Reason"])
        self.assertEqual([(row["path"], *row["cells"][5:7]) for row in rows],
                         [("codes/" + name, byte, code) for name, (_, byte, code) in cases.items()])
        # The download keeps trobek-scan's decimal numbers.
        printed = self.native_csv(["codes"])
        self.assertIn(b",171,10,", printed)
        self.assertEqual(page_driver.downloaded_csv(DRIVER, self.downloads), printed)

    def test_10000_files_are_handed_over_in_slices_and_come_out_whole_in_order(self):
        # Each message to a worker holds a few Files: handing a File over
        # costs the page a look at it, so thousands in one message would
        # hold up the page for as long.
        collection(self.dir / "large", 10000)
        DRIVER.execute_script("""
          window.handedOver = [];
          window.workerPost = Worker.prototype.postMessage;
          Worker.prototype.postMessage = function (message, ...rest) {
            if (message && message.files) window.handedOver.push(message.files.length);
            return window.workerPost.call(this, message, ...rest);
          };""")
        try:
            state, rows = page_driver.choose_folder(DRIVER, self.dir / "large")
            sizes = DRIVER.execute_script("return window.handedOver")
        finally:
            DRIVER.execute_script("Worker.prototype.postMessage = window.workerPost")
        self.assertEqual(state, "done")
        self.assertEqual(sum(sizes), 10000)
        self.assertLessEqual(max(sizes), 100)
        csv = self.expect_scan(rows, ["large"], texts=False)
        self.assertEqual(page_driver.downloaded_csv(DRIVER, self.downloads), csv)

    def test_the_backups_only_filter(self):
        collection(self.dir / "mixed", 20)
        state, rows = page_driver.choose_folder(DRIVER, self.dir / "mixed")
        DRIVER.find_element(page_driver.By.ID, "backups-only").click()
        try:
            shown = DRIVER.execute_script(
                "return [...document.querySelectorAll('#results tbody tr')]"
                ".filter((row) => row.offsetParent !== null).map((row) => row.dataset.path)")
            self.assertEqual(shown, [row["path"] for row in rows if row["verdict"] == "backup"])
            self.assertGreater(len(shown), 0)
        finally:
            DRIVER.find_element(page_driver.By.ID, "backups-only").click()
        # The download keeps every row.
        self.assertEqual(page_driver.downloaded_csv(DRIVER, self.downloads),
                         self.native_csv(["mixed"]))

    def test_several_files_chosen_or_dropped_are_loose_files_in_name_order(self):
        # A name above U+FFFF and two from U+E000 up (a full-width letter, a
        # private-use character): there a string's UTF-16 units order names
        # otherwise than their UTF-8 bytes do.
        names = ["b.92b", "a b.92b", "Z.92b", "é.92b", "c, d.92b", "🙂.92b", "Ａ.92b",
                 "\ue000.92b"]
        for i, name in enumerate(names):
            self.fixture(name, CONTENTS[i])
        ordered = sorted(names, key=lambda name: name.encode())
        paths = [self.dir / name for name in names]
        # Chosen and dropped from the disk, and dropped as Files made in the
        # page, whose names no file system has had a hand in.
        for how in ("chosen", "dropped", "made"):
            with self.subTest(how=how):
                if how == "chosen":
                    state, rows = page_driver.choose_files(DRIVER, paths)
                elif how == "dropped":
                    state, rows = page_driver.drop_for_table(DRIVER, paths)
                else:
                    state, rows = page_driver.drop_made_for_table(
                        DRIVER, [(path.name, path.read_bytes()) for path in paths])
                self.assertEqual(state, "done")
                csv = self.expect_scan(rows, ordered)
                self.assertEqual(page_driver.downloaded_csv(DRIVER, self.downloads), csv)

    def test_a_dropped_folder_and_loose_files(self):
        # Over HTTP the folder is walked through its entry; from disk,
        # through its handle.
        names = AWKWARD
        if ARGS.form == "file":
            names = [name for name in AWKWARD if not NO_HANDLE & set(name)]
        collection(self.dir / "dropped", 150, names)
        self.fixture("loose.92b", backup())
        self.fixture("zz.txt", b"text")
        state, rows = page_driver.drop_for_table(
            DRIVER, [self.dir / "zz.txt", self.dir / "dropped", self.dir / "loose.92b"])
        self.assertEqual(state, "done")
        self.assertEqual(len(rows), 152)
        csv = self.expect_scan(rows, ["dropped", "loose.92b", "zz.txt"], texts=False)
        self.assertEqual(page_driver.downloaded_csv(DRIVER, self.downloads), csv)

    def test_from_disk_a_dropped_folder_with_no_handle_sends_to_the_folder_button(self):
        if ARGS.form != "file":
            self.skipTest("served, a dropped folder is walked through its entry")
        collection(self.dir / "dropped", 3)
        DRIVER.execute_script("delete DataTransferItem.prototype.getAsFileSystemHandle")
        try:
            page_driver.dispatch_drop(DRIVER, [self.dir / "dropped", self.dir / "dropped" / "é"])
            words = 'choose it with the "Choose a folder" button instead'
            self.assertIn(words, text_once_it_holds("summary", words, 10))
        finally:
            DRIVER.get(URL)
            page_driver.watch_runs(DRIVER)

    def test_a_file_removed_after_choosing_is_an_error_row(self):
        for name in ("a.92b", "gone.92b", "z.92b"):
            self.fixture(name, backup())
        DRIVER.execute_script("""
          const picker = document.createElement('input');
          picker.type = 'file';
          picker.multiple = true;
          picker.id = 'test-picker';
          document.body.append(picker);""")
        picker = DRIVER.find_element(page_driver.By.ID, "test-picker")
        picker.send_keys("\n".join(str(self.dir / name) for name in ("a.92b", "gone.92b", "z.92b")))
        (self.dir / "gone.92b").unlink()
        before = page_driver.tables_started(DRIVER)
        DRIVER.execute_script("const files = [...arguments[0].files]; arguments[0].remove();"
                              + page_driver.DROP, picker)
        state, rows = page_driver.wait_for_table(DRIVER, before)
        self.assertEqual(state, "done")
        self.assertEqual([row["verdict"] for row in rows], ["backup", "error", "backup"])
        gone = rows[1]
        self.assertEqual(gone["text"], 'Analyzing file "gone.92b"\nError reading "gone.92b"\n')
        self.assertEqual(gone["status"], "1")
        # The browser's own word for it, where trobek-scan gives an errno's.
        self.assertEqual(gone["cells"][:2], ["gone.92b", "error"])
        self.assertEqual(gone["cells"][2:7], [""] * 5)
        self.assertEqual(gone["cells"][7], "NotFoundError")
        self.assertEqual(DRIVER.execute_script(
            "return document.getElementById('summary').textContent"),
            "3 files: 2 backups, 0 refused, 1 errors.")

    def test_stop_keeps_the_rows_so_far(self):
        collection(self.dir / "many", 3000)
        # Stop as soon as the first rows show, noting the progress bar then.
        DRIVER.execute_script("""
          const body = document.querySelector('#results tbody');
          const watch = new MutationObserver(() => {
            if (body.rows.length > 0) {
              watch.disconnect();
              const bar = document.getElementById('progress');
              window.progressAtStop = [bar.hidden, bar.value, bar.max];
              document.getElementById('stop').click();
            }
          });
          watch.observe(body, {childList: true});""")
        state, rows = page_driver.choose_folder(DRIVER, self.dir / "many")
        self.assertEqual(state, "stopped")
        hidden, value, maximum = DRIVER.execute_script("return window.progressAtStop")
        self.assertFalse(hidden)
        self.assertEqual(maximum, 3000)
        self.assertGreater(value, 0)
        self.assertEqual(DRIVER.execute_script(
            "return document.getElementById('progress').hidden"), True)
        self.assertLess(len(rows), 3000)
        self.assertGreater(len(rows), 0)
        native = self.native_csv(["many"]).split(b"\r\n")
        saved = page_driver.downloaded_csv(DRIVER, self.downloads)
        self.assertEqual(saved, b"\r\n".join(native[:len(rows) + 1]) + b"\r\n")
        listed = list(csv.reader(io.StringIO(b"\r\n".join(native[1:len(rows) + 1]).decode(),
                                            newline="")))
        self.assertEqual([row["path"] for row in rows], [line[0] for line in listed])

    def test_the_table_by_keyboard_and_on_a_narrow_screen(self):
        collection(self.dir / "keys", 10)
        page_driver.choose_folder(DRIVER, self.dir / "keys")
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.keys import Keys
        DRIVER.find_element(page_driver.By.ID, "folder")
        DRIVER.execute_script("document.getElementById('folder').focus()")
        seen = []
        for _ in range(8):
            ActionChains(DRIVER).send_keys(Keys.TAB).perform()
            seen.append(DRIVER.execute_script(
                "const e = document.activeElement; return e.id || e.tagName.toLowerCase()"))
            if seen[-1] == "summary":
                break
        self.assertIn("backups-only", seen)
        self.assertIn("download-csv", seen)
        self.assertEqual(seen[-1], "summary", seen)
        ActionChains(DRIVER).send_keys(Keys.ENTER).perform()
        self.assertTrue(DRIVER.execute_script("return document.activeElement.parentElement.open"))
        self.assertLessEqual(overflow_at_320_pixels(), 0)

    def look_inside(self, checked):
        box = DRIVER.find_element(page_driver.By.ID, "look-inside")
        if box.is_selected() != checked:
            box.click()

    def test_archives_in_a_folder_as_trobek_scan_z_gives_them(self):
        archives(self.dir / "kept")
        # Each kind of record is there, or the test shows less than it says.
        kinds = {"backup", "not_backup", "error"}
        for checked, options in ((True, ["-z"]), (False, [])):
            with self.subTest(look_inside=checked):
                self.look_inside(checked)
                try:
                    state, rows = page_driver.choose_folder(DRIVER, self.dir / "kept")
                finally:
                    self.look_inside(True)
                self.assertEqual(state, "done")
                printed = self.expect_scan(rows, ["kept"], options=options)
                self.assertEqual(page_driver.downloaded_csv(DRIVER, self.downloads), printed)
                if checked:
                    self.assertTrue(kinds <= {row["verdict"] for row in rows})
                    for reason in ("archive_corrupt", "archive_truncated"):
                        self.assertIn(reason, printed.decode())
                    self.assertGreater(len(rows), 20)
                else:
                    self.assertEqual(len(rows), 9)

    def test_an_archive_chosen_alone(self):
        self.fixture("nested.zip", zip_bytes([
            ("inner.tar.gz", tar_bytes([("deep.92b", backup())], "w:gz")),
            ("top.92b", backup(rom_type=0x43, ram_size=0x03))]))
        before = page_driver.tables_started(DRIVER)
        DRIVER.find_element(page_driver.By.ID, "file").send_keys(str(self.dir / "nested.zip"))
        state, rows = page_driver.wait_for_table(DRIVER, before)
        self.assertEqual(state, "done")
        printed = self.expect_scan(rows, ["nested.zip"], options=["-z"])
        self.assertEqual([row["path"] for row in rows],
                         ["nested.zip", "nested.zip#inner.tar.gz",
                          "nested.zip#inner.tar.gz#deep.92b", "nested.zip#top.92b"])
        self.assertEqual(page_driver.downloaded_csv(DRIVER, self.downloads), printed)
        # Unchecked, it is one file, as trobek sees it.
        self.look_inside(False)
        try:
            self.expect_native(page_driver.choose(DRIVER, self.dir / "nested.zip"), "nested.zip")
        finally:
            self.look_inside(True)

    def test_a_gzip_whose_first_member_is_past_what_the_page_keeps(self):
        # Past a few MiB of a stream's input the page keeps no copy to find
        # the end of its deflate data again: a second stream follows.
        noise = random.Random(5).randbytes(5 * 2**20)
        tar = tar_bytes([("a.92b", backup()), ("noise.bin", noise),
                         ("z.92b", backup(rom_type=0x43, ram_size=0x03))])
        cut = len(tar) - 20_000
        self.fixture("big.tar.gz", gzip.compress(tar[:cut], 1, mtime=1)
                     + gzip.compress(tar[cut:], 1, mtime=1))
        state, rows = page_driver.choose_files(DRIVER, [self.dir / "big.tar.gz",
                                               self.fixture("b.92b", backup())])
        self.assertEqual(state, "done")
        printed = self.expect_scan(rows, ["b.92b", "big.tar.gz"], options=["-z"])
        self.assertIn(b"big.tar.gz#z.92b,backup", printed)
        self.assertEqual(page_driver.downloaded_csv(DRIVER, self.downloads), printed)

    def test_no_accessibility_violation_in_the_table(self):
        collection(self.dir / "axe", 12)
        page_driver.choose_folder(DRIVER, self.dir / "axe")
        self.assertEqual(axe_violations(), [])


def text_once_it_holds(element, words, seconds):
    """The text of the element with the id `element` once it holds
    `words`, or after `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        shown = DRIVER.execute_script(
            "return document.getElementById(arguments[0]).textContent", element)
        if words in shown or time.monotonic() > deadline:
            return shown
        time.sleep(0.05)


def overflow_at_320_pixels():
    """How far the page runs past a screen 320 CSS pixels wide: a phone, or
    1280 pixels at 400%."""
    width = DRIVER.execute_script("return window.outerWidth - window.innerWidth")
    DRIVER.set_window_size(320 + width, 800)
    try:
        return DRIVER.execute_script(
            "return document.documentElement.scrollWidth - window.innerWidth")
    finally:
        DRIVER.set_window_size(900, 1000)


def axe_violations():
    DRIVER.execute_script(pathlib.Path(ARGS.axe).read_text())
    return DRIVER.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "axe.run(document).then((r) => done(r.violations.map("
        "(v) => v.id + ': ' + v.help + ' ' + v.nodes.map((n) => n.target).join(' '))),"
        " (e) => done(['axe failed: ' + e]));")


class ThePage(PageCase):
    def test_no_accessibility_violation(self):
        self.fixture("sample.92b", backup())
        page_driver.choose(DRIVER, self.dir / "sample.92b")
        self.assertEqual(axe_violations(), [])

    def test_readable_on_a_narrow_screen(self):
        self.fixture("a" * 120 + ".92b", backup())
        page_driver.choose(DRIVER, self.dir / ("a" * 120 + ".92b"))
        self.assertLessEqual(overflow_at_320_pixels(), 0)

    def test_the_file_input_is_reached_by_keyboard(self):
        DRIVER.execute_script("document.activeElement.blur(); window.scrollTo(0, 0)")
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.keys import Keys
        ActionChains(DRIVER).send_keys(Keys.TAB).perform()
        self.assertEqual(DRIVER.execute_script("return document.activeElement.id"), "file")

    def test_served_under_a_sub_path(self):
        if ARGS.form != "folder":
            self.skipTest("the single file is served below a sub-path in its http form")
        site = self.dir / "site"
        shutil.copytree(ARGS.page, site / "tools" / "trobek")
        other = page_driver.PageServer(site)
        served_from(other)
        try:
            DRIVER.get(other.url + "tools/trobek/")
            page_driver.watch_runs(DRIVER)
            self.fixture("sample.92b", backup())
            self.expect_native(page_driver.choose(DRIVER, self.dir / "sample.92b"), "sample.92b")
            self.assertEqual(other.reports, [])
            self.assertEqual({method for method, _ in other.requests}, {"GET"})
            self.assertTrue(all(path.startswith("/tools/trobek/") for _, path in other.requests),
                            other.requests)
        finally:
            DRIVER.get(URL)
            page_driver.watch_runs(DRIVER)
            other.close()

    def test_never_silent_when_the_program_does_not_run(self):
        # Each way the program can be kept from running leaves words that
        # say so, and why: a host's header stricter than the page's own, each
        # way the browser can stop the program; or its worker's program
        # withheld by the server, which the page waits for only so long.
        site = self.dir / "site"
        if ARGS.form == "folder":
            shutil.copytree(ARGS.page, site)
            base = page_driver.POLICY
        else:
            site.mkdir()
            shutil.copy(pathlib.Path(ARGS.page) / "trobek.html", site / "index.html")
            base = page_driver.meta_policy(site / "index.html")
        # (words shown, policy, files withheld, seconds to wait). Under the
        # page's own policy the reports stay on: a violation's report is a
        # POST, which the proxy's record of requests rejects.
        cases = [
            # A directive given twice counts the first time only.
            ("the browser stopped its worker (no reason given)",
             base.replace("; worker-src blob:", "") + "; worker-src 'none'", set(), 5),
            ("its program did not compile (CompileError",
             base.replace(" 'wasm-unsafe-eval'", ""), set(), 5),
            # No script of the page runs: its HTML says it all.
            ("this page runs it in", "script-src 'none'", set(), 5),
            ("its worker did not answer within 10 seconds.", base, {"/trobek.wasm"}, 20),
        ]
        try:
            for words, policy, withheld, seconds in cases:
                with self.subTest(words=words):
                    server = page_driver.PageServer(site, policy, report=policy == base,
                                                    withheld=withheld)
                    try:
                        if not withheld <= server.page_files():
                            self.skipTest("the single file's worker needs no file of its own")
                        served_from(server)
                        DRIVER.get(server.url)
                        shown = text_once_it_holds("verdict", words, seconds)
                        self.assertIn("trobek has not started", shown)
                        self.assertIn(words, shown)
                    finally:
                        server.close()
        finally:
            DRIVER.get(URL)
            page_driver.watch_runs(DRIVER)

    def test_zz_screenshot(self):
        # Last: a folder's table, the first row opened (docs/web-page.png).
        if not ARGS.screenshot:
            self.skipTest("no --screenshot")
        folder = self.dir / "backups"
        (folder / "old").mkdir(parents=True)
        (folder / "calc.92b").write_bytes(backup())
        (folder / "notes.txt").write_bytes(b"shopping: milk, eggs\n")
        (folder / "old" / "school.92b").write_bytes(backup(rom_type=0x43, ram_size=0x03))
        (folder / "old" / "broken.92b").write_bytes(backup(200))
        (folder / "photo.jpg").write_bytes(b"\xff\xd8\xff\xe0" + bytes(600))
        page_driver.choose_folder(DRIVER, folder)
        DRIVER.set_window_size(1240, 760)
        DRIVER.execute_script("document.querySelector('#results details').open = true;"
                              "document.activeElement.blur();"
                              "document.getElementById('table').previousElementSibling"
                              ".previousElementSibling.scrollIntoView()")
        DRIVER.save_screenshot(ARGS.screenshot)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--page", required=True)
    parser.add_argument("--native", required=True)
    parser.add_argument("--axe", required=True)
    parser.add_argument("--form", choices=("folder", "file", "http"), default="folder")
    parser.add_argument("--screenshot")
    parser.add_argument("-v", action="store_true")
    ARGS, rest = parser.parse_known_args()
    ARGS.native = str(pathlib.Path(ARGS.native).resolve())
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2 if ARGS.v else 1)


if __name__ == "__main__":
    main()
