"""Prints the SHA-256 digest (hex) of each file named on the command line, one per line."""
import hashlib
import sys

for path in sys.argv[1:]:
    with open(path, "rb") as f:
        print(hashlib.sha256(f.read()).hexdigest())
