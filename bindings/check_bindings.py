"""Checks that every binding declares every export of the header.

    check_bindings.py [--header FILE] [--python FOLDER] [--csharp FILE] [--pascal FILE]

Reads every function that include/kestrolan.h declares with KESTROLAN_API, and the names each
binding declares: Python, the keys of the PROTOTYPES table of its package; C#, the functions of
its [DllImport] ... extern declarations (the EntryPoint when it names one); Pascal, its
external declarations (the name '...' when it gives one). With no binding named, all three of
this tree are checked; naming some checks only those. Prints one line per binding and exits 1
when any binding lacks an export, naming each one it lacks.
"""
import argparse
import ast
import os
import re
import sys
from typing import Dict, List, Set

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULTS = {
    "header": os.path.join(ROOT, "include", "kestrolan.h"),
    "python": os.path.join(ROOT, "bindings", "python", "kestrolan"),
    "csharp": os.path.join(ROOT, "bindings", "csharp", "Kestrolan.cs"),
    "pascal": os.path.join(ROOT, "bindings", "pascal", "kestrolan.pas"),
}


def read(path: str) -> str:
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def without_c_comments(text: str) -> str:
    """The text with /* */ and // comments blanked (no string in the header holds them)."""
    return re.sub(r"/\*.*?\*/|//[^\n]*", " ", text, flags=re.S)


def header_exports(path: str) -> List[str]:
    text = without_c_comments(read(path))
    text = re.sub(r"^\s*#.*$", " ", text, flags=re.M)  # the macro's own definitions
    return re.findall(r"\bKESTROLAN_API\b[^;{}()]*?\b(\w+)\s*\(", text)


def python_declarations(folder: str) -> Set[str]:
    """The string keys of every PROTOTYPES = {...} of the package's modules."""
    names: Set[str] = set()
    files = [folder] if os.path.isfile(folder) else [
        os.path.join(folder, entry) for entry in sorted(os.listdir(folder))
        if entry.endswith(".py")]
    for path in files:
        for node in ast.walk(ast.parse(read(path), path)):
            targets = node.targets if isinstance(node, ast.Assign) else \
                [node.target] if isinstance(node, ast.AnnAssign) else []
            if any(isinstance(t, ast.Name) and t.id == "PROTOTYPES" for t in targets) and \
                    isinstance(node.value, ast.Dict):
                names.update(k.value for k in node.value.keys
                             if isinstance(k, ast.Constant) and isinstance(k.value, str))
    return names


def csharp_declarations(path: str) -> Set[str]:
    text = without_c_comments(read(path))
    names: Set[str] = set()
    pattern = re.compile(r"\[\s*DllImport\s*\(([^\]]*)\)\s*\]\s*(?:\[(?!\s*DllImport)[^\]]*\]\s*)*"
                         r"[\w\s]*?\bextern\s+[\w<>\[\],.?\s*]+?\b(\w+)\s*\(")
    for attribute, method in pattern.findall(text):
        entry = re.search(r'EntryPoint\s*=\s*"(\w+)"', attribute)
        names.add(entry.group(1) if entry else method)
    return names


def pascal_declarations(path: str) -> Set[str]:
    text = re.sub(r"\{[^}]*\}|\(\*.*?\*\)|//[^\n]*", " ", read(path), flags=re.S)
    names: Set[str] = set()
    for external in re.finditer(r"\bexternal\b[^;]*;", text, flags=re.I):
        named = re.search(r"\bname\s+'(\w+)'", external.group(0), flags=re.I)
        if named:
            names.add(named.group(1))
            continue
        before = re.findall(r"\b(?:function|procedure)\s+(\w+)", text[:external.start()],
                            flags=re.I)
        if before:
            names.add(before[-1])
    return names


READERS = {"python": python_declarations, "csharp": csharp_declarations,
           "pascal": pascal_declarations}


def check(header: str, bindings: Dict[str, str]) -> List[str]:
    """One line per binding; the lines of bindings that lack exports start with "MISSING"."""
    exports = header_exports(header)
    if not exports:
        return ["MISSING: %s declares no KESTROLAN_API function" % header]
    lines = []
    for binding, path in bindings.items():
        try:
            declared = READERS[binding](path)
        except (OSError, SyntaxError) as error:
            lines.append("MISSING %s (%s): cannot be read: %s" % (binding, path, error))
            continue
        missing = [name for name in exports if name not in declared]
        if missing:
            lines.append("MISSING %s (%s) lacks %d of %d exports: %s"
                         % (binding, path, len(missing), len(exports), ", ".join(missing)))
        else:
            lines.append("%s declares all %d exports" % (binding, len(exports)))
    return lines


def main(arguments: List[str]) -> int:
    parser = argparse.ArgumentParser(description="Every binding declares every export.")
    for option in DEFAULTS:
        parser.add_argument("--" + option)
    options = parser.parse_args(arguments)
    chosen = {b: getattr(options, b) for b in READERS if getattr(options, b)}
    bindings = chosen or {b: DEFAULTS[b] for b in READERS}
    lines = check(options.header or DEFAULTS["header"], bindings)
    print("\n".join(lines))
    return 1 if any(line.startswith("MISSING") for line in lines) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
