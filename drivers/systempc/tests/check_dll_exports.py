#!/usr/bin/env python3
"""Checks drv_systempc_ansi.dll, read straight from the PE file: a 32-bit
x86 DLL whose exported names are exactly the driver family (plain, std and
c names of every operation) without the plain "sb", plus those of the five
block-capture operations and of the output at the trigger, all undecorated (no
"@N" suffix, no leading underscore), and which needs no library that a
plain Windows installation lacks (such as the compiler's C++ runtime)."""
import struct
import sys

OPS = ("ea eb sa sb rsa rsb nea neb nsa nsb ead sad rsad nead nsad "
       "eadouble ebdouble neadouble nebdouble nsadouble nsbdouble "
       "rsadouble rsbdouble sadouble sbdouble titre detail calibration").split()
# Block capture, in addition to the family.
CAPTURE_OPS = "acqlim acqdebut acqetat acqlire acqarret acqsortie".split()


def expected_names():
    names = {pre + op for op in OPS for pre in ("", "std", "c")}
    names.discard("sb")
    assert len(names) == 83
    names |= {pre + op for op in CAPTURE_OPS for pre in ("", "std", "c")}
    return names


SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "winmm.dll", "msvcrt.dll"}


def read_pe(data):
    """Returns the data directories and a function mapping an RVA to a file offset."""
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
    directories = [struct.unpack_from("<II", data, opt + 96 + 8 * i) for i in range(2)]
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

    return directories, offset


def c_string(data, start):
    return data[start:data.index(b"\0", start)].decode("ascii")


def imported_dlls(data):
    directories, offset = read_pe(data)
    import_rva = directories[1][0]
    dlls = []
    if import_rva == 0:
        return dlls
    entry = offset(import_rva)
    while True:
        name_rva = struct.unpack_from("<I", data, entry + 12)[0]
        if name_rva == 0:
            return dlls
        dlls.append(c_string(data, offset(name_rva)))
        entry += 20


def exported_names(data):
    directories, offset = read_pe(data)
    export_rva = directories[0][0]
    if export_rva == 0:
        return []
    exp = offset(export_rva)
    nnames, _, names_rva = struct.unpack_from("<III", data, exp + 24)
    names = []
    for i in range(nnames):
        (name_rva,) = struct.unpack_from("<I", data, offset(names_rva) + 4 * i)
        names.append(c_string(data, offset(name_rva)))
    return names


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    names = exported_names(data)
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
    foreign = [d for d in imported_dlls(data) if d.lower() not in SYSTEM_DLLS]
    if foreign:
        problems.append("needs libraries beyond the system's: " + " ".join(foreign))
    if problems:
        print("\n".join(problems))
        return 1
    print("%d names, all expected, none decorated; imports %s"
          % (len(names), " ".join(imported_dlls(data))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
