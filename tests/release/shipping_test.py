#!/usr/bin/env python3
"""What the release and package commands share, checked where a command
cannot show it: an output folder that could not be replaced (on Windows a
scanner that holds a new file open makes the final rename fail) is left as it
was, or kept where the error says when even moving it back failed; the
bill of materials names the newest GCC's C++ headers by version, not by text;
a table of link maps, in the forms GNU ld and lld write them, each read for
the licences and notices of what it links, or refused for a piece whose
licence is not known; and a table of package.json "license" values, each
taken as the SPDX expression it is, or as none.
The renames fail because this test makes Path.rename fail for the named
folders; nothing else is stood in for.
"""

import importlib.util
import os
import sys
from importlib.machinery import SourceFileLoader
from pathlib import Path
from unittest import mock

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import REPO, check, finish, scratch  # noqa: E402

sys.path.insert(0, str(REPO / "scripts"))
from shipping import GCC_RUNTIME, ShippingError, launcher_licences, notices_text, replacing  # noqa: E402

# (what fails, the folders whose rename fails, the line, what out holds after, whether the old output is
# kept in the staging folder).
RENAME_FAILURES = [
    ("the new output cannot take the old one's place", {"result"},
     "cannot move the new output to {out} (Permission denied); {out} is as it was", "old", False),
    ("the new output cannot take the old one's place, nor the old one go back", {"result", "previous"},
     "cannot move the new output to {out} (Permission denied), nor the previous one back: it is in {previous}",
     None, True),
    ("the old output cannot be moved aside", {"out"}, "cannot move {out} aside to replace it: Permission denied",
     "old", False),
]

# (GCC folders under /usr/lib/gcc/x86_64-w64-mingw32, the newest of them).
NEWEST_HEADERS = [
    (["9-posix", "10-posix", "12-posix"], "12-posix"),
    (["12-posix", "9-posix"], "12-posix"),
    (["10.10-posix", "10.2-posix"], "10.10-posix"),
    (["13-posix"], "13-posix"),
]


GNU_HEAD = "Archive member included to satisfy reference by file (symbol)\n\n"
GNU_TAIL = "\nDiscarded input sections\n\nMemory Configuration\n\nLinker script and memory map\n\n"
LIB = "/usr/lib/gcc/x86_64-w64-mingw32/12-posix/../../../../x86_64-w64-mingw32/lib"
OWN_GNU = ("CMakeFiles/launcher.dir/objects.a(main.cpp.obj)\n                              (--whole-archive)\n"
           "liblauncher_core.a(layout.cpp.obj)\n                              objects.a(main.cpp.obj) (make_plan())\n")
LLD_HEAD = "Address  Size     Align Out     In      Symbol\n00001000 00007258  4096 .text\n"


def lld_line(name):
    return f"00001000 00000040     4         {name}:(.text$main)\n00001000 00000000     0                 main\n"


# (what, link map text, the licence expression, the notices' libraries, or the refusal after "{map} shows ").
LINK_MAPS = [
    ("GNU ld: this repository's objects only", GNU_HEAD + OWN_GNU + GNU_TAIL + "LOAD dll stuff\n",
     f"MIT AND {GCC_RUNTIME}", [], None),
    ("GNU ld: libgcc, libstdc++ and import stubs", GNU_HEAD + OWN_GNU
     + "/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libgcc.a(_chkstk_ms.o)\n      x (___chkstk_ms)\n"
     + "/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libstdc++.a(new_handler.o)\n      x (y)\n"
     + f"{LIB}/libkernel32.a(libkernel32s00140.o)\n      x (CreateProcessW)\n"
     + f"{LIB}/libmsvcrt.a(libmsvcrt_defh.o)\n      x (y)\n{LIB}/libkernel32.a(libkernel32t.o)\n      x (y)\n"
     + GNU_TAIL, f"MIT AND {GCC_RUNTIME} AND ZPL-2.1", ["libkernel32.a", "libmsvcrt.a"], None),
    ("GNU ld: mingw-w64's printf, which is not an import stub", GNU_HEAD + OWN_GNU
     + f"{LIB}/libmingwex.a(lib64_libmingwex_a-mingw_pformat.o)\n      x (__pformat)\n" + GNU_TAIL, None, None,
     "lib64_libmingwex_a-mingw_pformat.o of /usr/x86_64-w64-mingw32/lib/libmingwex.a"),
    ("GNU ld: a C runtime member of libmsvcrt.a that is code, not a stub", GNU_HEAD
     + f"{LIB}/libmsvcrt.a(lib64_libmsvcrt_os_a-wcstoumax.o)\n      x (y)\n" + GNU_TAIL, None, None,
     "lib64_libmsvcrt_os_a-wcstoumax.o of /usr/x86_64-w64-mingw32/lib/libmsvcrt.a"),
    ("GNU ld: the C runtime's start-up object", GNU_HEAD + OWN_GNU + GNU_TAIL + f"LOAD {LIB}/crt2.o\n", None, None,
     f"{LIB}/crt2.o"),
    ("GNU ld: an object of the build tree that no source of this repository makes", GNU_HEAD
     + "liblauncher_core.a(vendored.cpp.obj)\n      x (y)\n" + GNU_TAIL, None, None,
     "vendored.cpp.obj of liblauncher_core.a"),
    ("lld: this repository's objects and the ARM64 build's own pieces",
     LLD_HEAD + lld_line("main.cpp.obj") + lld_line("chkstk.S.obj") + lld_line("launcherw.rc.res"),
     f"MIT AND {GCC_RUNTIME}", [], None),
    ("lld: a compiler runtime's builtin", LLD_HEAD + lld_line("main.cpp.obj")
     + lld_line("/usr/lib/llvm-14/lib/clang/14.0.6/lib/windows/libclang_rt.builtins-aarch64.a(udivti3.c.obj)"),
     None, None, "udivti3.c.obj of /usr/lib/llvm-14/lib/clang/14.0.6/lib/windows/libclang_rt.builtins-aarch64.a"),
    ("lld: an object that is no source of this repository", LLD_HEAD + lld_line("memcpy.c.obj"), None, None,
     "memcpy.c.obj"),
]


def check_link_maps(work):
    for what, text, licence, noticed, refused in LINK_MAPS:
        link_map = work / "launcher.map"
        link_map.write_text(text, encoding="utf-8")
        try:
            found, foreign = launcher_licences([link_map])
        except ShippingError as error:
            expected = (f"{link_map} shows {refused} in the link, whose licence is not known: name it, its licence "
                        "and its notice in LINKED_LIBRARIES (scripts/shipping.py)")
            check(refused is not None and str(error) == expected, f"link map, {what}: refused", error)
            continue
        notices = notices_text(foreign) or ""
        said = [name for name in ("libgcc.a", "libstdc++.a", "libkernel32.a", "libmsvcrt.a") if f" {name}" in notices
                or f"{name}," in notices]
        check(refused is None and found == licence and said == noticed,
              f"link map, {what}: {licence}, notices for {noticed or 'nothing'}",
              f"{found}; notices for {said}; refusal expected: {refused}")


def replace_with_failing_renames(out, failing):
    """Replaces out (which holds old.txt) by a folder that holds new.txt, with
    the renames of the named folders failing; returns the error's text."""
    real_rename = Path.rename

    def rename(self, target):
        if self.name in failing:
            raise PermissionError(13, "Permission denied", str(self))
        return real_rename(self, target)

    try:
        with mock.patch.object(Path, "rename", rename), replacing(out, lambda _: None) as (_, result):
            (result / "new.txt").write_text("new")
    except ShippingError as error:
        return str(error)
    return None


def check_rename_failures(work):
    for what, failing, line, left, kept in RENAME_FAILURES:
        folder = work / what.replace(" ", "-").replace("'", "")
        out = folder / "out"
        out.mkdir(parents=True)
        (out / "old.txt").write_text("old")
        said = replace_with_failing_renames(out, failing)
        staging = [path for path in folder.iterdir() if path != out]
        previous = staging[0] / "previous" if staging else None
        expected = line.format(out=out, previous=previous)
        holds = (out / "old.txt").read_text() if (out / "old.txt").is_file() else None
        check(said == expected, f"{what}: says {expected!r}", said)
        check(holds == left and sorted(os.listdir(out) if out.is_dir() else []) == (["old.txt"] if left else []),
              f"{what}: the output holds {left or 'nothing'}", holds)
        kept_there = bool(previous) and (previous / "old.txt").is_file()
        check(kept_there == kept and len(staging) == int(kept),
              f"{what}: " + ("the old output is kept where the line says" if kept else "no staging folder is left"),
              staging)


def script(name):
    loader = SourceFileLoader(name, str(REPO / "scripts" / name))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(name, loader))
    loader.exec_module(module)
    return module


# (a package.json's "license", whether it is an SPDX licence expression).
DECLARED_LICENCES = [
    ("MIT", True), ("Apache-2.0", True), ("(MIT OR Apache-2.0)", True), ("MIT AND (BSD-2-Clause OR ISC)", True),
    ("GPL-2.0-only WITH Classpath-exception-2.0", True), ("GPL-2.0+", True), ("LicenseRef-Proprietary", True),
    ("UNLICENSED", False), ("SEE LICENSE IN LICENSE.txt", False), ("MIT AND", False), ("(MIT", False),
    ("MIT)", False), ("MIT Apache-2.0", False), ("", False), ({"type": "MIT"}, False), (["MIT"], False),
    (None, False),
]


def check_declared_licences():
    spdx_licence = script("package").spdx_licence
    for declared, valid in DECLARED_LICENCES:
        found = spdx_licence(declared)
        check(found == (declared if valid else None),
              f"package.json license {declared!r}: {'an SPDX expression' if valid else 'none'}", found)


def check_newest_headers():
    newest = script("release").newest
    for folders, expected in NEWEST_HEADERS:
        paths = [Path("/usr/lib/gcc/x86_64-w64-mingw32") / folder / "include" / "c++" / "string" for folder in folders]
        found = newest(paths).parents[2].name
        check(found == expected, f"the newest C++ headers of {folders} are {expected}'s", found)


def main():
    check_rename_failures(scratch("shipping-test"))
    check_newest_headers()
    check_link_maps(scratch("link-maps"))
    check_declared_licences()
    finish()


if __name__ == "__main__":
    main()
