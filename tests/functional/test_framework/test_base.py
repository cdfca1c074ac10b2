"""The base of every functional test script: makes the nodes, runs the
test, stops what still runs (detached nodes and every other process the
script started included) and removes the folder (kept on failure)."""
import shutil
import signal
import sys
import tempfile
import time
import traceback

from . import processes, sanitizers
from .node import Node, kavreld_path, prepare_node_checks

# The exit status of a script that lacks something the node does not serve yet.
SKIPPED = 77


class Skip(Exception):
    pass


class KavrelTest:
    """Subclasses set `num_nodes` and write `run_test`; `self.nodes[i]` is on
    `ip_prefix` + (i+1). Scripts run in parallel: each has its own prefix."""
    num_nodes = 1
    extra_args = ()
    ip_prefix = '127.0.0.'

    def setup_nodes(self):
        self.nodes = [Node(i, self.ip_prefix + str(i + 1), self.folder, self.extra_args)
                      for i in range(self.num_nodes)]

    def connect(self, a, b):
        """Makes b an exclusive peer of a (takes effect at a's next start)."""
        a.peers.append(b)

    def log(self, text):
        print('%8.2f %s' % (time.monotonic() - self.started, text), flush=True)

    def main(self):
        self.started = time.monotonic()
        processes.adopt_orphans()
        # Ended from outside (a time limit, `timeout`): the cleanup below
        # still runs, as it does after an interrupt.
        signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
        found = sanitizers.prepare(kavreld_path())
        prepare_node_checks()
        if found:
            self.log('the node is built with %s' % ', '.join(found))
        self.folder = tempfile.mkdtemp(prefix='kavrel-functional-')
        ok = False
        skipped = None
        try:
            self.setup_nodes()
            self.run_test()
            ok = True
        except Skip as e:
            skipped = str(e)
        except Exception:
            traceback.print_exc()
        finally:
            for node in getattr(self, 'nodes', []):
                node.cleanup()
            left = processes.end_descendants()
            if left:
                self.log('ended what the script left running: %s' % ', '.join(left))
        if skipped is not None:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.log('skipped: ' + skipped)
            sys.exit(SKIPPED)
        if ok:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.log('passed')
        else:
            self.log('FAILED; nodes\' folders kept in %s' % self.folder)
        sys.exit(0 if ok else 1)
