#!/usr/bin/env python3
"""Makes trobek.html, the web page as one self-contained file, from the
page's folder: its script, stylesheet and icon inlined, and its worker (the
program's script, inflate.js, worker.js, and the WebAssembly gzipped as
base64) in a data block that the page starts as a Blob worker. The page's
policy is in a <meta> element, with the hash of each inline script and
stylesheet, so that it works the same opened from disk and served over
HTTP, and loads nothing.

    single_page.py --web WEB_DIR --program PROGRAM_DIR --output trobek.html

WEB_DIR holds index.html, page.css, page.js, worker.js, inflate.js and
favicon.svg; PROGRAM_DIR holds trobek.js and trobek.wasm. The same inputs
give the same bytes.
"""

import argparse
import base64
import gzip
import hashlib
import pathlib
import re
import sys

# Past this, the page is no longer the small download it is meant to be.
LIMIT = 96 * 1024


def fail(message):
    sys.exit("single_page.py: " + message)


def source_hash(text):
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode()).digest()).decode() + "'"


def inline_safe(name, text):
    """What a <script> or <style> element may hold as it is: nothing that
    ends the element or opens a comment the parser would act on."""
    if re.search(r"</(script|style)|<!--", text, re.IGNORECASE):
        fail(name + " holds text that would end its inline element")
    return text


def compact(text):
    """The page's own script or stylesheet without its indentation, blank
    lines and whole-line comments: smaller, and the same code. (Neither
    holds a template literal or a comment of /* */ across lines.)"""
    lines = (line.strip() for line in text.splitlines())
    return "".join(line + "\n" for line in lines if line and not line.startswith("//"))


def replace_once(html, old, new):
    if html.count(old) != 1:
        fail("index.html: expected one " + old)
    return html.replace(old, new)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--web", required=True, type=pathlib.Path)
    parser.add_argument("--program", required=True, type=pathlib.Path)
    parser.add_argument("--output", required=True, type=pathlib.Path)
    args = parser.parse_args()

    html = (args.web / "index.html").read_text(encoding="utf-8")
    style = inline_safe("page.css", compact((args.web / "page.css").read_text(encoding="utf-8")))
    script = inline_safe("page.js", compact((args.web / "page.js").read_text(encoding="utf-8")))
    icon = base64.b64encode((args.web / "favicon.svg").read_bytes()).decode()
    # Gzipped, the WebAssembly takes less than half the room; no time in
    # the header, so that the same inputs give the same bytes.
    wasm = base64.b64encode(gzip.compress((args.program / "trobek.wasm").read_bytes(), 9,
                                          mtime=0)).decode()
    worker = inline_safe("the worker", "var trobekWasmBase64 = '" + wasm + "';\n"
                         + (args.program / "trobek.js").read_text(encoding="utf-8") + "\n"
                         + compact((args.web / "inflate.js").read_text(encoding="utf-8"))
                         + compact((args.web / "worker.js").read_text(encoding="utf-8")))

    policy = ("default-src 'none'; script-src " + source_hash(script) + " 'wasm-unsafe-eval'; "
              "style-src " + source_hash(style) + "; img-src data:; worker-src blob:; "
              "base-uri 'none'; form-action 'none'")
    html = re.sub(r'<meta http-equiv="Content-Security-Policy" content="[^"]*">',
                  lambda _: '<meta http-equiv="Content-Security-Policy" content="' + policy + '">',
                  html)
    if policy not in html:
        fail("index.html: no Content-Security-Policy <meta> element")
    html = replace_once(html, 'href="favicon.svg"', 'href="data:image/svg+xml;base64,' + icon + '"')
    html = replace_once(html, '<link rel="stylesheet" href="page.css">',
                        "<style>" + style + "</style>")
    html = replace_once(html, '<script src="page.js" defer></script>\n', "")
    html = replace_once(html, "</body>",
                        '<script type="text/plain" id="worker-source">' + worker + "</script>\n"
                        "<script>" + script + "</script>\n</body>")

    data = html.encode("utf-8")
    if len(data) > LIMIT:
        fail("trobek.html would be %d bytes, more than %d" % (len(data), LIMIT))
    args.output.write_bytes(data)


if __name__ == "__main__":
    main()
