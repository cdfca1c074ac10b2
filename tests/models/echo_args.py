"""Answers the tests of the script runner itself.

  echo_args.py echo ARG...      prints each argument on a line of its own
  echo_args.py cat ... PATH     prints the lines of the file PATH
  echo_args.py exit N           ends with exit status N
"""
import sys

mode, args = sys.argv[1], sys.argv[2:]
if mode == "echo":
    for arg in args:
        print(arg)
elif mode == "cat":
    with open(args[-1], encoding="utf-8") as f:
        sys.stdout.write(f.read())
elif mode == "exit":
    sys.exit(int(args[0]))
else:
    sys.exit("unknown mode " + mode)
