#!/usr/bin/env python3
"""Prints what a release check needs to know about a Windows executable, one fact a line:

    machine amd64
    subsystem gui
    stripped yes
    signed yes
    import KERNEL32.dll            (one line per imported DLL)
    resource 3                     (one line per resource type: 3 icon, 14 icon group,
                                    16 version block, 24 manifest)
    version-text FileVersion 1.0.0.0   (each text of the version block)

    pe_info.py file.exe
"""
import struct
import sys


def main():
    data = open(sys.argv[1], "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe : pe + 4] != b"PE\0\0":
        sys.exit("not a PE file")
    machine, sections, _, symbols_at, symbols, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    if magic != 0x20B:
        sys.exit("not a PE32+ file")
    subsystem = struct.unpack_from("<H", data, optional + 68)[0]
    directories = optional + 112
    table = optional + optional_size
    spans = []
    for i in range(sections):
        _, size, address, raw_size, raw_at = struct.unpack_from("<8sIIII", data, table + 40 * i)
        spans.append((address, max(size, raw_size), raw_at))

    def at(rva):
        for address, size, raw_at in spans:
            if address <= rva < address + size:
                return raw_at + rva - address
        raise ValueError("address %#x outside every section" % rva)

    def directory(index):
        return struct.unpack_from("<II", data, directories + 8 * index)

    def text_at(offset):
        return data[offset : data.index(b"\0", offset)].decode("ascii")

    print("machine", {0x8664: "amd64", 0x14C: "i386"}.get(machine, hex(machine)))
    print("subsystem", {2: "gui", 3: "console"}.get(subsystem, str(subsystem)))
    print("stripped", "yes" if symbols_at == 0 and symbols == 0 else "no")
    print("signed", "yes" if directory(4)[1] > 0 else "no")

    imports, _ = directory(1)
    if imports:
        offset = at(imports)
        while True:
            name = struct.unpack_from("<IIIII", data, offset)[3]
            if name == 0:
                break
            print("import", text_at(at(name)))
            offset += 20

    resources, _ = directory(2)
    if resources:
        root = at(resources)
        named, numbered = struct.unpack_from("<HH", data, root + 12)
        for i in range(named + numbered):
            kind, _ = struct.unpack_from("<II", data, root + 16 + 8 * i)
            if not kind & 0x80000000:
                print("resource", kind)
        block = resource_data(data, root, at, 16)
        if block:
            for key, value in version_strings(block):
                print("version-text", key, value)


def resource_data(data, root, at, kind):
    """The bytes of the first resource of the given type, or None."""

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", data, directory + 12)
        return [struct.unpack_from("<II", data, directory + 16 + 8 * i) for i in range(named + numbered)]

    for name, target in entries(root):
        if name != kind:
            continue
        while target & 0x80000000:  # a subdirectory: take its first entry
            target = entries(root + (target & 0x7FFFFFFF))[0][1]
        rva, size = struct.unpack_from("<II", data, root + target)
        return data[at(rva) : at(rva) + size]
    return None


def version_strings(block):
    """(key, text) of every string of a version block's StringFileInfo."""
    found = []

    def walk(offset, end):
        while offset + 6 <= end:
            length, value_length, kind = struct.unpack_from("<HHH", block, offset)
            if length == 0:
                break
            key_end = offset + 6
            while block[key_end : key_end + 2] != b"\0\0":
                key_end += 2
            key = block[offset + 6 : key_end].decode("utf-16-le")
            value_at = (key_end + 2 + 3) & ~3
            table = len(key) == 8 and all(c in "0123456789abcdefABCDEF" for c in key)
            if kind == 1 and value_length and not table:
                text = block[value_at : value_at + 2 * value_length].decode("utf-16-le").rstrip("\0")
                found.append((key, text))
            children = (value_at + (2 * value_length if kind == 1 else value_length) + 3) & ~3
            if key in ("VS_VERSION_INFO", "StringFileInfo") or table:
                walk(children, offset + length)
            offset = (offset + length + 3) & ~3

    walk(0, len(block))
    return found

if __name__ == "__main__":
    main()
