#!/usr/bin/python3
"""Reference texts of durations for the console's timespan formatting.

Each argument is a number of seconds; one line is printed per argument. The
scaled value is computed in single precision, as the node does: the seconds
and the unit's reciprocal are rounded to IEEE binary32, their product (exact in
binary64, since 24 + 24 bits fit in 53) is rounded to binary32 again, and the
month and year bounds are compared with the rounded seconds.
"""
import struct
import sys


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def timespan(s):
    if s < 60:
        return "%d seconds" % s
    fs = f32(float(s))

    def scaled(unit, word):
        return "%.1f %s" % (f32(fs * f32(1.0 / unit)), word)

    if s < 3600:
        return scaled(60, "minutes")
    if s < 86400:
        return scaled(3600, "hours")
    if s <= 2635199:  # under 30.5 days
        return scaled(86400, "days")
    if fs < 31557600.0:  # 365.25 days
        return scaled(2635200, "months")
    if fs < 3155760128.0:  # 100 years of 365.25 days, as the nearest binary32
        return scaled(31557600, "years")
    return "a long time"


if __name__ == "__main__":
    for arg in sys.argv[1:]:
        print(timespan(int(arg)))
