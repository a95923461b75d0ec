#!/usr/bin/env python3
"""Times "show" of a pooled placeholder: from writing the command to reading its window_ready.

Starts vistel, preloads one placeholder, then runs show/hide cycles on it; between cycles it
times "list" round trips in the same process as the reference, and each "hide" to its result
(the page blanks its picture before the window goes). Prints one JSON object with the
medians and p99s in milliseconds.
"""
import argparse
import json
import statistics
import subprocess
import sys
import time


def percentile(samples, p):
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cycles", type=int, default=100)
    parser.add_argument("--warmup", type=int, default=5)
    parser.add_argument("program")
    args = parser.parse_args()

    child = subprocess.Popen([args.program], stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def send(command):
        child.stdin.write(json.dumps(command, separators=(",", ":")).encode() + b"\n")
        child.stdin.flush()

    def wait_for(accept, what):
        while True:
            line = child.stdout.readline()
            if not line:
                sys.exit(f"vistel ended while waiting for {what}")
            message = json.loads(line)
            if accept(message):
                return message

    def result_of(ident):
        message = wait_for(lambda m: m.get("type") == "result" and m.get("id") == ident, ident)
        if not message.get("ok"):
            sys.exit(f"command {ident} failed: {message}")

    wait_for(lambda m: m.get("type") == "ready", "ready")
    send({"cmd": "preload", "id": "p", "count": 1})
    result_of("p")

    show_ms, list_ms, hide_ms = [], [], []
    for i in range(args.warmup + args.cycles):
        window = f"w{i}"
        start = time.perf_counter_ns()
        send({"cmd": "show", "id": f"s{i}", "window_id": window, "lease_id": f"l{i}",
              "placeholder": "__idle_1__", "serial": f"d{i}",
              "rect": {"x": 100, "y": 100, "w": 720, "h": 1280}})
        wait_for(lambda m: m.get("event") == "window_ready" and m.get("window_id") == window,
                 "window_ready")
        shown = (time.perf_counter_ns() - start) / 1e6
        result_of(f"s{i}")
        start = time.perf_counter_ns()
        send({"cmd": "list", "id": f"l{i}"})
        result_of(f"l{i}")
        listed = (time.perf_counter_ns() - start) / 1e6
        start = time.perf_counter_ns()
        send({"cmd": "hide", "id": f"h{i}", "window_id": window, "lease_id": f"l{i}"})
        result_of(f"h{i}")
        hidden = (time.perf_counter_ns() - start) / 1e6
        if i >= args.warmup:
            show_ms.append(shown)
            list_ms.append(listed)
            hide_ms.append(hidden)

    child.stdin.close()
    child.wait(timeout=10)
    print(json.dumps({
        "show_median_ms": statistics.median(show_ms), "show_p99_ms": percentile(show_ms, 99),
        "list_median_ms": statistics.median(list_ms), "list_p99_ms": percentile(list_ms, 99),
        "hide_median_ms": statistics.median(hide_ms), "hide_p99_ms": percentile(hide_ms, 99),
        "cycles": len(show_ms)}))


if __name__ == "__main__":
    main()
