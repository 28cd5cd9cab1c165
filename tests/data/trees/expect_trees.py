#!/usr/bin/env python3
"""Writes expected.txt: for each tree of trees.txt, after group 0 is put
above a declared root (or above every ground group when none is declared),
the association-map bits of every pair of groups (1 self, 2 below, 4 above)
and every group's count of paths to the root (capped at 2), or "cycle" for
a tree with a circular reference.

Run from this directory: python3 expect_trees.py > expected.txt
"""
import networkx as nx


def read_trees(path):
    trees, cur = [], None
    for line in open(path):
        line = line.split("#")[0].strip()
        if not line:
            continue
        w = line.split()
        if w[0] == "tree":
            cur = {"name": w[1], "edges": [], "ground": [], "root": None}
            trees.append(cur)
        elif w[0] == "ground":
            cur["ground"].append(int(w[1]))
        elif w[0] == "root":
            cur["root"] = int(w[1])
        else:
            cur["edges"].append((int(w[0]), int(w[1])))
    return trees


def main():
    for t in read_trees("trees.txt"):
        g = nx.DiGraph()
        nodes = {0} | {n for e in t["edges"] for n in e} | set(t["ground"])
        if t["root"] is not None:
            nodes.add(t["root"])
        g.add_nodes_from(nodes)
        g.add_edges_from(t["edges"])
        if t["root"] is not None:
            g.add_edge(0, t["root"])
        else:
            g.add_edges_from((0, x) for x in sorted(t["ground"]))
        print("tree", t["name"])
        if not nx.is_directed_acyclic_graph(g):
            print("cycle")
            continue
        for a in sorted(g.nodes):
            n = sum(1 for _ in nx.all_simple_paths(g, 0, a)) if a else 1
            row = []
            for x in range(max(g.nodes) + 1):
                bits = 0
                if x == a:
                    bits |= 1
                if x in nx.descendants(g, a):
                    bits |= 2
                if x in nx.ancestors(g, a):
                    bits |= 4
                row.append(str(bits))
            print("group", a, "paths", min(n, 2), "map", " ".join(row))


main()
