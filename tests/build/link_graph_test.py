#!/usr/bin/env python3
"""Every library of the project links exactly what it uses.

Reads the link graph CMake writes (link_graph.txt: target, archive, source
folder, sources, the project's libraries it links) and the archives' symbol
tables (nm), and fails when
  - a library uses a symbol that another of the project's libraries defines
    without linking that library, directly or through the libraries it links;
  - a library links one of the project's libraries of which it uses neither a
    symbol nor a header (a link that only drags in what it does not need).
"""
import os
import re
import subprocess
import sys


def symbols(archive):
    """(defined, undefined): the archive's global symbols, strong definitions only."""
    out = subprocess.run(["nm", "-g", "-P", archive], capture_output=True, text=True, check=True)
    defined, undefined = set(), set()
    for line in out.stdout.splitlines():
        parts = line.split()
        if len(parts) < 2 or line.endswith(":"):
            continue
        name, kind = parts[0], parts[1]
        if kind == "U":
            undefined.add(name)
        elif kind in "TDBRG":
            defined.add(name)
    return defined, undefined - defined


def included_folders(source_dir, sources, root):
    """The folders (relative to the source root) of every project header that the
    library's sources and its folder's headers include."""
    files = [s if os.path.isabs(s) else os.path.join(source_dir, s) for s in sources]
    files += [os.path.join(source_dir, f) for f in os.listdir(source_dir) if f.endswith(".hpp")]
    folders = set()
    for path in files:
        if not os.path.isfile(path):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            for m in re.finditer(r'^#include "([^"]+)"', f.read(), re.M):
                folders.add(os.path.dirname(m.group(1)))
    return folders


def main():
    graph_file, root = sys.argv[1], sys.argv[2]
    libraries = {}
    with open(graph_file, encoding="utf-8") as f:
        for line in f:
            target, archive, source_dir, sources, links = line.rstrip("\n").split("\t")
            libraries[target] = {
                "archive": archive,
                "dir": source_dir,
                "folder": os.path.relpath(source_dir, root),
                "sources": [s for s in sources.split(";") if s],
                "links": [l for l in links.split(";") if l],
            }
    for lib in libraries.values():
        lib["defined"], lib["undefined"] = symbols(lib["archive"])
    provider = {}
    for name, lib in libraries.items():
        for s in lib["defined"]:
            provider.setdefault(s, set()).add(name)

    def closure(name, seen=None):
        seen = set() if seen is None else seen
        for dep in libraries[name]["links"]:
            if dep not in seen:
                seen.add(dep)
                closure(dep, seen)
        return seen

    faults = []
    for name, lib in sorted(libraries.items()):
        reach = closure(name)
        missing = {}
        used = set()
        for s in lib["undefined"]:
            owners = provider.get(s, set()) - {name}
            used |= owners
            if owners and not owners & reach:
                missing.setdefault(min(owners), s)
        for owner, s in sorted(missing.items()):
            faults.append(f"{name} uses {owner} ({s}) without linking it")
        folders = included_folders(lib["dir"], lib["sources"], root)
        for dep in lib["links"]:
            if dep in used or libraries[dep]["folder"] in folders:
                continue
            faults.append(f"{name} links {dep} but uses none of its symbols or headers")
    for fault in faults:
        print("FAIL:", fault)
    if not faults:
        print(f"{len(libraries)} libraries link exactly what they use")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
