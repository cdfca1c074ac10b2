#!/usr/bin/python3
"""Reads JSON texts with Python's own json module and compares them with the
values they were written from.

For every NAME.json in the folder, NAME.values holds the values of the
document as a Python expression built only from dicts, lists, integers,
True/False, S("<hex of UTF-8 bytes>") for strings and F("<C99 hex float>")
for doubles. A double is compared at the writer's precision: the value the
text holds must equal the expected double rounded to six significant digits.

Prints one line per mismatch and exits 1 when there is any, 0 otherwise.
Usage: portable_storage_json_check.py DIR
"""
import json
import os
import sys


def string_of(hex_text):
    return bytes.fromhex(hex_text).decode("utf-8")


def same(parsed, expected):
    if isinstance(expected, bool):
        return parsed is expected
    if isinstance(expected, float):
        if isinstance(parsed, bool) or not isinstance(parsed, (int, float)):
            return False
        return float(parsed) == float("%.6g" % expected)
    if isinstance(expected, int):
        return isinstance(parsed, int) and not isinstance(parsed, bool) and parsed == expected
    if isinstance(expected, str):
        return isinstance(parsed, str) and parsed == expected
    if isinstance(expected, list):
        return (isinstance(parsed, list) and len(parsed) == len(expected)
                and all(same(p, e) for p, e in zip(parsed, expected)))
    if isinstance(expected, dict):
        return (isinstance(parsed, dict) and sorted(parsed) == sorted(expected)
                and all(same(parsed[k], expected[k]) for k in expected))
    return False


def main():
    folder = sys.argv[1]
    names = sorted(n[:-5] for n in os.listdir(folder) if n.endswith(".json"))
    failures = 0
    for name in names:
        with open(os.path.join(folder, name + ".json"), "rb") as f:
            raw = f.read()
        with open(os.path.join(folder, name + ".values"), "r") as f:
            expected = eval(f.read(), {"__builtins__": {}}, {"S": string_of, "F": float.fromhex})
        try:
            parsed = json.loads(raw.decode("utf-8"))
        except (ValueError, UnicodeDecodeError) as e:
            print("%s.json: not JSON: %s" % (name, e))
            failures += 1
            continue
        if not same(parsed, expected):
            print("%s.json: values differ" % name)
            failures += 1
    print("checked %d documents, %d mismatches" % (len(names), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
