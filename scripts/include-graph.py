#!/usr/bin/env python3
"""The include graph of src/'s folders: which folder's files include which folder's headers.
Folders include downward only, so the graph must have no loop; prints the graph, and each loop
with the includes that make it, and exits 1 when there is one.
    scripts/include-graph.py [SRC_DIR]"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"', re.M)

def folder_graph(src):
    """{folder: {included folder: [(file, header line), ...]}} over the .h and .cpp files of src."""
    graph = {}
    folders = {p.name for p in src.iterdir() if p.is_dir()}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        owner = path.relative_to(src).parts[0]
        if owner not in folders:
            continue
        graph.setdefault(owner, {})
        text = path.read_text(errors="replace")
        for match in INCLUDE.finditer(text):
            target = match.group(1)
            if target in folders and target != owner:
                graph[owner].setdefault(target, []).append(str(path.relative_to(src)))
    return graph


def loops(graph):
    """One loop through each strongly connected part of more than one folder (Tarjan)."""
    index, low, stack, on_stack, parts = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in graph.get(v, {}):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            part = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                part.append(w)
                if w == v:
                    break
            if len(part) > 1:
                parts.append(sorted(part))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return parts


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "src")
    graph = folder_graph(src)
    for folder in sorted(graph):
        print(f"{folder} -> {' '.join(sorted(graph[folder])) or '(nothing)'}")
    found = loops(graph)
    for part in found:
        print(f"loop among {', '.join(part)}:", file=sys.stderr)
        for a in part:
            for b in part:
                for where in graph[a].get(b, []):
                    print(f"  {a} -> {b}: {where}", file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
