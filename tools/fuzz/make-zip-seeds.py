#!/usr/bin/env python3
"""Writes small package zips for the extraction fuzzer: ordinary, hostile and odd ones."""
import io
import os
import stat
import sys
import zipfile


def write(path, entries):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data, mode in entries:
            info = zipfile.ZipInfo(name)
            info.external_attr = mode << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)


def main(out):
    os.makedirs(out, exist_ok=True)
    regular = stat.S_IFREG | 0o644
    folder = stat.S_IFDIR | 0o755
    link = stat.S_IFLNK | 0o777
    write(f"{out}/plain.zip", [("update-manifest.json", b'{"exe":"zembrick.exe"}', regular),
                                ("bin/", b"", folder), ("bin/app", b"x" * 100, regular),
                                ("keep/data.txt", b"keep", regular), ("data.db", b"db", regular)])
    write(f"{out}/climb.zip", [("../../../escape.txt", b"no", regular), ("ok.txt", b"ok", regular)])
    write(f"{out}/absolute.zip", [("/tmp/absolute.txt", b"no", regular)])
    write(f"{out}/backslash.zip", [("..\\..\\win.txt", b"no", regular), ("a\\b.txt", b"b", regular)])
    write(f"{out}/duplicate.zip", [("a.txt", b"1", regular), ("./a.txt", b"2", regular)])
    write(f"{out}/symlink.zip", [("link", b"../../..", link), ("link/inside.txt", b"no", regular)])
    write(f"{out}/dotdir.zip", [("./", b"", folder), ("x/../y.txt", b"y", regular)])


if __name__ == "__main__":
    main(sys.argv[1])
