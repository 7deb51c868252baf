#!/usr/bin/env python3
"""Writes CHANGELOG.md as an rpm recipe's %changelog, in place of the one
the recipe holds (everything after its %changelog line).

    rpm_changelog.py CHANGELOG.md RECIPE MAINTAINER

CHANGELOG.md is read as debian_changelog.py reads it, and a heading it
cannot read stops this too. Each release is one entry, dated by its day,
for the package's first release of that version (VERSION-1).
"""

import datetime
import pathlib
import sys
import textwrap

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import debian_changelog  # noqa: E402

MARKER = "%changelog\n"


def changelog(markdown, maintainer, source="CHANGELOG.md"):
    """The text of a %changelog section, newest entry first."""
    lines = []
    for version, date, items in debian_changelog.entries(markdown, source):
        day = datetime.datetime.strptime(date, "%Y-%m-%d")
        lines.append(f"* {day.strftime('%a %b %d %Y')} {maintainer} - {version}-1")
        for item in items:
            # rpm expands macros in the changelog too.
            wrapped = textwrap.wrap(item.replace("%", "%%"), width=77, break_on_hyphens=False)
            lines.append("- " + wrapped[0])
            lines.extend("  " + rest for rest in wrapped[1:])
        lines.append("")
    return "\n".join(lines)


def with_changelog(recipe, text):
    """RECIPE's text with TEXT as its %changelog."""
    head, marker, _ = recipe.partition(MARKER)
    if not marker:
        raise ValueError("no %changelog line")
    return head + MARKER + text


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__.strip().splitlines()[2].strip())
    source, recipe_path, maintainer = argv[1:4]
    try:
        text = changelog(pathlib.Path(source).read_text(encoding="utf-8"), maintainer, source)
    except debian_changelog.BadHeading as bad:
        sys.exit(str(bad))
    if not text:
        sys.exit(f"{source}: no '## VERSION — DATE' section")
    recipe = pathlib.Path(recipe_path)
    try:
        recipe.write_text(with_changelog(recipe.read_text(encoding="utf-8"), text), encoding="utf-8")
    except ValueError as bad:
        sys.exit(f"{recipe}: {bad}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
