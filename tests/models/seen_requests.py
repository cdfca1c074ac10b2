#!/usr/bin/python3
"""Prints the requests a scripted node saw, one line each, in a canonical
form the tests compare with: PATH, the JSON-RPC method or "-", the client's
port, the Content-Type, and the body parsed as JSON and written back with
sorted keys and no blanks (or "NOT-JSON").

Usage: seen_requests.py FILE   (FILE holds the scripted node's /__requests list)
"""
import json
import sys


def canonical(body):
    try:
        return json.dumps(json.loads(body), sort_keys=True, separators=(',', ':'))
    except ValueError:
        return 'NOT-JSON'


def main():
    with open(sys.argv[1], encoding='latin-1') as f:
        seen = json.loads(f.read())
    for r in seen:
        print(' '.join([r['path'], r['method'] or '-', str(r['client_port']),
                        str(r['content_type']).replace(' ', '_'), canonical(r['body'])]))


if __name__ == '__main__':
    main()
