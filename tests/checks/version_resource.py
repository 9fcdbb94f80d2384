"""Fails when a Windows program lacks its version resource or names another version.

Reads the resource back from the built file itself: the PE headers, the
resource directory in .rsrc, and the VS_VERSIONINFO block in it. Checks the
fixed part (FileVersion and ProductVersion X.Y.Z.0), the strings of the one
string table (the same two versions; OriginalFilename the program's own file
name and InternalName that name without ".exe", so that each program names
itself; FileDescription, ProductName, CompanyName and LegalCopyright present
and not empty, and a program built for tests, whose name says "testkey",
saying in its description that it accepts the test key) and that the
table's language is the one VarFileInfo names.

Also checks the application manifest: there is exactly one, and it declares
the UTF-8 active code page and nothing else. Any other element would change
how the system treats the program: an execution level turns off the
registry virtualisation that a standard user's writes under HKLM rely on; a
list of supported systems, a dependency or a DPI setting changes what the
system's calls and libraries do for it.

Prints one line per fault and exits with status 1 when there is any.

Usage: version_resource.py --version X.Y.Z PROGRAM...
"""

import argparse
import os
import re
import struct
import sys
import xml.etree.ElementTree as ElementTree

from testkit.pe import PeError, PeFile

RT_VERSION = 16
RT_MANIFEST = 24
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD
REQUIRED_STRINGS = ("FileDescription", "ProductName", "CompanyName", "LegalCopyright")
# The manifest's elements, each with the one it sits in, and the text of the
# code page: the whole of what it may declare.
ASSEMBLY = "{urn:schemas-microsoft-com:asm.v1}assembly"
APPLICATION = "{urn:schemas-microsoft-com:asm.v3}application"
WINDOWS_SETTINGS = "{urn:schemas-microsoft-com:asm.v3}windowsSettings"
ACTIVE_CODE_PAGE = "{http://schemas.microsoft.com/SMI/2019/WindowsSettings}activeCodePage"
MANIFEST_PARENTS = {APPLICATION: ASSEMBLY, WINDOWS_SETTINGS: APPLICATION,
                    ACTIVE_CODE_PAGE: WINDOWS_SETTINGS}


class Fault(Exception):
    """A version resource that cannot be read."""


def parse_block(data, offset=0):
    """One block of a VS_VERSIONINFO tree: (key, value bytes, is text, children)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    if length < 6 or end > len(data):
        raise Fault("version block at %d has a bad length %d" % (offset, length))
    key_end = offset + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
        if key_end >= end:
            raise Fault("version block key without an end")
    key = data[offset + 6:key_end].decode("utf-16-le")
    position = (key_end + 2 + 3) & ~3
    # A text value's length counts UTF-16 units, a binary one's bytes.
    value_size = value_length * 2 if value_type == 1 else value_length
    value = data[position:position + value_size]
    position = (position + value_size + 3) & ~3
    children = []
    while position < end:
        child, position = parse_block(data, position)
        children.append(child)
    return (key, value, value_type == 1, children), (end + 3) & ~3


def text(value):
    return value.decode("utf-16-le").rstrip("\0")


def manifest_faults(manifests):
    """The faults of the program's application manifests: one is expected,
    declaring the UTF-8 active code page and nothing else."""
    if len(manifests) != 1:
        return ["%d application manifests, expected 1" % len(manifests)]
    try:
        root = ElementTree.fromstring(manifests[0])
    except ElementTree.ParseError as error:
        return ["application manifest unreadable: %s" % error]
    if root.tag != ASSEMBLY or root.get("manifestVersion") != "1.0":
        return ["application manifest is %s, manifestVersion %s, not an assembly of 1.0"
                % (root.tag, root.get("manifestVersion"))]
    faults = []
    code_pages = []
    # An element out of place is named; what lies in it is not looked at.
    pending = [root]
    while pending:
        parent = pending.pop()
        for element in parent:
            if MANIFEST_PARENTS.get(element.tag) != parent.tag:
                faults.append("application manifest declares %s in %s"
                              % (element.tag, parent.tag))
                continue
            if element.tag == ACTIVE_CODE_PAGE:
                code_pages.append((element.text or "").strip())
            pending.append(element)
    if code_pages != ["UTF-8"]:
        faults.append("application manifest declares the active code pages %r, expected "
                      "['UTF-8']" % code_pages)
    return faults


def version_faults(program, expected):
    """The faults of one program's resources, as one-line texts."""
    try:
        with open(program, "rb") as file:
            pe = PeFile(file.read())
        blocks = pe.resources(RT_VERSION)
        manifests = pe.resources(RT_MANIFEST)
    except (OSError, Fault, PeError, struct.error) as error:
        return ["cannot read resources: %s" % error]

    faults = manifest_faults(manifests)
    if len(blocks) != 1:
        return faults + ["%d version resources, expected 1" % len(blocks)]
    try:
        (key, fixed, _, children), _ = parse_block(blocks[0])
    except (Fault, struct.error, UnicodeDecodeError) as error:
        return faults + ["version resource unreadable: %s" % error]
    if key != "VS_VERSION_INFO":
        faults.append("version resource key is %r, not VS_VERSION_INFO" % key)

    if len(fixed) < 52 or struct.unpack_from("<I", fixed)[0] != FIXED_FILE_INFO_SIGNATURE:
        faults.append("version resource has no fixed file information")
    else:
        file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIII", fixed, 8)
        for name, ms, ls in (("FileVersion", file_ms, file_ls),
                             ("ProductVersion", product_ms, product_ls)):
            actual = "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
            if actual != expected:
                faults.append("fixed %s is %s, expected %s" % (name, actual, expected))

    string_tables = [table for name, _, _, tables in children if name == "StringFileInfo"
                     for table in tables]
    translations = [value for name, _, _, variables in children if name == "VarFileInfo"
                    for key, value, _, _ in variables if key == "Translation"]
    if len(string_tables) != 1:
        return faults + ["%d string tables, expected 1" % len(string_tables)]
    language, _, _, strings = string_tables[0]
    values = {name: text(value) for name, value, _, _ in strings}
    for name in ("FileVersion", "ProductVersion"):
        if values.get(name) != expected:
            faults.append("string %s is %r, expected %r" % (name, values.get(name), expected))
    file_name = os.path.basename(program)
    names = {"OriginalFilename": file_name, "InternalName": os.path.splitext(file_name)[0]}
    for name, expected_name in names.items():
        if values.get(name) != expected_name:
            faults.append("string %s is %r, expected %r" % (name, values.get(name), expected_name))
    for name in REQUIRED_STRINGS:
        if not values.get(name):
            faults.append("string %s is missing or empty" % name)
    if "testkey" in file_name and "test key" not in values.get("FileDescription", ""):
        faults.append("string FileDescription %r does not say that it accepts the test key"
                      % values.get("FileDescription"))
    pairs = ["%04X%04X" % struct.unpack_from("<HH", value, i)
             for value in translations for i in range(0, len(value) - 3, 4)]
    if language.upper() not in pairs:
        faults.append("string table %s is not named under VarFileInfo (%s)"
                      % (language, ", ".join(pairs) or "none"))
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True, help="the project version, X.Y.Z")
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()
    if not re.fullmatch(r"\d+\.\d+\.\d+", args.version):
        parser.error("--version must be X.Y.Z, not %r" % args.version)
    expected = args.version + ".0"

    faults = 0
    for program in args.programs:
        found = version_faults(program, expected)
        for fault in found:
            print("%s: %s" % (program, fault))
        if not found:
            print("%s: version resource %s, manifest of the UTF-8 code page" % (program, expected))
        faults += len(found)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
