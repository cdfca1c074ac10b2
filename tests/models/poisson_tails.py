#!/usr/bin/env python3
"""Poisson tail probabilities in exact decimal arithmetic, for the node's
block-rate check: for each mean given, and each count k from 0 to three times
the mean plus 2, prints "mean k p" where p sums the probabilities of 0..k when
k <= mean, of k..3*mean when mean < k <= 3*mean, and is 0 beyond."""
import sys
from decimal import Decimal, getcontext

getcontext().prec = 60


def pmf(mean, k):
    m = Decimal(mean)
    fact = 1
    for i in range(2, k + 1):
        fact *= i
    return m ** k / (Decimal(fact) * m.exp())


for arg in sys.argv[1:]:
    mean = int(arg)
    for k in range(0, 3 * mean + 3):
        if k <= mean:
            p = sum(pmf(mean, j) for j in range(0, k + 1))
        elif k <= 3 * mean:
            p = sum(pmf(mean, j) for j in range(k, 3 * mean + 1))
        else:
            p = Decimal(0)
        print(mean, k, format(p, ".20e"))
