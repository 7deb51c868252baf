#!/usr/bin/env python3
"""Writes CHANGELOG.md in the form of a Debian changelog, which Debian's
tools read from a native package's /usr/share/doc/PACKAGE/changelog.gz.

    debian_changelog.py CHANGELOG.md OUTPUT MAINTAINER

Each "## VERSION — YYYY-MM-DD" section (an em dash between the two) becomes
one entry, dated at midnight UTC of its day; its paragraphs and list items
become the entry's items. Any other heading of that level stops it, with the
line named: an entry left out would go unnoticed.
Debian's tools want each newer entry dated later than the one before it, so
entries of one day are a minute apart, in the order they were released.
"""

import datetime
import re
import sys
import textwrap

HEADING = re.compile(r"^## (?P<version>\S+) — (?P<date>\d{4}-\d{2}-\d{2})\s*$")


class BadHeading(Exception):
    pass


def entries(markdown, source="CHANGELOG.md"):
    """(version, date, [item text]) for each section, newest first as written."""
    found = []
    for number, line in enumerate(markdown.splitlines(), start=1):
        m = HEADING.match(line)
        if line.startswith("## ") and (not m or not valid_date(m["date"])):
            raise BadHeading(f"{source}:{number}: cannot read the heading {line!r}: "
                             "want '## VERSION — YYYY-MM-DD'")
        if m:
            found.append((m["version"], m["date"], []))
        elif found and line.strip():
            items = found[-1][2]
            text = line.strip()
            if text.startswith("- ") or not items or not line.startswith(" "):
                items.append(text[2:] if text.startswith("- ") else text)
            else:
                items[-1] += " " + text
    return found


def valid_date(text):
    try:
        datetime.datetime.strptime(text, "%Y-%m-%d")
    except ValueError:
        return False
    return True


def main(argv):
    source, output, maintainer = argv[1:4]
    with open(source, encoding="utf-8") as f:
        try:
            sections = entries(f.read(), source)
        except BadHeading as bad:
            sys.exit(str(bad))
    if not sections:
        sys.exit(f"{source}: no '## VERSION — DATE' section")
    dates = []
    for _, date, _ in reversed(sections):
        day = datetime.datetime.strptime(date, "%Y-%m-%d").replace(tzinfo=datetime.timezone.utc)
        if dates and day <= dates[-1]:
            day = dates[-1] + datetime.timedelta(minutes=1)
        dates.append(day)
    lines = []
    for (version, _, items), day in zip(sections, reversed(dates)):
        lines.append(f"trobek ({version}) unstable; urgency=medium")
        lines.append("")
        for item in items:
            wrapped = textwrap.wrap(item, width=76)
            lines.append("  * " + wrapped[0])
            lines.extend("    " + rest for rest in wrapped[1:])
        lines.append("")
        lines.append(f" -- {maintainer}  {day.strftime('%a, %d %b %Y %H:%M:%S +0000')}")
        lines.append("")
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
