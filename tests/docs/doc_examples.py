#!/usr/bin/env python3
"""Runs the examples of the integrator documents against the real programs.

A fenced block right after a line "<!-- example: vistel -->" is one vistel session: lines
starting "> " go to vistel's standard input, lines starting "< " must come back on its standard
output in that order. Events that are not expected are skipped (they may come at any time);
results must match. A text value "…" in an expected line matches any value.

A fenced block right after "<!-- example: updater -->" is one shell session in a fresh empty
folder with the build's programs on PATH: lines starting "$ " are run by bash (one shell for the
block, so folders and variables carry over), the other lines are their expected combined output.
"…" inside an expected line matches any text.

Usage: doc_examples.py --bin DIR --docs DIR [--only vistel|updater]
"""
import argparse
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

WILDCARD = "…"
LINE_TIMEOUT = 90  # seconds for one expected line on a loaded machine


def examples(path, kind):
    """Yields (first line number, lines) of each example block of the kind in the file."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    marker = f"<!-- example: {kind} -->"
    i = 0
    while i < len(lines):
        if lines[i].strip() == marker:
            j = i + 1
            while j < len(lines) and not lines[j].startswith("```"):
                j += 1
            start = j + 1
            end = start
            while end < len(lines) and not lines[end].startswith("```"):
                end += 1
            yield start + 1, lines[start:end]
            i = end
        i += 1


def matches(expected, actual):
    if expected == WILDCARD and not isinstance(actual, (dict, list)):
        return True
    if isinstance(expected, dict):
        return (isinstance(actual, dict) and expected.keys() == actual.keys()
                and all(matches(expected[k], actual[k]) for k in expected))
    if isinstance(expected, list):
        return (isinstance(actual, list) and len(expected) == len(actual)
                and all(matches(e, a) for e, a in zip(expected, actual)))
    return expected == actual and type(expected) is type(actual)


class VistelSession:
    def __init__(self, binary, data_dir):
        env = dict(os.environ)
        env["ORVANE_DATA_DIR"] = data_dir
        env.pop("ORVANE_WSRELAY_PORT", None)
        self.proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env, text=True,
                                     encoding="utf-8", start_new_session=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def send(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def expect(self, expected_text):
        expected = json.loads(expected_text)
        seen = []
        deadline = time.monotonic() + LINE_TIMEOUT
        while True:
            try:
                line = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                line = None
            if line is None:
                raise AssertionError(f"expected {expected_text}\n  got nothing more; skipped: {seen}")
            actual = json.loads(line)
            if matches(expected, actual):
                return
            # Events arrive whenever things happen; only an unexpected result is a mismatch.
            if actual.get("type") == "event":
                seen.append(line)
                continue
            raise AssertionError(f"expected {expected_text}\n  got      {line}")

    def close(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()


def run_vistel_block(binary, lines):
    data_dir = tempfile.mkdtemp(prefix="doc-vistel-")
    session = VistelSession(binary, data_dir)
    try:
        for line in lines:
            if line.startswith("> "):
                session.send(line[2:])
            elif line.startswith("< "):
                session.expect(line[2:])
            elif line.strip():
                raise AssertionError(f"line is neither '> ' nor '< ': {line}")
    finally:
        session.close()
        shutil.rmtree(data_dir, ignore_errors=True)


def pattern_of(expected):
    parts = [re.escape(p) for p in expected.split(WILDCARD)]
    return re.compile("^" + ".*?".join(parts) + "$")


def kill_processes_under(folder):
    """Ends every process whose program lies in folder (applications the examples started)."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{pid}/exe")
        except OSError:
            continue
        if exe.startswith(folder + "/"):
            try:
                os.kill(int(pid), signal.SIGKILL)
            except OSError:
                pass


def run_updater_block(bin_dir, lines):
    folder = os.path.realpath(tempfile.mkdtemp(prefix="doc-updater-"))
    env = dict(os.environ)
    env["PATH"] = bin_dir + os.pathsep + env.get("PATH", "")
    steps = []  # (command, expected output lines)
    for line in lines:
        if line.startswith("$ "):
            steps.append((line[2:], []))
        elif steps:
            steps[-1][1].append(line)
        elif line.strip():
            raise AssertionError(f"output before any command: {line}")
    try:
        for command, expected in steps:
            result = subprocess.run(["bash", "-c", command], cwd=folder, env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                    encoding="utf-8", timeout=600)
            actual = result.stdout.rstrip("\n").split("\n") if result.stdout.strip() else []
            wanted = list(expected)
            while wanted and not wanted[-1].strip():
                wanted.pop()
            ok = len(actual) == len(wanted) and all(
                pattern_of(w).match(a) for w, a in zip(wanted, actual))
            if not ok:
                raise AssertionError(
                    f"$ {command}\n  expected:\n    " + "\n    ".join(wanted) +
                    "\n  got (exit status " + str(result.returncode) + "):\n    " +
                    "\n    ".join(actual))
    finally:
        kill_processes_under(folder)
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--docs", required=True)
    parser.add_argument("--only", choices=["vistel", "updater"])
    args = parser.parse_args()
    bin_dir = os.path.realpath(args.bin)
    failures = 0
    count = 0
    jobs = [("vistel", "vistel.md"), ("updater", "updater.md")]
    for kind, name in jobs:
        if args.only and args.only != kind:
            continue
        path = os.path.join(args.docs, name)
        blocks = list(examples(path, kind))
        if not blocks:
            print(f"FAIL {name}: no example blocks marked '{kind}'")
            failures += 1
        for line_no, lines in blocks:
            count += 1
            try:
                if kind == "vistel":
                    run_vistel_block(os.path.join(bin_dir, "vistel"), lines)
                else:
                    run_updater_block(bin_dir, lines)
                print(f"ok   {name}:{line_no}")
            except Exception as e:  # report every block, not just the first failure
                failures += 1
                print(f"FAIL {name}:{line_no}\n  {e}")
    print(f"{count} examples, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
