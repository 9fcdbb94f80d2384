"""A reader of Windows programs and libraries (the PE format): the headers
the checks look at, the sections, the import table and the resources.
In-house, not a package: the checks read a few fields and need python3 alone.

    pe = PeFile.read("prefgen.exe")
    pe.pointer_bits, pe.time_stamp, pe.os_version, pe.dll_characteristics
    pe.relocation_size()    bytes of the base relocation table
    pe.imports()            {dll name: [function names]}
    pe.resources(16)        [bytes of each version resource]
    without_manifest(data)  the program as a system that finds no manifest sees it

Raises PeError for what is not such a file, or what lies outside it."""

import struct
from collections import namedtuple

Section = namedtuple("Section", "name rva virtual_size raw_offset raw_size")

# DllCharacteristics flags, by the names the checks use.
DLL_CHARACTERISTICS = {
    "HIGH_ENTROPY_VA": 0x0020,
    "DYNAMIC_BASE": 0x0040,
    "NX_COMPAT": 0x0100,
    "TERMINAL_SERVICE_AWARE": 0x8000,
}
MACHINE_BITS = {0x14C: 32, 0x8664: 64}
# Data directory indexes.
IMPORT_DIRECTORY = 1
RESOURCE_DIRECTORY = 2
RELOCATION_DIRECTORY = 5
# Resource types.
RT_MANIFEST = 24
# A numbered type above every standard one, which no loader reads.
UNREAD_RESOURCE_TYPE = 0x7FFF
# The file header's flag for a program whose relocations were removed.
RELOCS_STRIPPED = 0x0001


class PeError(Exception):
    """Not a PE file, or a part of it that lies outside the file."""


class PeFile:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ" or len(data) < 0x40:
            raise PeError("not a Windows program (no MZ header)")
        pe = self._u32(0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise PeError("not a Windows program (no PE signature)")
        (self.machine, section_count, self.time_stamp, self.symbol_table_pointer,
         self.symbol_count, optional_size, self.characteristics) = self._unpack(
            "<HHIIIHH", pe + 4)
        optional = pe + 24
        self.magic = self._u16(optional)
        if self.magic not in (0x10B, 0x20B):
            raise PeError("unknown optional header (magic 0x%x)" % self.magic)
        self.pointer_bits = 32 if self.magic == 0x10B else 64
        self.os_version = self._unpack("<HH", optional + 40)
        self.subsystem_version = self._unpack("<HH", optional + 48)
        self.checksum_offset = optional + 64
        self.dll_characteristics = self._u16(optional + 70)
        directories = optional + (96 if self.magic == 0x10B else 112)
        count = self._u32(directories - 4)
        self.directories = [self._unpack("<II", directories + 8 * i) for i in range(count)]
        table = optional + optional_size
        self.sections = []
        for i in range(section_count):
            raw_name, virtual_size, rva, raw_size, raw_offset = self._unpack(
                "<8sIIII", table + 40 * i)
            self.sections.append(Section(self._section_name(raw_name), rva, virtual_size,
                                         raw_offset, raw_size))

    @classmethod
    def read(cls, path):
        with open(path, "rb") as file:
            return cls(file.read())

    def _unpack(self, layout, offset):
        try:
            return struct.unpack_from(layout, self.data, offset)
        except struct.error:
            raise PeError("%d bytes at offset %d lie outside the file"
                          % (struct.calcsize(layout), offset)) from None

    def _u16(self, offset):
        return self._unpack("<H", offset)[0]

    def _u32(self, offset):
        return self._unpack("<I", offset)[0]

    def _section_name(self, raw):
        name = raw.rstrip(b"\0").decode("latin-1")
        # A longer name lies in the string table after the COFF symbols.
        if name.startswith("/") and name[1:].isdigit() and self.symbol_table_pointer:
            start = self.symbol_table_pointer + 18 * self.symbol_count + int(name[1:])
            end = self.data.find(b"\0", start)
            if end > start:
                return self.data[start:end].decode("latin-1")
        return name

    def offset(self, rva, size=1):
        """The file offset of `size` bytes at `rva`."""
        for section in self.sections:
            length = min(max(section.virtual_size, section.raw_size), section.raw_size)
            if section.rva <= rva and rva + size <= section.rva + length:
                return section.raw_offset + rva - section.rva
        raise PeError("%d bytes at RVA 0x%x lie outside the file" % (size, rva))

    def _text(self, rva):
        start = self.offset(rva)
        end = self.data.find(b"\0", start)
        if end < 0:
            raise PeError("text at RVA 0x%x has no end" % rva)
        return self.data[start:end].decode("latin-1")

    def _directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def relocation_size(self):
        """The size of the base relocation table: 0 when the program cannot
        be loaded anywhere but at its preferred address."""
        if self.characteristics & RELOCS_STRIPPED:
            return 0
        return self._directory(RELOCATION_DIRECTORY)[1]

    def imports(self):
        """{DLL name: [function names]} of the load-time import table, in
        the table's order; functions imported by ordinal only are left out."""
        rva, _ = self._directory(IMPORT_DIRECTORY)
        table = {}
        while rva:
            lookup, _, _, name, thunks = self._unpack("<IIIII", self.offset(rva, 20))
            if not name:
                break
            functions = table.setdefault(self._text(name), [])
            entry = lookup or thunks
            size, ordinal_flag = (4, 1 << 31) if self.pointer_bits == 32 else (8, 1 << 63)
            while True:
                (value,) = self._unpack("<I" if size == 4 else "<Q", self.offset(entry, size))
                if not value:
                    break
                if not value & ordinal_flag:
                    functions.append(self._text((value & 0x7FFFFFFF) + 2))
                entry += size
            rva += 20
        return table

    def _resource_types(self):
        """The resource directory's offset and its top-level entries:
        [(offset of the entry, type, target)]; (None, []) with no resources."""
        resource_rva, _ = self._directory(RESOURCE_DIRECTORY)
        if not resource_rva:
            return None, []
        root = self.offset(resource_rva, 16)
        return root, list(self._resource_entries(root))

    def _resource_entries(self, directory):
        named, numbered = self._unpack("<HH", directory + 12)
        for i in range(named + numbered):
            yield (directory + 16 + 8 * i, *self._unpack("<II", directory + 16 + 8 * i))

    def resources(self, type_id):
        """The data of every resource of numeric type `type_id`."""
        root, types = self._resource_types()
        found = []

        def entries(directory):
            for _, name, target in self._resource_entries(directory):
                yield name, target

        def leaves(target, depth):
            if depth > 3:
                raise PeError("resource directory nested too deep")
            if target & 0x80000000:
                for _, child in entries(root + (target & 0x7FFFFFFF)):
                    yield from leaves(child, depth + 1)
            else:
                rva, size = self._unpack("<II", root + target)
                start = self.offset(rva, size)
                yield self.data[start:start + size]

        for _, name, target in types:
            if not name & 0x80000000 and name == type_id:
                found.extend(leaves(target, 1))
        return found


def without_manifest(data):
    """The bytes of a program whose application manifest the loader no
    longer finds, as a system that reads none sees the program: its resource
    type renumbered to one no loader reads, every other byte as it was. The
    numbered types stay in increasing order, as the loader's search needs, so
    the manifest's must be the last."""
    pe = PeFile(data)
    _, types = pe._resource_types()
    numbered = [(offset, name) for offset, name, _ in types if not name & 0x80000000]
    if not numbered or numbered[-1][1] != RT_MANIFEST:
        raise PeError("no manifest among the last of the resource types")
    offset = numbered[-1][0]
    return data[:offset] + struct.pack("<I", UNREAD_RESOURCE_TYPE) + data[offset + 4:]


def pointer_bits(path):
    """32 or 64: the pointer size of a Windows program or library."""
    pe = PeFile.read(path)
    bits = MACHINE_BITS.get(pe.machine)
    if bits is None:
        raise PeError("%s is not an x86 Windows program" % path)
    return bits
