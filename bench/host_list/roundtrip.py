#!/usr/bin/env python3
"""Times command round trips over a child's standard input and output.

Writes one JSON command line at a time and waits for the line that answers it before the next.
With --echo the child is a line echo (cat) and the answer is the command line itself; otherwise
the answer is the "result" line carrying the command's id (event lines on the way are skipped).
Prints the median, p99 and count in microseconds as one JSON object.
"""
import argparse
import json
import statistics
import subprocess
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=10000)
    parser.add_argument("--warmup", type=int, default=200)
    parser.add_argument("--cmd", default="list")
    parser.add_argument("--echo", action="store_true", help="the child echoes each line")
    parser.add_argument("--ready", action="store_true", help="wait for a ready line first")
    parser.add_argument("program", nargs="+")
    args = parser.parse_args()

    child = subprocess.Popen(args.program, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             bufsize=-1)
    out = child.stdout
    stdin = child.stdin

    def write(data):
        stdin.write(data)
        stdin.flush()

    if args.ready:
        line = out.readline()
        if json.loads(line).get("type") != "ready":
            sys.exit(f"expected a ready line, got {line!r}")

    samples = []
    for i in range(args.warmup + args.count):
        ident = str(i)
        command = json.dumps({"cmd": args.cmd, "id": ident}, separators=(",", ":")).encode() + b"\n"
        start = time.perf_counter_ns()
        write(command)
        while True:
            line = out.readline()
            if not line:
                sys.exit(f"the child ended before answering command {ident}")
            if args.echo:
                if line != command:
                    sys.exit(f"echo changed the line: {line!r}")
                break
            message = json.loads(line)
            if message.get("type") == "result" and message.get("id") == ident:
                if not message.get("ok"):
                    sys.exit(f"command failed: {line!r}")
                break
        elapsed = time.perf_counter_ns() - start
        if i >= args.warmup:
            samples.append(elapsed / 1000.0)

    child.stdin.close()
    child.wait(timeout=10)
    samples.sort()
    p99 = samples[min(len(samples) - 1, int(0.99 * len(samples)))]
    print(json.dumps({"median_us": statistics.median(samples), "p99_us": p99,
                      "count": len(samples)}))


if __name__ == "__main__":
    main()
