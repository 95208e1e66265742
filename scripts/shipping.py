"""What scripts/release and scripts/package share: the launchers' files,
reading a Windows executable's machine and subsystem from its own header,
running a build step, writing the output in a folder of its own before it
replaces the old one, a zip that two runs make byte for byte the same, and
SHA256SUMS files. Standard library only, so that the scripts run on a Windows
build machine's Python as well.
"""

import contextlib
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

# PE machine types by the names the scripts' --arch and archive names use.
MACHINES = {0x8664: "x64", 0xAA64: "arm64"}
SUBSYSTEMS = {2: "windows", 3: "console"}
# Each launcher's file name, and the subsystem it must be built for.
LAUNCHERS = {"launcher.exe": "console", "launcherw.exe": "windows"}
# Zip dates cannot go back past 1980.
ZIP_EPOCH = 315532800


class ShippingError(Exception):
    """A refusal worth one line to the user."""


def executable_kind(path):
    """(architecture, subsystem) of a Windows executable, such as ("arm64",
    "console"), from its PE header; a machine or subsystem outside the tables
    comes back as its number in hex."""
    with open(path, "rb") as file:
        head = file.read(4096)
    if len(head) < 64 or head[:2] != b"MZ":
        raise ShippingError(f"{path} is not a Windows executable")
    pe = struct.unpack_from("<I", head, 0x3C)[0]
    optional = pe + 24
    # The subsystem sits at the same offset of the optional header in PE32 and PE32+.
    if optional + 70 > len(head) or head[pe : pe + 4] != b"PE\0\0":
        raise ShippingError(f"{path} is not a Windows executable")
    machine = struct.unpack_from("<H", head, pe + 4)[0]
    subsystem = struct.unpack_from("<H", head, optional + 68)[0]
    return (MACHINES.get(machine, f"0x{machine:04X}"), SUBSYSTEMS.get(subsystem, f"0x{subsystem:X}"))


def file_digest(path, algorithm="sha256"):
    digest = hashlib.new(algorithm)
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def run(command, log, **kwargs):
    """Runs command with its output kept in log; a failure shows the output's
    end and raises ShippingError."""
    with open(log, "ab") as out:
        status = subprocess.run(command, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                check=False, **kwargs).returncode
    if status != 0:
        tail = Path(log).read_text(encoding="utf-8", errors="replace").splitlines()[-40:]
        print("\n".join(tail), file=sys.stderr)
        raise ShippingError(f"'{' '.join(map(str, command))}' failed with status {status}")


@contextlib.contextmanager
def replacing(out):
    """Yields (staging, result): a new folder beside out to work in, and the
    folder in it, made empty, that becomes out when the block ends without an
    error, in place of whatever out was. Either way staging is gone afterwards,
    so that a failure leaves nothing behind."""
    staging = Path(tempfile.mkdtemp(prefix=f".{out.name}.", dir=out.parent))
    try:
        result = staging / "result"
        result.mkdir()
        yield staging, result
        if os.path.lexists(out):
            out.rename(staging / "previous")
        result.rename(out)
    finally:
        shutil.rmtree(staging, ignore_errors=True)


def write_zip(zip_path, entries, epoch):
    """Writes zip_path from entries, (name in the archive, source file), with
    an entry for every folder the names imply. Entries go in name order, each
    dated epoch (UTC), with fixed Unix permissions (executables 755, other files
    644) and the same maker system on every platform, so the bytes depend on the
    contents alone."""
    entries = list(entries)
    entries += [(folder, None) for folder in folder_entries(name for name, _ in entries)]
    date_time = time.gmtime(max(epoch, ZIP_EPOCH))[:6]
    with zipfile.ZipFile(zip_path, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=6) as archive:
        for name, source in sorted(entries):
            info = zipfile.ZipInfo(name, date_time)
            info.create_system = 3  # Unix, so that the permissions below are read
            if name.endswith("/"):
                info.external_attr = (0o40755 << 16) | 0x10  # and MS-DOS's folder bit
                archive.writestr(info, b"")
                continue
            mode = 0o755 if name.lower().endswith(".exe") else 0o644
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(source, "rb") as src, archive.open(info, "w") as dst:
                shutil.copyfileobj(src, dst, 1 << 20)


def folder_entries(names):
    """The folder entries ("a/", "a/b/") that the file names given imply."""
    folders = set()
    for name in names:
        parts = name.split("/")[:-1]
        for depth in range(1, len(parts) + 1):
            folders.add("/".join(parts[:depth]) + "/")
    return sorted(folders)


def write_sums(sums_path, files):
    """Writes a SHA256SUMS that `sha256sum -c` reads, in the folder that holds it:
    files maps each name, relative to that folder with "/" between parts, to its
    SHA-256 in hex."""
    lines = [f"{digest}  {name}\n" for name, digest in sorted(files.items())]
    Path(sums_path).write_text("".join(lines), encoding="utf-8", newline="\n")
