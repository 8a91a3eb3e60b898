#!/usr/bin/env python3
"""Checks every relative link of the Markdown files under each ROOT (an unpacked package, or
the source tree): the file or folder it names must be there, inside ROOT, and an anchor
(#section) must name a heading of the file it points into. Links to other sites (a scheme such
as https:) are left alone. Prints each broken link with its file and line; exits 1 when there
is any.

    check-doc-links.py ROOT...
"""
import os
import re
import sys
from urllib.parse import unquote

# [text](target) and [text](target "title"), images too; the text may hold `code` and brackets
# one level deep.
LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
# [label]: target
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")
FENCE = re.compile(r"^\s*(```|~~~)")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")
HEADING = re.compile(r"^\s{0,3}#{1,6}\s+(.*?)\s*#*\s*$")


def anchor(heading):
    """The anchor that a heading gets where the docs are read (GitHub's rule): lower case,
    markup and punctuation out, spaces to hyphens."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link: its text
    text = re.sub(r"[`*~]|<[^>]+>", "", text).strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def prose_lines(path):
    """(number, line) of the file outside fenced code blocks, inline code spans blanked."""
    fenced = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if FENCE.match(line):
                fenced = not fenced
                continue
            if not fenced:
                yield number, re.sub(r"`[^`]*`", lambda m: " " * len(m.group(0)), line)


def headings(path):
    """The text of every heading of the file, outside fenced code blocks."""
    fenced = False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if FENCE.match(line):
                fenced = not fenced
            elif not fenced and HEADING.match(line):
                yield HEADING.match(line).group(1)


_anchors = {}


def anchors(path):
    """The anchors of the file's headings; a repeated heading's get -1, -2... as GitHub's do."""
    if path not in _anchors:
        seen = {}
        for heading in headings(path):
            base = anchor(heading)
            count = seen.get(base, 0)
            seen[base] = count + 1
            _anchors.setdefault(path, set()).add(base if count == 0 else "%s-%d" % (base, count))
        _anchors.setdefault(path, set())
    return _anchors[path]


def targets(line):
    for match in LINK.finditer(line):
        yield match.group(1)
    match = REFERENCE.match(line)
    if match:
        yield match.group(1)


def broken_links(root):
    root = os.path.realpath(root)
    problems = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith("."))
        for name in sorted(files):
            if not name.endswith(".md"):
                continue
            path = os.path.join(folder, name)
            shown = os.path.relpath(path, root)
            for number, line in prose_lines(path):
                for target in targets(line):
                    problem = check(root, path, target)
                    if problem:
                        problems.append("%s:%d: %s: %s" % (shown, number, target, problem))
    return problems


def check(root, source, target):
    if SCHEME.match(target):
        return None
    file_part, _, fragment = target.partition("#")
    if file_part.startswith("/"):
        return "an absolute path: it names nothing inside the package"
    resolved = os.path.realpath(os.path.join(os.path.dirname(source), unquote(file_part))) \
        if file_part else source
    if resolved != root and not resolved.startswith(root + os.sep):
        return "outside %s" % os.path.basename(root)
    if not os.path.exists(resolved):
        return "no such file"
    if fragment and resolved.endswith(".md") and os.path.isfile(resolved):
        if unquote(fragment).lower() not in anchors(resolved):
            return "no heading #%s there" % fragment
    return None


def main(roots):
    if not roots:
        sys.exit(__doc__.strip())
    problems = []
    for root in roots:
        if not os.path.isdir(root):
            problems.append("%s: no such folder" % root)
            continue
        problems += ["%s: %s" % (os.path.basename(os.path.realpath(root)), p)
                     for p in broken_links(root)]
    for problem in problems:
        print(problem)
    if problems:
        print("check-doc-links: %d broken links" % len(problems))
        return 1
    print("check-doc-links: every relative link resolves")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
