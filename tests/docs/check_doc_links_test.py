"""The docs' link checker on small trees: each case is one Markdown text beside a few files,
and whether the checker must pass it.

    check_doc_links_test.py CHECKER
"""
import importlib.util
import os
import sys
import tempfile

spec = importlib.util.spec_from_file_location("check_doc_links", sys.argv[1])
checker = importlib.util.module_from_spec(spec)
spec.loader.exec_module(checker)

# docs/page.md is the text; the tree also holds docs/other.md (with the headings below),
# bindings/Kestrolan.cs and the folder examples/.
OTHER = ("# Other page\n\n## Where the library is found\n\n## Step\n\n## Step\n\n## `kestrolan sync`\n\n"
         "## max_workers\n")
CASES = [
    ("a file beside", "[o](other.md)", True),
    ("a file a folder up", "[b](../bindings/Kestrolan.cs)", True),
    ("a folder", "[e](../examples/)", True),
    ("an anchor of another page", "[o](other.md#where-the-library-is-found)", True),
    ("a repeated heading's second anchor", "[o](other.md#step-1)", True),
    ("a heading with code", "[o](other.md#kestrolan-sync)", True),
    ("an anchor of the page itself", "# Top\n[t](#top)", True),
    ("a heading with an underscore keeps it", "[o](other.md#max_workers)", True),
    ("a link to a site", "[s](https://example.com/x.md)", True),
    ("a link in a code span", "`[t](../tests/x.py)`", True),
    ("a link in a fenced block", "```\n[t](../tests/x.py)\n```", True),
    ("a reference definition", "[r]: other.md", True),
    ("a file only the source tree has", "[t](../bindings/tests/Host.cs)", False),
    ("a reference to such a file", "[r]: ../tools/PROTOCOL.md", False),
    ("a link out of the package", "[u](../../outside.md)", False),
    ("an absolute path", "[a](/etc/passwd)", False),
    ("a heading that is not there", "[o](other.md#nowhere)", False),
    ("a third anchor of a heading written twice", "[o](other.md#step-2)", False),
    ("an underscore left out of the anchor", "[o](other.md#maxworkers)", False),
    ("a link after a good one on the line", "[o](other.md) and [x](missing.md)", False),
]


def tree(root, text):
    os.makedirs(os.path.join(root, "docs"))
    os.makedirs(os.path.join(root, "bindings"))
    os.makedirs(os.path.join(root, "examples"))
    open(os.path.join(root, "bindings", "Kestrolan.cs"), "w").close()
    with open(os.path.join(root, "docs", "other.md"), "w") as f:
        f.write(OTHER)
    with open(os.path.join(root, "docs", "page.md"), "w") as f:
        f.write(text + "\n")


failures = 0
with tempfile.TemporaryDirectory() as work:
    for n, (name, text, passes) in enumerate(CASES):
        root = os.path.join(work, "case%d" % n)
        tree(root, text)
        problems = checker.broken_links(root)
        if (not problems) != passes:
            failures += 1
            print("FAILED: %s: %s" % (name, problems or "passed"))
        elif problems and not all(p.startswith(os.path.join("docs", "page.md") + ":") for p in problems):
            failures += 1
            print("FAILED: %s: not named by file and line: %s" % (name, problems))
print("%d passed, %d failed" % (len(CASES) - failures, failures))
sys.exit(1 if failures else 0)
