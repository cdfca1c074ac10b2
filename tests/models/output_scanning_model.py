#!/usr/bin/python3
"""Independent model of how an account finds its outputs and their key images.

usage: output_scanning_model.py SEED COUNT

Prints one case per line:
  case VIEW SPEND MAJOR MINOR MODE INDEX TXKEY ADDITIONAL OUTKEY TAG SECRET IMAGE
MODE is "main" (paid through the transaction key), "additional" (through the
additional key at INDEX, the transaction key belonging to someone else) or
"foreign" (a random output key). ADDITIONAL is a comma-separated key list or
"-". SECRET and IMAGE are the one-time secret and key image ("-" for foreign
outputs). The curve and hash arithmetic is keys_model.py's (libsodium through
PyNaCl, pycryptodome's Keccak).
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import keys_model as km  # noqa: E402
import device_model as dm  # noqa: E402


def main():
    rng = random.Random(int(sys.argv[1]))
    count = int(sys.argv[2])

    def rand_scalar():
        return km.scalar(rng.randrange(1, km.L))

    modes = ["main", "additional", "foreign"]
    for i in range(count):
        view, spend = rand_scalar(), rand_scalar()
        spend_pub = km.mul_base(km.num(spend))
        if i % 2 == 0:
            major, minor = 0, 0
        else:
            major, minor = rng.getrandbits(8), rng.getrandbits(8) + 1
        m, D, _ = dm.subaddress(view, spend_pub, major, minor)
        mode = modes[i % 3]
        n_out = 1 + rng.randrange(4)
        index = rng.randrange(n_out)

        def tx_key_to(dest):
            # r*G for the main address, r*D for a subaddress.
            r = km.num(rand_scalar())
            return km.mul_base(r) if m is None else km.mul_prime(r, dest)

        tx_key = tx_key_to(D)
        additional = []
        if mode == "additional":
            tx_key = km.mul_base(km.num(rand_scalar()))
            additional = [km.mul_base(km.num(rand_scalar())) for _ in range(n_out)]
            additional[index] = tx_key_to(D)
            paying = additional[index]
        else:
            paying = tx_key
        derivation = km.key_derivation(paying, view)
        if mode == "foreign":
            out_key = km.mul_base(km.num(rand_scalar()))
            secret = image = "-"
        else:
            out_key = km.derive_public_key(derivation, index, D)
            x = km.num(km.derive_secret_key(derivation, index, spend))
            if m is not None:
                x += km.num(m)
            secret = km.scalar(x)
            image = km.key_image(out_key, secret)
        tag = km.view_tag(derivation, index)
        fields = [view, spend, major, minor, mode, index, tx_key,
                  ",".join(k.hex() for k in additional) or "-", out_key, tag, secret, image]
        print("case " + " ".join(f if isinstance(f, str) else str(f) if isinstance(f, int) else f.hex()
                                 for f in fields))


if __name__ == "__main__":
    main()
