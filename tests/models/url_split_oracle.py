#!/usr/bin/env python3
# For each URL of the input file (one a line), splits it with the standard
# library and prints, tab-separated: scheme, host, port (0 when none), path,
# query, fragment, then each query parameter's name and value in order
# (empty values kept, no pair for an empty segment). A port outside 0..65535
# prints the single word "refused".
import sys
from urllib.parse import parse_qsl, urlsplit

with open(sys.argv[1]) as cases:
    for line in cases:
        text = line.rstrip("\n")
        parts = urlsplit(text)
        try:
            port = parts.port
        except ValueError:
            print("refused")
            continue
        fields = [parts.scheme, parts.hostname or "", str(port or 0), parts.path, parts.query, parts.fragment]
        for name, value in parse_qsl(parts.query, keep_blank_values=True):
            fields += [name, value]
        print("\t".join(fields))
