#!/usr/bin/env python3
"""Memory of vistel and all its processes with a pool of placeholders and two device windows.

Starts vistel (its environment picks how web processes are made), preloads the pool, shows two
device windows at 720x1280, waits until every page has been served and the processes settle,
then sums the proportional set size (PSS: shared pages split between their users) of vistel
and every descendant. Prints one JSON object in megabytes.
"""
import argparse
import json
import os
import subprocess
import sys
import time


def children(pid):
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            stat = open(f"/proc/{name}/stat").read()
        except OSError:
            continue
        if int(stat[stat.rfind(")") + 2:].split()[1]) == pid:
            found.append(int(name))
    return found


def tree(pid):
    out = [pid]
    for child in children(pid):
        out.extend(tree(child))
    return out


def pss_kb(pid):
    try:
        for line in open(f"/proc/{pid}/smaps_rollup"):
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pool", type=int, default=10)
    parser.add_argument("--settle", type=float, default=5.0)
    parser.add_argument("--log")
    parser.add_argument("program")
    args = parser.parse_args()

    child = subprocess.Popen([args.program], stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def send(command):
        child.stdin.write(json.dumps(command).encode() + b"\n")
        child.stdin.flush()

    def result_of(ident):
        while True:
            line = child.stdout.readline()
            if not line:
                sys.exit("vistel ended early")
            m = json.loads(line)
            if m.get("type") == "result" and m.get("id") == ident:
                return m

    child.stdout.readline()  # ready
    send({"cmd": "preload", "id": "p", "count": args.pool})
    result_of("p")
    for i in (1, 2):
        send({"cmd": "show", "id": f"s{i}", "window_id": f"w{i}", "lease_id": f"l{i}",
              "placeholder": f"__idle_{i}__", "serial": f"dev{i}",
              "rect": {"x": (i - 1) * 730, "y": 0, "w": 720, "h": 1280}})
        result_of(f"s{i}")
    # Every placeholder page served, then a quiet moment.
    deadline = time.time() + 120
    while time.time() < deadline:
        text = open(args.log, errors="replace").read() if args.log and os.path.exists(args.log) else ""
        if text.count("ServeWindow 返回(placeholder)") >= args.pool:
            break
        time.sleep(0.5)
    time.sleep(args.settle)
    pids = tree(child.pid)
    total_kb = sum(pss_kb(p) for p in pids)
    print(json.dumps({"own_pss_mb": pss_kb(child.pid) / 1024.0}), file=sys.stderr)
    child.stdin.close()
    child.wait(timeout=20)
    print(json.dumps({"pss_mb": total_kb / 1024.0, "processes": len(pids)}))


if __name__ == "__main__":
    main()
