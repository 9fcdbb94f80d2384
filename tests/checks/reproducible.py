"""Fails when a Windows program carries traces of where or when it was built.

Two clean builds of one commit must give the same bytes. What breaks that
most often is cheap to see in a single build: a time stamp in the PE header
(the linker writes the time of the link unless told not to) and the build
machine's paths (the clone's or the build directory's, through __FILE__).
scripts/check-reproducible makes the full comparison of two builds.

Usage: reproducible.py --path DIR [--path DIR...] PROGRAM...
"""

import argparse
import re
import sys

from testkit.pe import PeError, PeFile


def header_time_stamp(data):
    """The COFF header's TimeDateStamp, or None when this is no PE file."""
    try:
        return PeFile(data).time_stamp
    except PeError:
        return None


def path_offsets(data, path):
    """Where PATH starts a path in DATA: not as the tail of a longer one."""
    needle = re.escape(path.rstrip("/").encode())
    # "/src" must not match inside "/usr/src/...", only where a path begins.
    pattern = re.compile(rb"(?<![A-Za-z0-9._/-])" + needle + rb"(?![A-Za-z0-9._-])")
    return [match.start() for match in pattern.finditer(data)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--path", action="append", required=True,
                        help="a directory of the build machine that must not appear")
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()

    faults = 0
    for program in args.programs:
        with open(program, "rb") as file:
            data = file.read()
        stamp = header_time_stamp(data)
        if stamp is None:
            print("%s: not a PE file" % program)
            faults += 1
            continue
        found = []
        if stamp != 0:
            found.append("the PE header's time stamp is %d, not 0" % stamp)
        for path in args.path:
            offsets = path_offsets(data, path)
            if offsets:
                found.append("holds %s %d times (first at offset %d)"
                             % (path, len(offsets), offsets[0]))
        for fault in found:
            print("%s: %s" % (program, fault))
        if not found:
            print("%s: time stamp 0, no build path" % program)
        faults += len(found)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
