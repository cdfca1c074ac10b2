"""Ends a server script once the program that started it is gone.

A test program that crashes, or that a sanitizer stops, leaves the servers it
started running; they still hold its output pipe open, and ctest then waits
for them until its time limit instead of reporting the failure at once."""
import os
import threading
import time

# How often the parent is looked for: the orphan lingers at most this long.
POLL_SECONDS = 0.2


def watch_parent():
    """Starts a thread that exits this process as soon as it is orphaned (its
    parent changes: the system hands it to another process)."""
    parent = os.getppid()

    def watch():
        while os.getppid() == parent:
            time.sleep(POLL_SECONDS)
        os._exit(3)

    threading.Thread(target=watch, daemon=True).start()
