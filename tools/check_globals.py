#!/usr/bin/env python3
"""Finds mutable variables that outlive a call in the program's libraries.

Usage: check_globals.py LIBRARY.a ...

Every run's state is passed explicitly, so no namespace-scope, file-scope,
class-static or function-level static variable may hold state between
calls: two runs in one process would share it. The compiler puts such a
variable in the writable data sections (.data, .bss and their thread-local
forms .tdata, .tbss), so this check reads the symbols of those sections
from the built object files (nm) instead of parsing C++: a constant lives
in .rodata, in .data.rel.ro when it holds addresses (made read-only once
the program is loaded), or is folded away, and a variable that the
optimiser removed holds no state.

The few variables that are meant to be process-wide are listed in ALLOWED
with the reason. Prints one line per finding (object file, symbol) and
exits with status 1 when there is any.
"""
import subprocess
import sys

# Symbol name (as nm -C prints it, without the object file) -> why it is
# process-wide.
ALLOWED = {
    # The signal handler must find every run in progress to discard its
    # part files: a fixed table of pointers, claimed and released with
    # atomic operations (async-signal-safe).
    "watched_runs": "the signal handler's registry of the runs in progress",
    # The public core's calls share the process's signal handlers: the
    # first call in saves the caller's, the last one out restores them
    # (a count and the saved handlers under a mutex).
    "tovik::caller_signals": "the caller's signal handlers, held while calls of the core run",
}

# Sections that hold mutable data (and their per-symbol subsections, as
# in .bss.name); .data.rel.ro is read-only once relocated.
WRITABLE = (".data", ".bss", ".tdata", ".tbss")

# What the compiler and the standard library add on their own.
GENERATED = ("vtable for ", "VTT for ", "construction vtable for ", "typeinfo for ",
             "typeinfo name for ", "guard variable for ", "DW.ref.", "std::", "__gnu_cxx::",
             "__cxxabiv1::", "_GLOBAL_", ".L")


def writable(section):
    for base in WRITABLE:
        if section == base or section.startswith(base + "."):
            return not section.startswith(".data.rel.ro")
    return False


def findings(library):
    out = subprocess.run(["nm", "-C", "--defined-only", "--format=sysv", library], check=True,
                         capture_output=True, text=True).stdout
    obj = library
    for line in out.splitlines():
        if line.startswith("Symbols from "):
            obj = line[line.rfind("[") + 1:line.rfind("]")] if "[" in line else line
            continue
        fields = [f.strip() for f in line.split("|")]
        if len(fields) < 7 or fields[3] not in ("OBJECT", "TLS"):
            continue
        name, section = fields[0], fields[6]
        if not writable(section) or name.startswith(GENERATED) or "__ioinit" in name:
            continue
        bare = name.replace("(anonymous namespace)::", "")
        if bare in ALLOWED:
            continue
        yield obj, name


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    bad = 0
    for library in sys.argv[1:]:
        for obj, name in findings(library):
            print("%s: %s: mutable variable outside a run's records: %s" % (library, obj, name))
            bad += 1
    if bad:
        print("check_globals: %d mutable variable(s); move each into the record of its layer "
              "(passed as an argument) or make it a constant" % bad)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
