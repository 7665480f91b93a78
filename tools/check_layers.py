#!/usr/bin/env python3
"""Checks the include graph of the program's sources.

Usage: check_layers.py [ROOT]   (ROOT: the project folder, default: this file's parent)

The program's folders under src/ are layers, in the order of TOVIK_LAYERS in
ROOT/CMakeLists.txt (lowest first). A file may include headers of its own
folder and of lower layers only; the build refuses the others too, since a
layer's headers are visible only to targets that link its library, and
there is no exception. Every include "a/b.h" must name an
existing file, the graph of includes between files must have no cycle,
and neither may the graph of includes between folders (two folders that
include each other).
The tool folders (src/<name> not in TOVIK_LAYERS) may include the layers;
no layer may include a tool.

Prints one line per fault and exits with status 1 when there is any.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_order(root):
    text = open(os.path.join(root, "CMakeLists.txt")).read()
    m = re.search(r"set\(TOVIK_LAYERS\s+([^)]*)\)", text)
    if not m:
        sys.exit("check_layers: no set(TOVIK_LAYERS ...) in CMakeLists.txt")
    return m.group(1).split()


def source_files(src):
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if name.endswith((".h", ".cpp")):
                yield folder + "/" + name


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    src = os.path.join(root, "src")
    layers = layer_order(root)
    rank = {name: i for i, name in enumerate(layers)}
    faults = []
    graph = {}
    for f in source_files(src):
        folder = f.split("/")[0]
        text = open(os.path.join(src, f), encoding="utf-8", errors="replace").read()
        edges = []
        for inc in INCLUDE.findall(text):
            # Tools include their own headers without a folder ("import.h").
            target = inc if "/" in inc else folder + "/" + inc
            if not os.path.isfile(os.path.join(src, target)):
                if "/" in inc and inc.split("/")[0] in rank:
                    faults.append("%s: includes %s, which does not exist" % (f, inc))
                continue
            edges.append(target)
            to = target.split("/")[0]
            if folder in rank and to not in rank:
                faults.append("%s: layer %s includes the tool header %s" % (f, folder, inc))
            elif folder in rank and rank[to] > rank[folder]:
                faults.append("%s: layer %s includes %s of the higher layer %s (order: %s)"
                              % (f, folder, inc, to, " < ".join(layers)))
        graph[f] = edges

    # Cycles: depth-first search, reporting each cycle once by its path.
    state = {}
    def visit(node, path):
        state[node] = 1
        path.append(node)
        for nxt in graph.get(node, []):
            if state.get(nxt) == 1:
                cycle = path[path.index(nxt):] + [nxt]
                faults.append("include cycle: " + " -> ".join(cycle))
            elif nxt not in state:
                visit(nxt, path)
        path.pop()
        state[node] = 2
    for node in sorted(graph):
        if node not in state:
            visit(node, [])

    # Folders: an include from one folder into another is an edge; a cycle
    # means two folders (or more) that need each other.
    folder_edges = {}
    for f, edges in graph.items():
        for target in edges:
            a, b = f.split("/")[0], target.split("/")[0]
            if a != b:
                folder_edges.setdefault(a, set()).add(b)
    def reaches(start, goal, seen):
        for nxt in folder_edges.get(start, ()):
            if nxt == goal:
                return True
            if nxt not in seen:
                seen.add(nxt)
                if reaches(nxt, goal, seen):
                    return True
        return False
    for a in sorted(folder_edges):
        for b in sorted(folder_edges[a]):
            if a < b and reaches(b, a, set()):
                faults.append("folders %s and %s include each other" % (a, b))

    for line in faults:
        print(line)
    if faults:
        return 1
    print("check_layers: %d files, layers %s, no upward include, no cycle of files or folders"
          % (len(graph), " < ".join(layers)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
