#!/usr/bin/python3
"""Independent checks of the transaction relay's random timings, from their
stated distributions. Reads "<kind> <value>" lines from the file named on the
command line, one draw each, and prints "<kind> ok <count>" or
"<kind> FAIL <reason>" per kind, in sorted order:

  epoch_dandelion <ns>   uniform over 600 s .. 630 s (nanosecond steps, ends included)
  epoch_noise <ns>       uniform over 300 s .. 330 s
  noise <ns>             uniform over 10 s .. 15 s
  fluff <0|1>            1 with probability 1/5
  poisson10 <k>          Poisson with mean 10
  poisson20 <k>          Poisson with mean 20

Uniform draws are binned in 20 equal bins and compared by a chi-square test;
Poisson draws against the exact probabilities (bins with an expected count
below 5 pooled); the fluff share by a binomial bound. Every test is set at a
false-alarm rate near 1e-6, so a sound generator passes on any seed.
"""
import math
import sys
from collections import defaultdict
from fractions import Fraction

NS = 10 ** 9
UNIFORM = {
    'epoch_dandelion': (600 * NS, 630 * NS),
    'epoch_noise': (300 * NS, 330 * NS),
    'noise': (10 * NS, 15 * NS),
}
POISSON = {'poisson10': 10, 'poisson20': 20}
Z = 4.9  # standard normal quantile for a one-sided rate of about 5e-7


def chi2_limit(dof):
    # Wilson-Hilferty: the chi-square quantile from the normal one.
    a = 2.0 / (9.0 * dof)
    return dof * (1.0 - a + Z * math.sqrt(a)) ** 3


def chi2(observed, expected):
    return sum((o - e) ** 2 / e for o, e in zip(observed, expected))


def check_uniform(values, low, high):
    bad = [v for v in values if v < low or v > high]
    if bad:
        return 'FAIL out of range: %d' % bad[0]
    bins = 20
    width = Fraction(high - low + 1, bins)
    counts = [0] * bins
    for v in values:
        counts[min(bins - 1, int(Fraction(v - low) / width))] += 1
    stat = chi2(counts, [len(values) / bins] * bins)
    if stat > chi2_limit(bins - 1):
        return 'FAIL chi-square %.1f over %.1f' % (stat, chi2_limit(bins - 1))
    return None


def poisson_pmf(mean, k):
    return math.exp(-mean + k * math.log(mean) - math.lgamma(k + 1))


def check_poisson(values, mean):
    if any(v < 0 for v in values):
        return 'FAIL negative count'
    n = len(values)
    top = max(values) + 1
    observed = [0] * (top + 1)
    for v in values:
        observed[v] += 1
    expected = [n * poisson_pmf(mean, k) for k in range(top)]
    expected.append(n - sum(expected))  # everything at or beyond `top`
    # Pool from both ends towards the middle until every bin expects 5.
    obs, exp = [], []
    o_acc = e_acc = 0.0
    for o, e in zip(observed, expected):
        o_acc += o
        e_acc += e
        if e_acc >= 5:
            obs.append(o_acc)
            exp.append(e_acc)
            o_acc = e_acc = 0.0
    if e_acc > 0 or o_acc > 0:
        obs[-1] += o_acc
        exp[-1] += e_acc
    stat = chi2(obs, exp)
    if stat > chi2_limit(len(obs) - 1):
        return 'FAIL chi-square %.1f over %.1f' % (stat, chi2_limit(len(obs) - 1))
    average = sum(values) / n
    if abs(average - mean) > Z * math.sqrt(mean / n):
        return 'FAIL mean %.4f' % average
    return None


def check_fluff(values):
    if any(v not in (0, 1) for v in values):
        return 'FAIL not a flag'
    n = len(values)
    share = sum(values)
    if abs(share - n / 5) > Z * math.sqrt(n * 0.2 * 0.8):
        return 'FAIL %d of %d fluff' % (share, n)
    return None


def main():
    draws = defaultdict(list)
    with open(sys.argv[1]) as lines:
        for line in lines:
            kind, value = line.split()
            draws[kind].append(int(value))
    for kind in sorted(draws):
        values = draws[kind]
        if kind in UNIFORM:
            fault = check_uniform(values, *UNIFORM[kind])
        elif kind in POISSON:
            fault = check_poisson(values, POISSON[kind])
        elif kind == 'fluff':
            fault = check_fluff(values)
        else:
            fault = 'FAIL unknown kind'
        print('%s %s' % (kind, fault if fault else 'ok %d' % len(values)))


main()
