#!/usr/bin/env python3
"""Checks that the Windows program is what it claims to be: a 32-bit i386 PE
console program whose only imported DLL is KERNEL32.DLL, with process_entry as
its entry point and no C runtime linked in."""

import re
import subprocess
import sys

OBJDUMP = "i686-w64-mingw32-objdump"
NM = "i686-w64-mingw32-nm"


def main(path):
    headers = subprocess.run([OBJDUMP, "-p", path], capture_output=True, text=True, check=True).stdout
    symbols = subprocess.run([NM, path], capture_output=True, text=True).stdout
    checks = []

    def check(what, ok, detail=""):
        checks.append(ok)
        print(("ok   " if ok else "FAIL ") + what + ("" if ok else f": {detail}"))

    check("file format is pei-i386", "file format pei-i386" in headers)
    magic = re.search(r"^Magic\s+(\w+)", headers, re.M)
    check("optional header is PE32", bool(magic) and magic.group(1) == "010b", magic and magic.group(1))
    subsystem = re.search(r"^Subsystem\s+(\w+)", headers, re.M)
    check("console subsystem", bool(subsystem) and int(subsystem.group(1), 16) == 3,
          subsystem and subsystem.group(1))
    dlls = re.findall(r"DLL Name:\s*(\S+)", headers)
    check("imports KERNEL32.DLL only", [d.upper() for d in dlls] == ["KERNEL32.DLL"], dlls)

    # Looked up at run time, so that the program starts on a Windows without
    # them (where -pty fails with error 120).
    late = [name for name in ("CreatePseudoConsole", "ResizePseudoConsole", "ClosePseudoConsole",
                              "InitializeProcThreadAttributeList", "UpdateProcThreadAttribute",
                              "DeleteProcThreadAttributeList")
            if re.search(rf"\b{name}\b", headers)]
    check("the pseudo console calls are not imported", not late, late)

    entry = re.search(r"^AddressOfEntryPoint\s+(\w+)", headers, re.M)
    base = re.search(r"^ImageBase\s+(\w+)", headers, re.M)
    named = re.search(r"^(\w+) T _process_entry$", symbols, re.M)
    if entry and base and named:
        check("entry point is process_entry",
              int(entry.group(1), 16) + int(base.group(1), 16) == int(named.group(1), 16))
    else:
        check("entry point is process_entry", False, "no symbol or header field")

    crt = [s for s in ("_mainCRTStartup", "_WinMainCRTStartup", "___main", "__initterm", "_malloc", "_printf")
           if re.search(rf" {s}$", symbols, re.M)]
    check("no C runtime start-up or library code", not crt, crt)
    print(f"pe-check: {checks.count(True)} passed, {checks.count(False)} failed")
    return 0 if all(checks) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
