"""Parses JSON texts with Python's json module and prints every value as one
line "path=value", in document order, so a test can compare the text's
structure with the object it was written from.

Usage: json_flatten.py FILE...   prints "FILE <name>" and then the lines of
each file. Paths join object keys with "." and list indexes as "[i]"; an
empty object prints "path={}", an empty list "path=[]"; numbers print in
decimal, strings as they are. A file that is not valid JSON, or an object
with a repeated key, ends the script with status 1.
"""
import json
import sys


def no_repeats(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("repeated key in " + repr(keys))
    return pairs  # a list keeps the document order


def flatten(value, path, out):
    if isinstance(value, Obj):
        if not value.pairs:
            out.append(path + "={}")
        for key, inner in value.pairs:
            flatten(inner, key if not path else path + "." + key, out)
    elif isinstance(value, list):
        if not value:
            out.append(path + "=[]")
        for i, inner in enumerate(value):
            flatten(inner, "%s[%d]" % (path, i), out)
    elif isinstance(value, bool) or value is None or isinstance(value, float):
        raise ValueError("unexpected value %r at %s" % (value, path))
    else:
        out.append("%s=%s" % (path, value))


class Obj:
    def __init__(self, pairs):
        self.pairs = no_repeats(pairs)


def main():
    for name in sys.argv[1:]:
        with open(name, encoding="utf-8") as f:
            document = json.load(f, object_pairs_hook=Obj)
        out = []
        flatten(document, "", out)
        print("FILE " + name)
        for line in out:
            print(line)


if __name__ == "__main__":
    try:
        main()
    except (ValueError, OSError) as e:
        print("error: %s" % e, file=sys.stderr)
        sys.exit(1)
