"""Independent model of transaction weights, for tx_weight_tests.

Reads one transaction shape per line from the file named by argv[1]:
    version type n_in n_out ring blob_size pruned_size groups
where groups lists the outputs covered by each range proof ("4,2,1"; "-" when
there are none). Prints per line: the full weight and the pruned estimate
("FAIL" where the estimate refuses the shape, "THROW" where it must throw).

The proof sizes are counted field by field from the proof layout, not from a
closed formula: a Bulletproof carries A, S, T1, T2, taux, mu, a, b, t; a
Bulletproof+ carries A, A1, B, r1, s1, d1; both carry L and R with one entry
per inner-product round, log2(64 * padded amounts) rounds.
"""
import sys

BP, BP_COMPACT, CLSAG, BP_PLUS = 3, 4, 5, 6
BP_FIELDS = ["A", "S", "T1", "T2", "taux", "mu", "a", "b", "t"]
BP_PLUS_FIELDS = ["A", "A1", "B", "r1", "s1", "d1"]
KEY = 32


def padded(n):
    p = 1
    while p < n:
        p *= 2
    return p


def rounds(padded_amounts):
    bits = 64 * padded_amounts
    return bits.bit_length() - 1


def proof_bytes(rct_type, padded_amounts):
    fields = BP_PLUS_FIELDS if rct_type == BP_PLUS else BP_FIELDS
    return KEY * len(fields) + 2 * KEY * rounds(padded_amounts)


def clawback(rct_type, n_outputs, n):
    if n < 3:
        return 0
    if n_outputs > 16:
        raise OverflowError("too many outputs")
    # what n amounts would cost as proofs over two amounts each, per amount
    per_output = proof_bytes(rct_type, 2) // 2
    return (per_output * n - proof_bytes(rct_type, padded(n))) * 4 // 5


def full_weight(version, rct_type, n_out, blob, groups):
    if version < 2 or rct_type not in (BP, BP_COMPACT, CLSAG, BP_PLUS):
        return blob
    n = sum(padded(g) for g in groups)
    return blob + clawback(rct_type, n_out, n)


def pruned_estimate(version, rct_type, n_in, n_out, ring, size):
    if version < 2 or rct_type not in (BP_COMPACT, CLSAG, BP_PLUS) or n_in == 0:
        return "FAIL"
    p = padded(n_out)
    # one proof over all outputs, behind three one-byte counts (proofs, L, R)
    proofs = proof_bytes(rct_type, p) + 3
    if rct_type in (CLSAG, BP_PLUS):
        signature = KEY * ring + KEY + KEY  # s per member, c1, D
    else:
        signature = 2 * KEY * ring + KEY  # two scalars per member, cc
    inputs = n_in * (signature + KEY)  # and the pseudo-output
    try:
        return size + proofs + inputs + clawback(rct_type, n_out, p)
    except OverflowError:
        return "THROW"


def main():
    with open(sys.argv[1]) as shapes:
        for line in shapes:
            version, rct_type, n_in, n_out, ring, blob, size, groups = line.split()
            version, rct_type, n_in, n_out, ring, blob, size = map(
                int, (version, rct_type, n_in, n_out, ring, blob, size))
            groups = [] if groups == "-" else [int(g) for g in groups.split(",")]
            print(full_weight(version, rct_type, n_out, blob, groups),
                  pruned_estimate(version, rct_type, n_in, n_out, ring, size))


if __name__ == "__main__":
    main()
