#!/usr/bin/env python3
"""The biased index of the white-peer choice, for every bound 1..N.

For each bound m, prints one line "m i0 i1 ... i16m": the index chosen for
each value x = r mod (16 m + 1) from 0 to 16 m, computed as
floor(x^3 / (m^2 4096)) with Python's exact integers.
"""
import sys


def main():
    top = int(sys.argv[1]) if len(sys.argv) > 1 else 19
    for m in range(1, top + 1):
        picks = [(x ** 3) // (m * m * 4096) for x in range(16 * m + 1)]
        print(m, *picks)


if __name__ == "__main__":
    main()
