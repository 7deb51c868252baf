#!/usr/bin/env python3
"""Checks CHANGELOG.md and its conversion to a Debian changelog: the newest
entry is the project's version (and so are the file names in the README's
commands), and a heading the converter cannot read stops it, naming the
line, instead of dropping that release's entry.

    changelog_test.py --version VERSION [-v]
"""

import argparse
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "packaging"))
import debian_changelog  # noqa: E402

VERSION = None
GOOD = "## 1.1.0 — 2026-12-22\n\n- Older.\n"


class Changelog(unittest.TestCase):
    def test_the_newest_entry_is_the_projects_version(self):
        sections = debian_changelog.entries((ROOT / "CHANGELOG.md").read_text(encoding="utf-8"))
        self.assertEqual(sections[0][0], VERSION)

    def test_the_readme_commands_name_this_version(self):
        readme = (ROOT / "README.md").read_text(encoding="utf-8")
        named = set(re.findall(r"trobek[-_](\d+\.\d+\.\d+)", readme))
        self.assertEqual(named, {VERSION})

    def test_a_heading_it_cannot_read_stops_it_naming_the_line(self):
        for heading in ["## 1.2.0 - 2027-01-05",       # a plain hyphen
                        "## 1.2.0 – 2027-01-05",       # an en dash
                        "## 1.2.0",                    # no date
                        "## 1.2.0 — 2027-13-05",       # no such month
                        "## Unreleased"]:
            with self.subTest(heading), tempfile.TemporaryDirectory() as folder:
                source = pathlib.Path(folder) / "CHANGELOG.md"
                source.write_text(f"# Changelog\n\n{heading}\n\n- New.\n\n{GOOD}", encoding="utf-8")
                run = subprocess.run([sys.executable, str(ROOT / "packaging/debian_changelog.py"),
                                      str(source), str(pathlib.Path(folder) / "changelog"), "M <m@x>"],
                                     capture_output=True, text=True)
                self.assertNotEqual(run.returncode, 0)
                self.assertIn(f"CHANGELOG.md:3: cannot read the heading {heading!r}", run.stderr)
                self.assertFalse((pathlib.Path(folder) / "changelog").exists())

    def test_each_heading_becomes_an_entry(self):
        markdown = f"# Changelog\n\n## 1.2.0 — 2026-12-22\n\n- New,\n  wrapped.\n\n{GOOD}"
        self.assertEqual(debian_changelog.entries(markdown),
                         [("1.2.0", "2026-12-22", ["New, wrapped."]),
                          ("1.1.0", "2026-12-22", ["Older."])])


def main():
    global VERSION
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True)
    args, rest = parser.parse_known_args()
    VERSION = args.version
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
