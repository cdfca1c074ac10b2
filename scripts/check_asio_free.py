#!/usr/bin/python3
"""Checks that the given files reach no Asio header through their includes.

usage: check_asio_free.py PATTERN...

Each PATTERN is a glob relative to the tree's root. Every quoted include is
followed, found beside the including file or in the folders the build
searches (src/, contrib/lattis/include/, the root), whatever #if it stands
under; an include of <boost/asio...> ends the walk as a fault. Asio is
compiled once for the tree (contrib/lattis/src/asio_compiled.cpp) and parsed
only where a file uses its types: a header above the transport that pulls it
in makes every file that includes it parse some 700 headers more. Prints each
fault with the chain of includes that leads to Asio and exits 1 when there is
one.
"""
import glob
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SEARCH = [os.path.join(ROOT, "src"), os.path.join(ROOT, "contrib", "lattis", "include"), ROOT]
QUOTED = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
ASIO = re.compile(r'^\s*#\s*include\s*<(boost/asio[^>]*)>')


def resolve(name, including):
    for folder in [os.path.dirname(including)] + SEARCH:
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            return os.path.realpath(path)
    return None


def chain_to_asio(start):
    """The include chain from `start` to an Asio header, or None."""
    parent = {start: None}
    queue = [start]
    while queue:
        path = queue.pop(0)
        with open(path, errors="replace") as f:
            for line in f:
                match = ASIO.match(line)
                if match:
                    chain = ["<%s>" % match.group(1)]
                    while path is not None:
                        chain.append(os.path.relpath(path, ROOT))
                        path = parent[path]
                    return list(reversed(chain))
                match = QUOTED.match(line)
                if not match:
                    continue
                found = resolve(match.group(1), path)
                if found is not None and found not in parent:
                    parent[found] = path
                    queue.append(found)
    return None


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    faults = []
    checked = 0
    for pattern in sys.argv[1:]:
        paths = sorted(glob.glob(os.path.join(ROOT, pattern)))
        if not paths:
            faults.append("%s matches no file" % pattern)
        for path in paths:
            checked += 1
            chain = chain_to_asio(os.path.realpath(path))
            if chain:
                faults.append(" > ".join(chain))
    for fault in faults:
        print(fault)
    print("check_asio_free: %d files, %d faults" % (checked, len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
