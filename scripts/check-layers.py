#!/usr/bin/env python3
"""Checks the direction of the source folders' includes: a folder includes only folders below it in
LAYERS, and inside a folder no files include each other, directly or round about (a header and its
.cpp count as one). Prints each breach and exits 1 when there is one."""
import pathlib
import re
import sys

# Lowest first. One static library per folder links only folders below it; this keeps the headers,
# which every library can reach through the one include folder, to the same rule.
LAYERS = ["os", "errors", "log", "net", "config", "json", "dbutil", "platform", "push", "alerts", "sync",
          "operator", "webapi", "scheduler", "service"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z]+)/([A-Za-z0-9_]+)\.h"', re.M)


def main(src: pathlib.Path) -> int:
    breaches = []
    folders = sorted(p.name for p in src.iterdir() if p.is_dir())
    for folder in folders:
        if folder not in LAYERS:
            breaches.append(f"{folder}/: a folder with no place in the layers (scripts/check-layers.py)")
    edges = {}  # (folder, unit) -> units of the same folder it includes
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or path.parent.parent != src:
            continue
        folder, unit = path.parent.name, path.stem
        if folder not in LAYERS:
            continue
        for included_folder, included_unit in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if included_folder not in LAYERS:
                continue
            if LAYERS.index(included_folder) > LAYERS.index(folder):
                breaches.append(f"{path.relative_to(src)} includes {included_folder}/{included_unit}.h, a folder above it")
            elif included_folder == folder and included_unit != unit:
                edges.setdefault((folder, unit), set()).add((folder, included_unit))
    # A cycle among one folder's files: a depth-first walk that meets a unit still on its path.
    state = {}
    def walk(node, path):
        state[node] = "open"
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == "open":
                cycle = path[path.index(nxt):] + [nxt]
                breaches.append(f"{node[0]}/: files include each other: " + " -> ".join(u for _, u in cycle))
            elif nxt not in state:
                walk(nxt, path + [nxt])
        state[node] = "done"
    for node in sorted(edges):
        if node not in state:
            walk(node, [node])
    for breach in breaches:
        print(breach)
    return 1 if breaches else 0


def self_test() -> int:
    """The check on a tree made to break both rules once: each breach must be found."""
    import contextlib
    import io
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        files = {"log/A.h": '#include "push/B.h"\n', "push/B.h": "", "push/C.h": '#include "push/D.h"\n',
                 "push/D.cpp": '#include "push/C.h"\n', "push/E.cpp": '#include "log/A.h"\n'}
        for name, text in files.items():
            (root / name).parent.mkdir(exist_ok=True)
            (root / name).write_text(text, encoding="utf-8")
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = main(root)
        said = out.getvalue()
    ok = status == 1 and "log/A.h includes push/B.h" in said and "C -> D -> C" in said and "E" not in said
    print("self-test " + ("passed" if ok else "FAILED:\n" + said))
    return 0 if ok else 1


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    sys.exit(main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "src")))
