#!/usr/bin/python3
"""Refuses a plain mutex in the node's own code.

usage: check_locks.py            checks every source file below src/ and contrib/
       check_locks.py selftest   checks the scanner against its table of cases

Every lock of the node is one of checked_mutex.h: the clang build checks which
state each guards and which functions need it held, and at run time each knows
the thread that holds it. A plain std::mutex, std::recursive_mutex,
std::shared_mutex or std::timed_mutex (and their Boost kin) has neither, so no
file but the wrappers' own names one, not even as the argument of a lock guard.
Comments, string and character literals are passed over. Prints each place
refused, as path:line, and exits 1 when there is one.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SEARCHED = ("src", "contrib")
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".c", ".inl")
# The wrappers themselves hold the plain locks they wrap.
WRAPPER_FILES = {"contrib/lattis/include/checked_mutex.h", "contrib/lattis/src/checked_mutex.cpp"}
PLAIN_LOCK = re.compile(
    r"\b(?:std\s*::\s*(?:mutex|recursive_mutex|shared_mutex|timed_mutex|recursive_timed_mutex|shared_timed_mutex)"
    r"|boost\s*::\s*(?:mutex|recursive_mutex|shared_mutex|timed_mutex|recursive_timed_mutex|upgrade_mutex))\b")
# A comment, a raw string, a string or a character literal, whichever starts
# first; a quote after a digit is a digit separator (1'000), no literal.
NOT_CODE = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^ ()\\\t\n]{0,16})\(.*?\)\1"|"(?:\\.|[^"\\\n])*"'
                      r"|(?<![0-9A-Fa-f])'(?:\\.|[^'\\\n])*'", re.S)


def code_only(text):
    """The text with comments and literals blanked; line breaks stay where they were."""
    return NOT_CODE.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def refused_lines(text):
    """The line numbers (from 1) of the plain locks the text names, with their names."""
    code = code_only(text)
    return [(code.count("\n", 0, m.start()) + 1, re.sub(r"\s+", "", m.group(0))) for m in PLAIN_LOCK.finditer(code)]


def source_files():
    for top in SEARCHED:
        for folder, dirs, files in os.walk(os.path.join(ROOT, top)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    path = os.path.join(folder, name)
                    yield os.path.relpath(path, ROOT)


def check_tree():
    faults = 0
    files = 0
    for path in source_files():
        files += 1
        if path in WRAPPER_FILES:
            continue
        with open(os.path.join(ROOT, path), errors="replace") as f:
            text = f.read()
        for line, name in refused_lines(text):
            faults += 1
            print("check_locks: %s:%d: %s, a plain lock: use one of checked_mutex.h and annotate what it guards"
                  % (path, line, name))
    print("check_locks: %d files, %d plain locks" % (files, faults))
    return 1 if faults else 0


# Each case: source text, the lines it names a plain lock on.
SELFTEST_CASES = [
    ("std::mutex m;", [1]),
    ("static std::recursive_mutex m;", [1]),
    ("mutable std :: shared_mutex m;", [1]),
    ("std::timed_mutex a; std::shared_timed_mutex b;", [1, 1]),
    ("boost::mutex m;", [1]),
    ("boost::recursive_mutex m;", [1]),
    ("boost::shared_mutex m;", [1]),
    ("std::lock_guard<std::mutex> hold(m);", [1]),
    ("using plain = ::std::mutex;", [1]),
    ("int a;\n/* a comment\nof two lines */\nstd::mutex m;", [4]),
    ("lattis::checked_mutex m;", []),
    ("lattis::checked_recursive_mutex m;", []),
    ("checked_shared_mutex m;", []),
    ("std::mutex_like m; my_std::mutex n;", []),
    ("#include <mutex>\n#include <boost/thread/mutex.hpp>", []),
    ("// std::mutex m;", []),
    ("/* std::mutex m; */", []),
    ('const char* text = "std::mutex";', []),
    ('const char* text = "a \\" std::mutex";', []),
    ('auto text = R"x(" std::mutex ")x";', []),
    ("char quote = '\"'; std::mutex m; const char* text = \"\";", [1]),
    ("int a = 1'000; std::mutex m; int b = 2'000;", [1]),
    ('const char* a = "//"; std::mutex m;', [1]),
]


def selftest():
    failed = 0
    for text, expected in SELFTEST_CASES:
        got = [line for line, _ in refused_lines(text)]
        if got != expected:
            failed += 1
            print("check_locks selftest: %r: lines %s, expected %s" % (text, got, expected))
    print("check_locks selftest: %d cases, %d failed" % (len(SELFTEST_CASES), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["selftest"]:
        sys.exit(selftest())
    if sys.argv[1:]:
        sys.exit(__doc__)
    sys.exit(check_tree())
