#!/usr/bin/env python3
"""Fails on a circle of includes among the project's own sources.

Reads every #include "..." in src/, deps/ and tools/ and builds two graphs:
components (a header and the source of the same stem in the same folder,
or either alone) and folders. A circle in either graph means that two parts
can only be understood, built and tested together, so both must be acyclic.
An include is resolved against the including file's folder first, then by
its path's last parts anywhere in the scanned tree; one that resolves to
nothing (a system or generated header) is ignored.

Exit status 0 when both graphs are acyclic; 1 (after printing each circle)
otherwise, or when an include resolves to more than one file.
"""

import os
import re
import sys

ROOTS = ("src", "deps", "tools")
EXTENSIONS = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def source_files(top):
    """Paths (relative to top, with '/') of the sources under ROOTS."""
    found = []
    for root in ROOTS:
        for folder, dirs, files in os.walk(os.path.join(top, root)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(EXTENSIONS):
                    path = os.path.join(folder, name)
                    found.append(os.path.relpath(path, top).replace(os.sep, "/"))
    return found


class Resolver:
    """Maps an include's text, seen from a file, to a scanned file."""

    def __init__(self, files):
        self.files = set(files)
        self.by_name = {}
        for path in files:
            self.by_name.setdefault(path.rsplit("/", 1)[-1], []).append(path)

    def resolve(self, includer, text):
        """The included file; None when outside the tree. Raises ValueError
        when the text names several files."""
        beside = os.path.normpath(os.path.join(os.path.dirname(includer), text))
        if beside in self.files:
            return beside
        name = text.rsplit("/", 1)[-1]
        matches = [p for p in self.by_name.get(name, []) if ("/" + p).endswith("/" + text)]
        if len(matches) > 1:
            raise ValueError(f"{includer}: \"{text}\" names {', '.join(matches)}")
        return matches[0] if matches else None


def component(path):
    """A file's component: its folder and stem."""
    return os.path.splitext(path)[0]


def folder(path):
    return path.rsplit("/", 1)[0] if "/" in path else "."


def include_edges(top, files):
    """(includer, included) file pairs."""
    resolver = Resolver(files)
    edges = []
    for path in files:
        with open(os.path.join(top, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for included in INCLUDE.findall(text):
            target = resolver.resolve(path, included)
            if target is not None:
                edges.append((path, target))
    return edges


def graph_of(edges, node):
    """Adjacency sets of the graph whose nodes are node(file), without loops."""
    graph = {}
    for source, target in edges:
        a, b = node(source), node(target)
        graph.setdefault(a, set())
        graph.setdefault(b, set())
        if a != b:
            graph[a].add(b)
    return graph


def strong_components(graph):
    """Tarjan's strongly connected components, iteratively."""
    index, low, on_stack, stack, result = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is None:
                work.pop()
                if work:
                    parent = work[-1][0]
                    low[parent] = min(low[parent], low[node])
                if low[node] == index[node]:
                    members = []
                    while True:
                        member = stack.pop()
                        on_stack.discard(member)
                        members.append(member)
                        if member == node:
                            break
                    result.append(members)
            elif child not in index:
                index[child] = low[child] = counter
                counter += 1
                stack.append(child)
                on_stack.add(child)
                work.append((child, iter(sorted(graph[child]))))
            elif child in on_stack:
                low[node] = min(low[node], index[child])
    return result


def circle_in(graph, members):
    """One circle through the first of members, staying inside them."""
    inside = set(members)
    start = min(members)
    previous = {start: None}
    queue = [start]
    for node in queue:
        for child in sorted(graph[node]):
            if child == start:
                path = [node]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                return list(reversed(path)) + [start]
            if child in inside and child not in previous:
                previous[child] = node
                queue.append(child)
    raise AssertionError("a strong component without a circle")


def report_circles(kind, graph):
    """Prints every circle of graph; the number of them."""
    circles = [m for m in strong_components(graph) if len(m) > 1]
    for members in sorted(circles, key=min):
        print(f"include circle between {kind}: {' -> '.join(circle_in(graph, members))}")
    return len(circles)


def main():
    top = sys.argv[1] if len(sys.argv) > 1 else os.getcwd()
    try:
        edges = include_edges(top, source_files(top))
    except ValueError as error:
        print(f"ambiguous include: {error}")
        return 1
    found = report_circles("components", graph_of(edges, component))
    found += report_circles("folders", graph_of(edges, folder))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
