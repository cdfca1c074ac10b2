"""Which sanitizers a kavreld was built with, read off the program itself,
and the settings its processes need under them.

A sanitized program carries its sanitizer's runtime (clang links it in) or
names it among the symbols it imports (gcc's), so the dynamic symbol table
tells, wherever the program was built or copied to. The settings go into
this process's environment, which every node, console and test wallet a
script starts inherits: a script run alone, through run.py or through
scripts/test.sh runs the same way."""
import functools
import os
import subprocess

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..', '..'))
# One symbol of each runtime, by the name its sanitizer goes by in
# -fsanitize=.
RUNTIME_SYMBOLS = (('address', '__asan_init'), ('thread', '__tsan_init'), ('undefined', '__ubsan_handle_'))


@functools.lru_cache(maxsize=None)
def sanitizers_of(program):
    """The sanitizers `program` was built with, in the order of RUNTIME_SYMBOLS
    (none for a program not built yet: starting it then fails by itself)."""
    if not os.path.exists(program):
        return ()
    listing = subprocess.run(['nm', '-D', program], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             check=True).stdout.decode('ascii', 'replace')
    names = [line.split()[-1] for line in listing.splitlines() if line.strip()]
    return tuple(sanitizer for sanitizer, symbol in RUNTIME_SYMBOLS
                 if any(name.startswith(symbol) for name in names))


def settings_for(sanitizers):
    """The environment a program with these sanitizers runs under.
    librandomx leaks a small object of its own whenever the RandomX cache
    cannot have large pages (tests/lsan.supp names it, nothing of ours):
    without the suppression every stop of a node would end with status 1."""
    settings = {}
    if 'address' in sanitizers:
        settings['LSAN_OPTIONS'] = 'suppressions=%s print_suppressions=0' % os.path.join(ROOT, 'tests', 'lsan.supp')
    if 'undefined' in sanitizers:
        settings['UBSAN_OPTIONS'] = 'print_stacktrace=1 halt_on_error=1'
    if 'thread' in sanitizers:
        settings['TSAN_OPTIONS'] = 'halt_on_error=1 second_deadlock_stack=1 suppressions=%s' % os.path.join(
            ROOT, 'tests', 'tsan.supp')
    return settings


def prepare(program):
    """Sets what `program`'s sanitizers need in this process's environment
    (a setting already there is kept) and returns their names."""
    found = sanitizers_of(program)
    for name, value in settings_for(found).items():
        os.environ.setdefault(name, value)
    return found
