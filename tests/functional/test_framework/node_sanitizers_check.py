#!/usr/bin/python3
"""Checks that the functional tests' harness reads off a built kavreld the
sanitizers its build was configured with, and gives its processes what
those sanitizers need (a sanitized node run without the leak suppressions
ends every stop with status 1; a thread-sanitized one needs the race
suppressions).

usage: node_sanitizers_check.py KAVRELD SANITIZERS
  SANITIZERS is the build's -fsanitize= list (comma-separated, empty for none).
Exit status 0 when the harness agrees with the build, 1 otherwise."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
from test_framework import sanitizers  # noqa: E402

# Per sanitizer: the variable its runtime reads and what it must name.
EXPECTED = {
    'address': ('LSAN_OPTIONS', 'tests/lsan.supp'),
    'undefined': ('UBSAN_OPTIONS', 'halt_on_error=1'),
    'thread': ('TSAN_OPTIONS', 'tests/tsan.supp'),
}


def main():
    program, configured = sys.argv[1], sys.argv[2]
    wanted = sorted(s for s in configured.split(',') if s)
    found = sorted(sanitizers.sanitizers_of(program))
    faults = []
    # clang's AddressSanitizer runtime also brings UndefinedBehaviorSanitizer's
    # handlers, which then count as that sanitizer too (its settings do no harm).
    if [s for s in found if s != 'undefined'] != [s for s in wanted if s != 'undefined'] or \
            ('undefined' in wanted and 'undefined' not in found):
        faults.append('the harness reads %s off %s, the build has %s' % (found, program, wanted))
    settings = sanitizers.settings_for(found)
    for sanitizer in wanted:
        variable, text = EXPECTED[sanitizer]
        if text not in settings.get(variable, ''):
            faults.append('%s for %s does not name %s: %r' % (variable, sanitizer, text, settings.get(variable)))
    if not wanted and settings:
        faults.append('an unsanitized node is given %s' % settings)
    for fault in faults:
        print(fault)
    print('sanitizers of the node: %s' % (', '.join(found) or 'none'))
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
