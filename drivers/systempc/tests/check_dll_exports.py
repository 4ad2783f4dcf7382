#!/usr/bin/env python3
"""Checks the export table of drv_systempc_ansi.dll, read straight from the
PE file: a 32-bit x86 DLL whose exported names are exactly the driver
family (plain, std and c names of every operation) without the plain "sb",
all undecorated (no "@N" suffix, no leading underscore)."""
import struct
import sys

OPS = ("ea eb sa sb rsa rsb nea neb nsa nsb ead sad rsad nead nsad "
       "eadouble ebdouble neadouble nebdouble nsadouble nsbdouble "
       "rsadouble rsbdouble sadouble sbdouble titre detail calibration").split()


def expected_names():
    names = {pre + op for op in OPS for pre in ("", "std", "c")}
    names.discard("sb")
    return names


def exported_names(data):
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    machine, nsections = struct.unpack_from("<HH", data, pe + 4)
    opt_size, characteristics = struct.unpack_from("<HH", data, pe + 20)
    if machine != 0x14C:
        raise ValueError("machine 0x%x is not 32-bit x86" % machine)
    if not characteristics & 0x2000:
        raise ValueError("not a DLL")
    opt = pe + 24
    (magic,) = struct.unpack_from("<H", data, opt)
    if magic != 0x10B:
        raise ValueError("not a PE32 optional header")
    export_rva, _ = struct.unpack_from("<II", data, opt + 96)
    sections = []
    for i in range(nsections):
        s = opt + opt_size + 40 * i
        vsize, vaddr, rawsize, rawptr = struct.unpack_from("<IIII", data, s + 8)
        sections.append((vaddr, max(vsize, rawsize), rawptr))

    def offset(rva):
        for vaddr, size, rawptr in sections:
            if vaddr <= rva < vaddr + size:
                return rva - vaddr + rawptr
        raise ValueError("RVA 0x%x outside every section" % rva)

    if export_rva == 0:
        return []
    exp = offset(export_rva)
    nnames, _, names_rva = struct.unpack_from("<III", data, exp + 24)
    names = []
    for i in range(nnames):
        (name_rva,) = struct.unpack_from("<I", data, offset(names_rva) + 4 * i)
        start = offset(name_rva)
        names.append(data[start:data.index(b"\0", start)].decode("ascii"))
    return names


def main():
    with open(sys.argv[1], "rb") as f:
        names = exported_names(f.read())
    want = expected_names()
    problems = []
    if len(names) != len(set(names)):
        problems.append("names exported twice")
    decorated = [n for n in names if "@" in n or n.startswith("_")]
    if decorated:
        problems.append("decorated: " + " ".join(sorted(decorated)))
    missing = want - set(names)
    extra = set(names) - want
    if missing:
        problems.append("missing: " + " ".join(sorted(missing)))
    if extra:
        problems.append("unexpected: " + " ".join(sorted(extra)))
    if problems:
        print("\n".join(problems))
        return 1
    print("%d names, all expected, none decorated" % len(names))
    return 0


if __name__ == "__main__":
    sys.exit(main())
