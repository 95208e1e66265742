#!/usr/bin/env python3
"""What the release and package commands share, checked where a command
cannot show it: an output folder that could not be replaced (on Windows a
scanner that holds a new file open makes the final rename fail) is left as it
was, or kept where the error says when even moving it back failed; and the
bill of materials names the newest GCC's C++ headers by version, not by text.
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
from shipping import ShippingError, replacing  # noqa: E402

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


def release_script():
    loader = SourceFileLoader("release", str(REPO / "scripts" / "release"))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("release", loader))
    loader.exec_module(module)
    return module


def check_newest_headers():
    newest = release_script().newest
    for folders, expected in NEWEST_HEADERS:
        paths = [Path("/usr/lib/gcc/x86_64-w64-mingw32") / folder / "include" / "c++" / "string" for folder in folders]
        found = newest(paths).parents[2].name
        check(found == expected, f"the newest C++ headers of {folders} are {expected}'s", found)


def main():
    check_rename_failures(scratch("shipping-test"))
    check_newest_headers()
    finish()


if __name__ == "__main__":
    main()
