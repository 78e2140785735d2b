#!/usr/bin/env python3
"""Writes CHANGELOG.md as a Debian changelog, the form a native package's changelog.gz takes.

    debian_changelog.py CHANGELOG.md PACKAGE MAINTAINER OUT

Each "## [VERSION] - YYYY-MM-DD" section becomes one entry, newest first as in CHANGELOG.md; its
"### Kind" headings become lines of their own and each "- item" one "*" item, wrapped at 79
columns. The introduction and an "## [Unreleased]" section, which no package carries, are left
out.
"""
import datetime
import re
import sys
import textwrap

WIDTH = 79


def entries(markdown):
    """Yields (version, date, [(kind, [item text])]) for each release section."""
    release = None
    for line in markdown.splitlines():
        heading = re.match(r"^## \[([^\]]+)\] - (\d{4}-\d{2}-\d{2})\s*$", line)
        if heading:
            if release:
                yield release
            release = (heading.group(1), heading.group(2), [])
            continue
        if line.strip() == "## [Unreleased]":
            if release:
                yield release
            release = None
            continue
        if release is None or line.startswith("## "):
            if line.startswith("## "):
                raise SystemExit(f"debian_changelog: a release heading it cannot read: {line}")
            continue
        kinds = release[2]
        if line.startswith("### "):
            kinds.append((line[4:].strip(), []))
        elif line.startswith("- "):
            if not kinds:
                kinds.append(("", []))
            kinds[-1][1].append(line[2:].strip())
        elif line.startswith("  ") and kinds and kinds[-1][1]:
            kinds[-1][1][-1] += " " + line.strip()
        elif line.strip():
            raise SystemExit(f"debian_changelog: a line outside any item: {line}")
    if release:
        yield release


def debian(markdown, package, maintainer):
    out = []
    for version, date, kinds in entries(markdown):
        out.append(f"{package} ({version}) unstable; urgency=medium")
        out.append("")
        for kind, items in kinds:
            if kind:
                out.append(f"  {kind}:")
            for item in items:
                out.extend(textwrap.wrap(item, WIDTH, initial_indent="  * ",
                                         subsequent_indent="    ", break_on_hyphens=False,
                                         break_long_words=False))
        out.append("")
        day = datetime.datetime.strptime(date, "%Y-%m-%d")
        out.append(f" -- {maintainer}  {day.strftime('%a, %d %b %Y')} 00:00:00 +0000")
        out.append("")
    if not out:
        raise SystemExit("debian_changelog: no release section found")
    return "\n".join(out[:-1]) + "\n"


def main():
    if len(sys.argv) != 5:
        raise SystemExit(__doc__.strip().splitlines()[2].strip())
    source, package, maintainer, target = sys.argv[1:]
    with open(source, encoding="utf-8") as f:
        text = debian(f.read(), package, maintainer)
    with open(target, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
