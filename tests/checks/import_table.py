"""Fails when a Windows program imports at load time anything but ADVAPI32,
KERNEL32 and msvcrt.

prefgen.exe runs on the launch path of every game start, and each library
in its import table is mapped and initialised before its first line runs.
The C++ runtime, libgcc, the thread library and libcrypto (built without
socket code) are linked in; the windowing and drawing libraries, the OpenGL
driver and the control cache service are loaded at run time, on the paths
that use them. So the import table names the registry's library, the
kernel's and the C runtime, and nothing else.

Usage: import_table.py PROGRAM...
"""

import argparse
import sys

from testkit.pe import PeFile

# The only libraries a program may import at load time, in lower case.
LOAD_TIME_DLLS = {"advapi32.dll", "kernel32.dll", "msvcrt.dll"}
# Libraries the programs use, but only through LoadLibraryA, on the paths
# that need them.
RUN_TIME_ONLY = {"gdi32.dll", "occache.dll", "opengl32.dll", "user32.dll"}


def imports(program):
    """{DLL name: [function names]} of the program's load-time imports."""
    return PeFile.read(program).imports()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()

    faults = 0
    for program in args.programs:
        dlls = list(imports(program))
        print("%s imports %s" % (program, ", ".join(dlls) or "nothing"))
        if not any(dll.lower() == "kernel32.dll" for dll in dlls):
            # Every Windows program imports it: the table was not read.
            print("  no KERNEL32.dll: the import table could not be read")
            faults += 1
        for dll in dlls:
            name = dll.lower()
            if name in LOAD_TIME_DLLS:
                continue
            if name in RUN_TIME_ONLY:
                print("  %s is imported at load time, but must only be loaded at run time" % dll)
            else:
                print("  %s is imported at load time; only ADVAPI32, KERNEL32 and msvcrt may be"
                      % dll)
            faults += 1
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
