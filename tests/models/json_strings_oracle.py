#!/usr/bin/python3
"""Reads a JSON text with a stock parser and prints every string value in it,
in document order, as the hex of its bytes, one per line; a text the parser
refuses ends the script with status 1.

usage: json_strings_oracle.py json FILE        Python's json module, strict
                                                (raw control characters are
                                                refused); bytes that are not
                                                UTF-8 come back as they were
       json_strings_oracle.py jsonrpclib FILE  jsonrpclib-pelix's loader of a
                                                JSON-RPC answer (UTF-8 only)
"""
import json
import sys

import jsonrpclib.jsonrpc


def strings(value, out):
    if isinstance(value, dict):
        for inner in value.values():
            strings(inner, out)
    elif isinstance(value, list):
        for inner in value:
            strings(inner, out)
    elif isinstance(value, str):
        out.append(value.encode('utf-8', 'surrogateescape').hex())


def main():
    parser, path = sys.argv[1], sys.argv[2]
    with open(path, 'rb') as f:
        data = f.read()
    try:
        if parser == 'json':
            value = json.loads(data.decode('utf-8', 'surrogateescape'))
        else:
            value = jsonrpclib.jsonrpc.loads(data)
    except ValueError as e:
        print('refused: %s' % e)
        return 1
    out = []
    strings(value, out)
    for line in out:
        print(line)
    return 0


if __name__ == '__main__':
    sys.exit(main())
