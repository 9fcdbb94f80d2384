"""Fails when a Windows program is shipped unstripped or unhardened.

Stripped: no COFF symbol table (the header's pointer to it and its count
are 0) and no debugging sections. The link map beside the program (the
build writes PROGRAM.map) is what a crash address is looked up in.

Hardened, from the PE header: DYNAMIC_BASE (loaded at a random address),
with the base relocations that let the loader move it; for a 64-bit
program HIGH_ENTROPY_VA (a random address anywhere in the 64-bit space,
above 4 GiB too); NX_COMPAT (no code runs from data pages) and
TERMINAL_SERVICE_AWARE.

Hardened, from the link map's cross-reference table, which names for each
symbol the file that defines it and every file that uses it: the stack
protector's __stack_chk_fail comes from libssp, linked in (so nothing more
is imported), and both our own objects and libcrypto call it; libcrypto
calls the fortified, size-checked memory functions (__memcpy_chk and the
like), which libssp defines too. And from the program's bytes: the message
of the C++ library's checks, which is there only when they were compiled in.

Prints one line per fault and exits with status 1 when there is any.

Usage: hardening.py PROGRAM...
"""

import argparse
import os
import re
import sys

from testkit.pe import DLL_CHARACTERISTICS, PeError, PeFile

REQUIRED_FLAGS = ("DYNAMIC_BASE", "NX_COMPAT", "TERMINAL_SERVICE_AWARE")
# What the C++ library prints when one of its checks fails.
ASSERTION_MESSAGE = b"Assertion '%s' failed"


def required_flags(pe):
    """The header flags a program of pe's size must carry: on 64-bit
    Windows a random address above 4 GiB too."""
    return REQUIRED_FLAGS + (("HIGH_ENTROPY_VA",) if pe.pointer_bits == 64 else ())


def cross_references(link_map):
    """{symbol: [defining file, using files...]} from a link map written with
    --cref."""
    table = {}
    symbol = None
    started = False
    for line in link_map.splitlines():
        if line.startswith("Cross Reference Table"):
            started = True
            continue
        if not started or not line.strip() or line.startswith("Symbol "):
            continue
        if line[0].isspace():
            if symbol is not None:
                table[symbol].append(line.strip())
            continue
        # A symbol and its defining file, or a long symbol alone on its line.
        parts = re.split(r"\s{2,}", line.strip(), maxsplit=1)
        symbol = parts[0]
        table[symbol] = parts[1:]
    return table


def is_own(path):
    return "CMakeFiles/" in path or "libprefgen_core.a(" in path


def is_libcrypto(path):
    return "libcrypto.a(" in path


def hardening_faults(program):
    faults = []
    pe = PeFile.read(program)
    data = pe.data
    if pe.symbol_table_pointer or pe.symbol_count:
        faults.append("has a symbol table of %d symbols" % pe.symbol_count)
    for section in pe.sections:
        if section.name.startswith((".debug", ".zdebug", ".stab")):
            faults.append("has a debugging section %s" % section.name)
    for flag in required_flags(pe):
        if not pe.dll_characteristics & DLL_CHARACTERISTICS[flag]:
            faults.append("the header lacks %s" % flag)
    if pe.relocation_size() == 0:
        faults.append("has no base relocations: it cannot be moved from its preferred address")
    if ASSERTION_MESSAGE not in data:
        faults.append("holds no check of the C++ library (_GLIBCXX_ASSERTIONS)")

    map_path = os.path.splitext(program)[0] + ".map"
    try:
        with open(map_path, errors="replace") as file:
            references = cross_references(file.read())
    except OSError as error:
        return faults + ["no link map: %s" % error]
    if not references:
        return faults + ["%s has no cross-reference table" % map_path]
    guard = [files for symbol, files in references.items()
             if symbol.lstrip("_") == "stack_chk_fail"]
    if not guard or "libssp.a(" not in guard[0][0]:
        faults.append("__stack_chk_fail does not come from libssp")
    else:
        users = guard[0][1:]
        if not any(map(is_own, users)):
            faults.append("none of our own code has the stack protector")
        if not any(map(is_libcrypto, users)):
            faults.append("none of libcrypto has the stack protector")
    fortified = [symbol for symbol, files in references.items()
                 if re.fullmatch(r"_*\w+_chk", symbol) and "stack" not in symbol
                 and files and "libssp.a(" in files[0] and any(map(is_libcrypto, files[1:]))]
    if not fortified:
        faults.append("libcrypto calls no fortified function (__memcpy_chk and the like)")
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()

    faults = 0
    for program in args.programs:
        try:
            found = hardening_faults(program)
        except (OSError, PeError) as error:
            found = ["cannot be read: %s" % error]
        for fault in found:
            print("%s: %s" % (program, fault))
        if not found:
            print("%s: stripped; %s; base relocations; stack protector, fortified calls and "
                  "C++ library checks" % (program, ", ".join(required_flags(PeFile.read(program)))))
        faults += len(found)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
