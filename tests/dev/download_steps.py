#!/usr/bin/env python3
"""./dev's npm step with the real npm client against a loopback registry that stalls or cuts a
download off: the step ends by itself within its (shortened) time limit, says so in one last line,
exits non-zero and leaves nothing taken for finished; Ctrl+C stops ./dev at once; a later run
against a registry that answers installs the project again, and the run after that skips it."""
import argparse
import base64
import concurrent.futures
import hashlib
import io
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tarfile
import tempfile
import threading
import time

LIMIT = 6  # seconds per attempt, given to ./dev through VISTEL_DOWNLOAD_LIMIT
ATTEMPTS = 2
KILL_AFTER = 3  # ./dev's grace for a client that ignores SIGINT (a stalled npm does)
SLACK = 20  # room for npm's start on a busy machine
PACKAGE = "probe-dep"


def make_tarball():
    """A small npm package, big enough that half of it is a real part of a download."""
    files = {
        "package/package.json": json.dumps({"name": PACKAGE, "version": "1.0.0"}).encode(),
        "package/data.txt": base64.b64encode(os.urandom(48000)),
    }
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz") as tar:
        for name, data in files.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    return out.getvalue()


class Registry:
    """Loopback registry for the one package. mode: "serve" answers in full; "stall" accepts and
    never answers; "cut-close" and "cut-stall" answer the package's document in full but send only
    the headers and half of the tarball, then close the connection or go silent."""

    def __init__(self, mode, tarball):
        self.mode = mode
        self.tarball = tarball
        self.requests = 0
        self.cut = 0
        self.held = []
        self.server = socket.create_server(("127.0.0.1", 0))
        self.url = f"http://127.0.0.1:{self.server.getsockname()[1]}/"
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self.answer, args=(conn,), daemon=True).start()

    def answer(self, conn):
        request = b""
        while b"\r\n\r\n" not in request:
            chunk = conn.recv(4096)
            if not chunk:
                conn.close()
                return
            request += chunk
        self.requests += 1
        path = request.split(b" ")[1].decode()
        if self.mode == "stall":
            self.held.append(conn)
            return
        if path.endswith(".tgz"):
            body, kind = self.tarball, "application/octet-stream"
        else:
            body, kind = json.dumps(self.packument()).encode(), "application/json"
        head = f"HTTP/1.1 200 OK\r\nContent-Type: {kind}\r\nContent-Length: {len(body)}\r\n\r\n"
        if self.mode == "serve" or kind == "application/json":
            conn.sendall(head.encode() + body)
            conn.close()
            return
        conn.sendall(head.encode() + body[: len(body) // 2])
        self.cut += 1
        if self.mode == "cut-close":
            conn.close()
        else:
            self.held.append(conn)

    def packument(self):
        digest = base64.b64encode(hashlib.sha512(self.tarball).digest()).decode()
        version = {"name": PACKAGE, "version": "1.0.0",
                   "dist": {"tarball": f"{self.url}{PACKAGE}/-/{PACKAGE}-1.0.0.tgz",
                            "integrity": f"sha512-{digest}"}}
        return {"name": PACKAGE, "dist-tags": {"latest": "1.0.0"}, "versions": {"1.0.0": version}}

    def close(self):
        self.server.close()
        for conn in self.held:
            conn.close()


def make_tree(root, dev, tarball):
    """A tree holding ./dev and one npm project, probe/, that depends on the package."""
    os.makedirs(os.path.join(root, "probe"))
    shutil.copy(dev, os.path.join(root, "dev"))
    integrity = "sha512-" + base64.b64encode(hashlib.sha512(tarball).digest()).decode()
    manifest = {"name": "probe", "version": "1.0.0", "private": True,
                "dependencies": {PACKAGE: "1.0.0"}}
    lock = {"name": "probe", "version": "1.0.0", "lockfileVersion": 3, "requires": True,
            "packages": {"": {"name": "probe", "version": "1.0.0",
                              "dependencies": {PACKAGE: "1.0.0"}},
                         f"node_modules/{PACKAGE}": {"version": "1.0.0",
                                                     "integrity": integrity}}}
    for name, value in (("package.json", manifest), ("package-lock.json", lock)):
        with open(os.path.join(root, "probe", name), "w") as f:
            json.dump(value, f, indent=2)
    with open(os.path.join(root, "npmrc"), "w"):
        pass


def dev_env(root, registry):
    env = dict(os.environ)
    env.update(npm_config_registry=registry.url,
               npm_config_cache=os.path.join(root, "npm-cache"),
               npm_config_userconfig=os.path.join(root, "npmrc"),
               npm_config_update_notifier="false",
               VISTEL_DOWNLOAD_LIMIT=str(LIMIT), VISTEL_DOWNLOAD_ATTEMPTS=str(ATTEMPTS))
    return env


def start_dev(root, registry):
    return subprocess.Popen([os.path.join(root, "dev"), "deps", "npm"], env=dev_env(root, registry),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            start_new_session=True)


def leftovers(root):
    """Processes still working in the tree (npm and its children)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/cwd").startswith(root):
                found.append(pid)
        except OSError:
            pass
    return found


def installed(root):
    return os.path.isfile(os.path.join(root, "probe", "node_modules", PACKAGE, "package.json"))


def run_again(root, tarball, problems, case):
    """A run against a registry that answers installs the project again; the next one skips it."""
    registry = Registry("serve", tarball)
    try:
        for attempt, expect_install in ((1, True), (2, False)):
            dev = start_dev(root, registry)
            out, err = dev.communicate(timeout=120)
            ran = "npm ci in probe" in err
            if dev.returncode != 0 or ran != expect_install or not installed(root):
                problems.append(f"{case}: run {attempt} against an answering registry: status "
                                f"{dev.returncode}, npm ci {'ran' if ran else 'skipped'}, package "
                                f"{'installed' if installed(root) else 'missing'}\n{err}")
                return
    finally:
        registry.close()


def check_case(case, base, tarball):
    """One stalled or cut-off registry (or a Ctrl+C) in its ready tree; returns the problems found."""
    problems = []
    root = os.path.join(base, case)
    mode = "stall" if case == "interrupt" else case
    registry = Registry(mode, tarball)
    started = time.monotonic()
    dev = start_dev(root, registry)
    try:
        if case == "interrupt":
            # As a Ctrl+C at the terminal: SIGINT to ./dev's process group, once npm is waiting.
            until = time.monotonic() + 60
            while registry.requests == 0 and time.monotonic() < until:
                time.sleep(0.1)
            interrupted = time.monotonic()
            os.killpg(dev.pid, signal.SIGINT)
            out, err = dev.communicate(timeout=30)
            took = time.monotonic() - interrupted
            bound = KILL_AFTER + SLACK
            line = r"\[dev\] npm ci in probe: interrupted \(npm, registry {url}\); to try again: \./dev deps npm"
            status = 130
        else:
            out, err = dev.communicate(timeout=ATTEMPTS * LIMIT + 60)
            took = time.monotonic() - started
            bound = ATTEMPTS * (LIMIT + KILL_AFTER) + (ATTEMPTS - 1) + SLACK
            line = (r"\[dev\] npm ci in probe: (stalled \(not done within \d+ s\)|failed \(exit status \d+\)), "
                    rf"{ATTEMPTS} attempts \(npm, registry {{url}}\); to try again: \./dev deps npm")
            status = 1
    except subprocess.TimeoutExpired:
        os.killpg(dev.pid, signal.SIGKILL)
        registry.close()
        return [f"{case}: ./dev did not end by itself"]
    finally:
        registry.close()
    last = err.strip().splitlines()[-1] if err.strip() else ""
    if not re.fullmatch(line.format(url=re.escape(registry.url)), last):
        problems.append(f"{case}: last line is not the step's one-line report: {last!r}")
    if dev.returncode != status:
        problems.append(f"{case}: exit status {dev.returncode}, expected {status}")
    if took > bound:
        problems.append(f"{case}: took {took:.1f} s, more than {bound} s")
    if case == "stall" and f"attempt 1 of {ATTEMPTS}" not in err:
        problems.append(f"{case}: no second attempt")
    if case.startswith("cut") and registry.cut == 0:
        problems.append(f"{case}: npm never got half a tarball")
    time.sleep(0.5)
    if leftovers(root):
        problems.append(f"{case}: processes left running in the tree: {leftovers(root)}")
    if problems:
        problems[-1] += f"\n./dev's output:\n{err}"
        return problems
    run_again(root, tarball, problems, case)
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--dev", default=os.path.join(here, "..", "..", "dev"))
    args = parser.parse_args()
    tarball = make_tarball()
    cases = ("stall", "cut-close", "cut-stall", "interrupt")
    with tempfile.TemporaryDirectory(prefix="dev-download-steps-") as base:
        # Every copy of ./dev is written and closed before any case forks: a child forked while
        # another thread still holds a copy open for writing makes exec of that copy fail (ETXTBSY).
        for case in cases:
            make_tree(os.path.join(base, case), os.path.abspath(args.dev), tarball)
        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            results = pool.map(lambda c: (c, check_case(c, base, tarball)), cases)
            failed = False
            for case, problems in results:
                print(f"{case}: {'FAILED' if problems else 'ok'}")
                for problem in problems:
                    print(f"  {problem}")
                failed |= bool(problems)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
