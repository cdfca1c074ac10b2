#!/usr/bin/python3
"""Checks that the library areas depend on each other one way.

usage: check_layers.py BUILD_DIR/layering.txt

The order of the areas, lowest first, is the line of README.md's Layout
section that starts with "Library targets, lowest first:" (the names in
backquotes). layering.txt, written by CMake, gives each area's folders, the
files it takes (ONLY) or leaves to another area of the same folder (EXCEPT),
and what it links. Every "#include" of an area's files that names a header of
another area must name an area below it that it links; and every area it
links must be one whose headers it includes. A header named *_internal.h is
its area's own: no other area includes it (its tests, benchmarks and fuzz
targets may). Prints each fault and exits 1 when there is one.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ORDER_MARK = "Library targets, lowest first:"
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".c", ".inl")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def read_order():
    with open(os.path.join(ROOT, "README.md")) as f:
        for line in f:
            if ORDER_MARK in line:
                return re.findall(r"`([a-z_0-9]+)`", line.split(ORDER_MARK, 1)[1])
    sys.exit("check_layers: README.md has no line with '%s'" % ORDER_MARK)


def read_areas(manifest):
    areas = {}
    with open(manifest) as f:
        for line in f:
            name, dirs, only, except_, links = (line.rstrip("\n").split("\t") + [""] * 5)[:5]
            split = lambda text: [x for x in text.split(";") if x]
            areas[name] = dict(dirs=split(dirs), only=set(split(only)), except_=set(split(except_)),
                               links=split(links))
    return areas


def files_of(area):
    for d in area["dirs"]:
        for entry in sorted(os.listdir(d)):
            path = os.path.join(d, entry)
            base, suffix = os.path.splitext(entry)
            if suffix not in SOURCE_SUFFIXES or not os.path.isfile(path):
                continue
            if area["only"] and base not in area["only"]:
                continue
            if base in area["except_"]:
                continue
            yield os.path.realpath(path)


def main():
    order = read_order()
    areas = read_areas(sys.argv[1])
    faults = []
    for name in areas:
        if name not in order:
            faults.append("area %s is missing from the README's order" % name)
    for name in order:
        if name not in areas:
            faults.append("the README's order names %s, which is not an area" % name)
    rank = {name: i for i, name in enumerate(order)}

    owner = {}
    for name, area in areas.items():
        for path in files_of(area):
            owner[path] = name
    search = [os.path.join(ROOT, "src"), os.path.join(ROOT, "contrib", "lattis", "include")]

    checked = 0
    for name, area in areas.items():
        used = set()
        for path in files_of(area):
            with open(path, errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    for base in [os.path.dirname(path)] + search:
                        target = os.path.realpath(os.path.join(base, m.group(1)))
                        if target in owner:
                            break
                    else:
                        continue
                    other = owner[target]
                    checked += 1
                    if other == name:
                        continue
                    used.add(other)
                    where = "%s:%d" % (os.path.relpath(path, ROOT), number)
                    if os.path.basename(target).endswith("_internal.h"):
                        faults.append("%s: %s includes %s, a header %s keeps to itself" % (where, name, m.group(1), other))
                    elif rank.get(other, -1) > rank.get(name, -1):
                        faults.append("%s: %s includes %s of %s, an area above it" % (where, name, m.group(1), other))
                    elif other not in area["links"]:
                        faults.append("%s: %s includes %s of %s without linking it" % (where, name, m.group(1), other))
        for other in area["links"]:
            if other in areas and other not in used:
                faults.append("%s links %s but includes none of its headers" % (name, other))
            if other in areas and rank.get(other, -1) > rank.get(name, -1):
                faults.append("%s links %s, an area above it" % (name, other))
    for fault in faults:
        print("check_layers:", fault)
    print("check_layers: %d areas, %d includes between area files, %d faults" % (len(areas), checked, len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
