#!/usr/bin/env python3
"""Reads `wrk --latency` output on stdin and prints "<requests/s> <p50 ms> <p99 ms>".

Fails when wrk saw non-2xx answers or socket errors, so a broken server never looks fast.
"""
import re
import sys

UNITS = {"us": 0.001, "ms": 1.0, "s": 1000.0, "m": 60000.0}


def millis(text):
    number, unit = re.fullmatch(r"([\d.]+)(us|ms|s|m)", text).groups()
    return float(number) * UNITS[unit]


def main():
    report = sys.stdin.read()
    for problem in ("Non-2xx or 3xx responses", "Socket errors"):
        if problem in report:
            sys.exit(f"wrk reported problems:\n{report}")
    rate = re.search(r"Requests/sec:\s+([\d.]+)", report)
    p50 = re.search(r"^\s+50%\s+(\S+)", report, re.M)
    p99 = re.search(r"^\s+99%\s+(\S+)", report, re.M)
    if not (rate and p50 and p99):
        sys.exit(f"cannot read wrk output:\n{report}")
    print(f"{float(rate.group(1)):.0f} {millis(p50.group(1)):.3f} {millis(p99.group(1)):.3f}")


if __name__ == "__main__":
    main()
