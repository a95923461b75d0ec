#!/usr/bin/env python3
"""Fails when the programs have a command, event, flag, exit code, message type or file that the
integrator documents do not name.

What the programs have is read from their sources (the dispatcher's commands, the events vistel
sends, the page's message types, exit codes, file names) and from `updater --help` (its flags).
A name counts as documented when it appears in `backticks` in the document; commands, events,
flags and exit codes must appear where their tables and headings list them.

Usage: doc_completeness.py --source DIR --bin DIR
"""
import argparse
import glob
import os
import re
import subprocess
import sys


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def sources(root, patterns):
    text = ""
    for pattern in patterns:
        for path in sorted(glob.glob(os.path.join(root, pattern), recursive=True)):
            if "node_modules" in path or "_test." in path or ".test." in path:
                continue
            text += read(path) + "\n"
    return text


def found(pattern, text):
    return sorted(set(re.findall(pattern, text)))


def at_least(count, names, what):
    """Guards the readers above: a source change that hides the names must not pass silently."""
    if len(names) < count:
        raise SystemExit(f"found only {names} as {what}: has the source changed shape?")
    return names


class Check:
    def __init__(self):
        self.missing = []

    def named(self, doc_name, doc, what, names, form="`{}`"):
        for name in names:
            if form.format(name) not in doc:
                self.missing.append(f"{doc_name}: {what} {name!r} is not documented")

    def rows(self, doc_name, doc, what, names, row="| `{}` |"):
        self.named(doc_name, doc, what, names, row)

    def inside_code(self, doc_name, doc, what, names):
        """Names that only need to appear within some `code span` (file names inside paths)."""
        spans = re.findall(r"`([^`\n]+)`", doc)
        for name in names:
            if not any(name in span for span in spans):
                self.missing.append(f"{doc_name}: {what} {name!r} is not documented")


def updater_flags(bin_dir):
    result = subprocess.run([os.path.join(bin_dir, "updater"), "--help"], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, timeout=60)
    flags = re.findall(r"^  -([A-Za-z0-9-]+)", result.stdout, re.M)
    if not flags:
        raise SystemExit("updater --help listed no flags:\n" + result.stdout)
    return flags


# Strings in the updater's sources that look like file names but name none on their own.
UPDATER_NOT_FILES = {".json", ".update-write-N", ".exe"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--bin", required=True)
    args = parser.parse_args()
    root = args.source
    docs = os.path.join(root, "docs")
    check = Check()

    # vistel: commands, events, error texts, environment, routes, files.
    vistel_doc = read(os.path.join(docs, "vistel.md"))
    dispatch = read(os.path.join(root, "vistel/host/dispatch.cpp"))
    vistel_src = sources(root, ["vistel/**/*.cpp", "vistel/**/*.h"])
    commands = at_least(10, found(r'\bc\.Cmd == "([a-z0-9_]+)"', dispatch) +
                        found(r'\bcommand\.Cmd == "([a-z0-9_]+)"', dispatch), "commands")
    check.named("vistel.md", vistel_doc, "command", commands, "### `{}`")
    check.rows("vistel.md", vistel_doc, "event",
               at_least(4, found(r'Send\w*Event\w*\(\s*"([a-z0-9_]+)"', vistel_src), "events"))
    check.inside_code("vistel.md", vistel_doc, "environment variable",
                      found(r'getEnv\("([A-Z0-9_]+)"\)', vistel_src) +
                      found(r'"((?:ORVANE|VISTEL)_[A-Z0-9_]+)"', vistel_src))
    check.named("vistel.md", vistel_doc, "route", found(r'req\.path == "([^"]+)"', vistel_src))
    check.inside_code("vistel.md", vistel_doc, "file",
                found(r'"([\w.-]+\.(?:json|log))"', vistel_src))
    window_ops = sources(root, ["vistel/host/dispatch.cpp", "vistel/windows/show_hide.cpp",
                                "vistel/windows/window_manager.cpp"])
    for text in found(r'base::fail\("([^"]+)"', window_ops):
        if text.strip() not in vistel_doc:
            check.missing.append(f"vistel.md: error text {text!r} is not documented")

    # The relay protocol: every type the page handles or sends, every binary tag.
    relay_doc = read(os.path.join(docs, "relay-protocol.md"))
    page = sources(root, ["vistel/page/src/**/*.js", "vistel/page/src/**/*.vue"])
    messages = read(os.path.join(root, "vistel/page/src/page/messages.js"))
    handled = found(r"(?m)^  ([a-z0-9_]+): \(", messages)
    features = re.search(r"FEATURE_TYPES = new Set\(\[([^\]]*)\]", messages)
    if features:
        handled += found(r"'([a-z0-9_]+)'", features.group(1))
    handled += found(r"msg\.type === '([a-z0-9_]+)'", messages)
    # What goes onto the relay socket: the two senders and direct sends of JSON text.
    at_least(20, handled, "handled message types")
    sent = found(r"(?:sendCtrl|sendRaw|send\(JSON\.stringify)\(\{\s*type: '([a-z0-9_]+)'", page)
    if len(sent) < 10:
        raise SystemExit(f"found only {sent} as messages the page sends: has the page changed?")
    check.named("relay-protocol.md", relay_doc, "message type", sorted(set(handled + sent)))
    tags = found(r"0x(a[0-9a-f])", messages)
    check.named("relay-protocol.md", relay_doc, "audio tag", [f"0x{t.upper()}" for t in tags])

    # updater: flags, launcher arguments, exit codes, files.
    updater_doc = read(os.path.join(docs, "updater.md"))
    updater_src = sources(root, ["updater/**/*.cpp", "updater/**/*.h"])
    check.rows("updater.md", updater_doc, "flag", updater_flags(args.bin), "| `--{}")
    check.inside_code("updater.md", updater_doc, "environment variable",
                      found(r'"((?:ORVANE|VISTEL)_[A-Z0-9_]+)=?"', updater_src))
    check.named("updater.md", updater_doc, "launcher argument",
                found(r'hasArgument\(args, "([^"]+)"\)', updater_src))
    for header in glob.glob(os.path.join(root, "updater/**/*exit_code*.h"), recursive=True):
        for code in found(r"=\s*(\d+)\s*[,}]", read(header)):
            if f"| {code} |" not in updater_doc:
                check.missing.append(f"updater.md: exit code {code} is not in a table")
    files = found(r'"(\.[A-Za-z][\w.-]*|[\w.*-]+\.(?:json|lock|log|sig|jsonl|pem|pub|key))"',
                  updater_src)
    check.inside_code("updater.md", updater_doc, "file",
                [f for f in files if f not in UPDATER_NOT_FILES])

    for line in check.missing:
        print(line)
    print(f"{len(check.missing)} missing")
    return 1 if check.missing else 0


if __name__ == "__main__":
    sys.exit(main())
