#!/usr/bin/python3
"""Checks that the source folders include only downward and that no modules
include each other in a circle.

    layer_check.py [ROOT] [--self-test]

ROOT is the repository root (default: the parent of this script's folder).
The layer order is the list under "The code is in layers that only include
downward, bottom first:" in ROOT/README.md: one folder a line, bottom first,
description lines indented deeper. A folder whose description says "same layer
as X/" shares X's layer; two folders on one layer include neither each other.

Every .cpp and .h file of the listed folders is read for quoted includes. A
file may include its own folder and the folders below it. A module is a file
stem within its folder (scan/session.h and scan/session.cpp are scan/session);
a stem ending in _linux, _win32 or _backend belongs to the module without the suffix
when that module has a header, so a platform backend counts with the interface
it implements. Modules that include each other, directly or through others,
are reported with one include line for each edge of the circle.

A top-level folder holding .cpp or .h files that the list does not name is an
error too, so a new folder gets its place in the order before its first
include can go the wrong way. build*/, tests/, fuzz/ and bench/ are not
layers: they sit on top of everything and nothing includes them.

Exits 0 with a one-line summary when all holds, 1 with every error otherwise.
--self-test runs the checker on small made-up trees instead.
"""

import argparse
import os
import posixpath
import re
import sys
import tempfile

LEAD = "The code is in layers that only include downward, bottom first:"
PEER = re.compile(r"\bsame layer as (\S+?/)")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".cpp", ".h")
# The backends of a module and the header they share are the module's own
# parts: platform_linux.cpp and platform_backend.h are disk/platform.
PLATFORM_SUFFIXES = ("_linux", "_win32", "_backend")
NOT_LAYERS = ("tests", "fuzz", "bench")


class ListError(Exception):
    """The README's layer list is missing or cannot be read."""


def read_layers(readme_text):
    """Returns ({folder: rank}, [folders in README order]); peers share a rank."""
    lines = readme_text.splitlines()
    starts = [i for i, line in enumerate(lines) if line.strip() == LEAD]
    if not starts:
        raise ListError(f'README.md has no line "{LEAD}"')
    i = starts[0] + 1
    while i < len(lines) and not lines[i].strip():
        i += 1
    entries = []  # [folder, text of its line and continuation lines, line number]
    entry_indent = None
    while i < len(lines) and lines[i][:1].isspace() and lines[i].strip():
        line = lines[i]
        indent = len(line) - len(line.lstrip())
        if entry_indent is None:
            entry_indent = indent
        if indent > entry_indent:
            entries[-1][1] += " " + line.strip()
        elif indent < entry_indent:
            raise ListError(f"README.md:{i + 1}: layer list line indented less than the first one")
        else:
            word, _, rest = line.strip().partition(" ")
            if not word.endswith("/") or "/" in word[:-1]:
                raise ListError(f"README.md:{i + 1}: layer list line does not start with a folder: {line.strip()}")
            entries.append([word[:-1], rest, i + 1])
        i += 1
    if not entries:
        raise ListError(f'README.md: no indented folder list after "{LEAD}"')

    ranks, order = {}, []
    for folder, text, line_no in entries:
        if folder in ranks:
            raise ListError(f"README.md:{line_no}: folder {folder}/ is listed twice")
        peer = PEER.search(text)
        if peer:
            other = peer.group(1)[:-1]
            if other not in ranks:
                raise ListError(f"README.md:{line_no}: {folder}/ is on the same layer as {other}/, "
                                f"which is not listed above it")
            ranks[folder] = ranks[other]
        else:
            ranks[folder] = max(ranks.values(), default=-1) + 1
        order.append(folder)
    return ranks, order


def source_files(root, folder):
    found = []
    for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
        dirnames.sort()
        rel = os.path.relpath(dirpath, root).replace(os.sep, "/")
        found += [f"{rel}/{name}" for name in sorted(filenames) if name.endswith(SOURCE_SUFFIXES)]
    return found


def is_source_folder(root, name):
    if name.startswith(".") or name.startswith("build") or name in NOT_LAYERS:
        return False
    return os.path.isdir(os.path.join(root, name)) and bool(source_files(root, name))


def module_of(path, headers):
    """scan/session.cpp -> scan/session; disk/platform_linux.cpp -> disk/platform
    when disk/platform.h exists."""
    stem = posixpath.splitext(path)[0]
    for suffix in PLATFORM_SUFFIXES:
        if stem.endswith(suffix) and stem[:-len(suffix)] + ".h" in headers:
            return stem[:-len(suffix)]
    return stem


def resolve(root, including, text, ranks):
    """Where a quoted include lands, as the compiler looks: beside the including
    file first, then from the root. None when it is no project header (uic's
    generated ui_*.h, for one)."""
    beside = posixpath.normpath(posixpath.join(posixpath.dirname(including), text))
    if os.path.isfile(os.path.join(root, beside)):
        return beside
    from_root = posixpath.normpath(text)
    if from_root.split("/")[0] in ranks:
        return from_root
    return None


def strongly_connected(graph):
    """Tarjan's components, each sorted, in a stable order."""
    index, low, on_stack, stack, result = {}, {}, set(), [], []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for succ in sorted(graph.get(node, ())):
            if succ not in index:
                visit(succ)
                low[node] = min(low[node], low[succ])
            elif succ in on_stack:
                low[node] = min(low[node], index[succ])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            result.append(sorted(component))

    sys.setrecursionlimit(max(sys.getrecursionlimit(), 10000))
    for node in sorted(graph):
        if node not in index:
            visit(node)
    return sorted(result)


def check(root):
    """Returns (errors, summary line)."""
    try:
        with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
            ranks, order = read_layers(f.read())
    except (OSError, ListError) as e:
        return [str(e)], "layers: no layer list"

    errors = []
    for name in sorted(os.listdir(root)):
        if name not in ranks and is_source_folder(root, name):
            errors.append(f"folder {name}/ is not in the layer list in README.md")
    for folder in order:
        if not os.path.isdir(os.path.join(root, folder)):
            errors.append(f"folder {folder}/ is in the layer list in README.md but does not exist")

    files = [path for folder in order for path in source_files(root, folder)]
    headers = {path for path in files if path.endswith(".h")}
    include_count, upward = 0, 0
    edges = {}  # (module, module) -> first include line that makes it
    for path in files:
        layer = path.split("/")[0]
        module = module_of(path, headers)
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for line_no, line in enumerate(f, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = resolve(root, path, match.group(1), ranks)
                if target is None:
                    continue
                include_count += 1
                target_layer = target.split("/")[0]
                where = f"{path}:{line_no}"
                if target_layer != layer and ranks[target_layer] > ranks[layer]:
                    upward += 1
                    errors.append(f"{where}: includes higher layer header {target} "
                                  f"(layer {layer}/ includes layer {target_layer}/)")
                elif target_layer != layer and ranks[target_layer] == ranks[layer]:
                    upward += 1
                    errors.append(f"{where}: includes peer layer header {target} "
                                  f"({layer}/ and {target_layer}/ are peers: neither includes the other)")
                target_module = module_of(target, headers)
                if target_module != module:
                    edges.setdefault((module, target_module), f"{where}: includes {target}")

    graph = {}
    for a, b in edges:
        graph.setdefault(a, set()).add(b)
    cycles = [c for c in strongly_connected(graph) if len(c) > 1]
    for component in cycles:
        members = set(component)
        errors.append(f"cycle of {len(component)} modules: {', '.join(component)}")
        for (a, b), where in sorted(edges.items()):
            if a in members and b in members:
                errors.append(f"    {a} -> {b}: {where}")

    if errors:
        problems = []
        folder_errors = sum(1 for e in errors if e.startswith("folder "))
        if folder_errors:
            problems.append(f"{folder_errors} folder error{'s' if folder_errors != 1 else ''}")
        if upward:
            problems.append(f"{upward} upward include{'s' if upward != 1 else ''}")
        if cycles:
            problems.append(f"{len(cycles)} cycle{'s' if len(cycles) != 1 else ''}")
        summary = (f"layers: {len(files)} files, {include_count} includes, "
                   f"FAILED ({', '.join(problems)})")
        return errors, summary
    return [], f"layers: {len(files)} files, {include_count} includes, no upward include, no cycle"


# --- self-test: small trees that each break one rule, and one that breaks none

SELF_TEST_README = """# Test

The code is in layers that only include downward, bottom first:

    core/      bottom
    disk/      platform layer,
               read through core/
    scan/      the session
    app/       the window
    cli/       the command line, on the same layer as app/: neither includes the other

Text after the list, naming gui/ and tests/, is no layer.
"""

CLEAN_TREE = {
    "core/bytes.h": "#pragma once\n#include <cstdint>\n",
    "core/bytes.cpp": '#include "core/bytes.h"\n',
    "disk/platform.h": '#include "core/bytes.h"\n',
    "disk/platform_linux.cpp": '#include "disk/platform.h"\n#include "disk/reader.h"\n',
    "disk/platform_win32.cpp": '#include "disk/platform.h"\n',
    "disk/reader.h": '#include "core/bytes.h"\n',
    "scan/session.h": '#include "disk/reader.h"\n',
    "scan/session.cpp": '#include "scan/session.h"\n#include "walk.h"\n',
    "scan/walk.h": '#include "disk/platform.h"\n',
    "app/main.cpp": '#include "scan/session.h"\n#include "ui_main_window.h"\n',
    "cli/main.cpp": '#include "scan/session.h"\n',
    "tests/unit/session_test.cpp": '#include "app/main.h"\n',
    "build-x/moc_main.cpp": '#include "app/main.h"\n',
    "resources/icon.txt": "",
}


def run_case(name, changes, expect_ok, expect_lines=()):
    tree = dict(CLEAN_TREE)
    tree.update(changes)
    with tempfile.TemporaryDirectory(prefix="layer_check_") as root:
        for path, text in tree.items():
            if text is None:
                continue
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full) or root, exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        errors, summary = check(root)
    failures = []
    if (not errors) != expect_ok:
        failures.append(f"expected {'a pass' if expect_ok else 'errors'}, got: {errors or summary}")
    for wanted in expect_lines:
        if wanted not in errors:
            failures.append(f"missing error line: {wanted!r} in {errors}")
    if expect_lines and len(errors) != len(expect_lines):
        failures.append(f"expected exactly {len(expect_lines)} lines, got {errors}")
    print(f"{'ok  ' if not failures else 'FAIL'} {name}")
    for failure in failures:
        print(f"     {failure}")
    return not failures


def self_test():
    readme = {"README.md": SELF_TEST_README}
    cases = [
        ("clean tree, platform backends folded into their module, peers apart",
         readme, True, ()),
        ("upward include",
         {**readme, "disk/reader.h": '#include "app/window.h"\n'}, False,
         ("disk/reader.h:1: includes higher layer header app/window.h (layer disk/ includes layer app/)",)),
        ("peers include neither each other",
         {**readme, "cli/main.cpp": '#include "app/window.h"\n'}, False,
         ("cli/main.cpp:1: includes peer layer header app/window.h "
          "(cli/ and app/ are peers: neither includes the other)",)),
        ("cycle of three modules, one of them through a bare same-folder include",
         {**readme, "scan/walk.h": '#include "scan/tree_rows.h"\n',
          "scan/tree_rows.h": '#include "scan/session.h"\n',
          "scan/session.h": '#include "walk.h"\n',
          "scan/session.cpp": '#include "scan/session.h"\n'}, False,
         ("cycle of 3 modules: scan/session, scan/tree_rows, scan/walk",
          "    scan/session -> scan/walk: scan/session.h:1: includes scan/walk.h",
          "    scan/tree_rows -> scan/session: scan/tree_rows.h:1: includes scan/session.h",
          "    scan/walk -> scan/tree_rows: scan/walk.h:1: includes scan/tree_rows.h")),
        ("a platform backend's include closes a cycle through its module",
         {**readme, "disk/reader.h": '#include "disk/platform.h"\n'}, False,
         ("cycle of 2 modules: disk/platform, disk/reader",
          "    disk/platform -> disk/reader: disk/platform_linux.cpp:2: includes disk/reader.h",
          "    disk/reader -> disk/platform: disk/reader.h:1: includes disk/platform.h")),
        ("folder missing from the list",
         {**readme, "gui/panel.cpp": '#include "core/bytes.h"\n'}, False,
         ("folder gui/ is not in the layer list in README.md",)),
        ("a folder listed between disk/ and scan/ is a layer of its own",
         {"README.md": SELF_TEST_README.replace(
             "    scan/", "    walk/      directory walking\n    scan/"),
          "walk/walker.h": '#include "disk/reader.h"\n',
          "scan/walk.h": '#include "walk/walker.h"\n'}, True, ()),
        ("listed folder that does not exist",
         {"README.md": SELF_TEST_README.replace("    app/", "    records/   record files\n    app/")}, False,
         ("folder records/ is in the layer list in README.md but does not exist",)),
        ("no layer list",
         {"README.md": "# Test\n"}, False,
         (f'README.md has no line "{LEAD}"',)),
    ]
    results = [run_case(*case) for case in cases]
    print(f"self-test: {sum(results)} of {len(results)} cases pass")
    return all(results)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("root", nargs="?",
                        default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        help="repository root (default: the parent of this script's folder)")
    parser.add_argument("--self-test", action="store_true",
                        help="check the checker on small made-up trees")
    args = parser.parse_args()
    if args.self_test:
        return 0 if self_test() else 1
    errors, summary = check(args.root)
    for error in errors:
        print(error)
    print(summary)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
