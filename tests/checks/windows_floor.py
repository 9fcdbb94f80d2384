"""Fails when a Windows program's header misstates the oldest Windows it
loads on, or when it imports a KERNEL32 or ADVAPI32 function newer than that.

Windows refuses a program whose header names a newer version than its own,
with a message that says so. An import that the system lacks fails much
later and much worse: the loader stops at the first missing entry point,
with a message that names no cause. So the header's operating system and
subsystem versions must both be the floor, and every import must exist there.

Which Windows has a function is what the mingw-w64 headers know: they
declare each one only when _WIN32_WINNT is at least the version that brought
it. This compiles a file (windows.h, and ntsecapi.h for RtlGenRandom) that
takes the address of every KERNEL32 and ADVAPI32 import, with _WIN32_WINNT
set to the floor; each name the compiler finds undeclared is newer than the
floor, and is named. It compiles the same file once more for the Windows
before the floor: if every import fits that one too, the floor is higher
than the program needs, and that fails as well (with the names that need
the floor listed when it holds).

Usage: windows_floor.py --compiler CC --floor MAJOR.MINOR PROGRAM...
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

from testkit.pe import PeFile

CHECKED_DLLS = ("kernel32.dll", "advapi32.dll")
# The _WIN32_WINNT values of the mingw-w64 headers, oldest first: NT 4,
# 2000, XP, Server 2003 (and 64-bit XP), Vista, 7, 8, 8.1, 10.
VERSIONS = [0x0400, 0x0500, 0x0501, 0x0502, 0x0600, 0x0601, 0x0602, 0x0603, 0x0A00]


def version_text(value):
    return "%d.%d" % (value >> 8, value & 0xFF)


def undeclared(compiler, names, winnt):
    """The names among `names` that windows.h (with ntsecapi.h, which
    declares ADVAPI32's SystemFunction036, RtlGenRandom) does not declare
    when _WIN32_WINNT is `winnt`. Raises RuntimeError when the compiler
    fails for any other reason."""
    source = "#include <windows.h>\n#include <ntsecapi.h>\n\nvoid* const taken[] = {\n%s};\n" % (
        "".join("  (void*)&%s,\n" % name for name in names))
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "imports.c")
        with open(path, "w") as file:
            file.write(source)
        done = subprocess.run(
            [compiler, "-x", "c", "-fsyntax-only", "-fmax-errors=0",
             "-D_WIN32_WINNT=0x%04X" % winnt, path],
            capture_output=True, text=True, env=dict(os.environ, LC_ALL="C"))
    missing = set(re.findall(r"'(\w+)' undeclared", done.stderr))
    other = [line for line in done.stderr.splitlines()
             if ": error: " in line and " undeclared" not in line]
    if other or (done.returncode != 0 and not missing):
        raise RuntimeError("%s failed:\n%s" % (compiler, done.stderr.strip()))
    return [name for name in names if name in missing]


def floor_faults(compiler, floor, program):
    faults = []
    pe = PeFile.read(program)
    wanted = (floor >> 8, floor & 0xFF)
    for name, version in (("operating system", pe.os_version),
                          ("subsystem", pe.subsystem_version)):
        if version != wanted:
            faults.append("the header's %s version is %d.%d, not %s"
                          % (name, version[0], version[1], version_text(floor)))

    table = {dll.lower(): functions for dll, functions in pe.imports().items()}
    names = sorted({name for dll in CHECKED_DLLS for name in table.get(dll, [])})
    if not table.get("kernel32.dll"):
        return faults + ["no KERNEL32 imports: the import table could not be read"]
    try:
        newer = undeclared(compiler, names, floor)
        below = VERSIONS[VERSIONS.index(floor) - 1]
        need_floor = undeclared(compiler, names, below)
    except RuntimeError as error:
        return faults + [str(error)]
    for name in newer:
        faults.append("imports %s, which Windows %s lacks" % (name, version_text(floor)))
    if not need_floor:
        faults.append("every import is there in Windows %s: the floor %s is higher than "
                      "the program needs" % (version_text(below), version_text(floor)))
    elif not newer:
        print("%s: %d KERNEL32 and ADVAPI32 imports, all in Windows %s; Windows %s lacks %s"
              % (program, len(names), version_text(floor), version_text(below),
                 ", ".join(need_floor)))
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--compiler", required=True,
                        help="a mingw-w64 compiler of the programs' target")
    parser.add_argument("--floor", required=True, help="the oldest Windows, MAJOR.MINOR")
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()
    major, _, minor = args.floor.partition(".")
    floor = (int(major) << 8) | int(minor or 0)
    if floor not in VERSIONS[1:]:
        parser.error("--floor %s is no Windows version the headers know" % args.floor)

    faults = 0
    for program in args.programs:
        found = floor_faults(args.compiler, floor, program)
        for fault in found:
            print("%s: %s" % (program, fault))
        faults += len(found)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
