"""What the release and package tests share: the checks and their count, a
scratch folder, commands run with their output kept, and a release of this
tree to package from. Each test is a program of its own that ends with the
line 'N passed, N failed' and exits 0 only when nothing failed.
"""

import atexit
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent.parent
PRODUCT = "tavrin-launcher"
ARCHES = ("x64", "arm64")
# llvm-readobj's names for what each file must be.
MACHINE = {"x64": "AMD64", "arm64": "ARM64"}
SUBSYSTEM = {"launcher.exe": "CUI", "launcherw.exe": "GUI"}

_counts = {"passed": 0, "failed": 0}


def check(condition, what, detail=""):
    """Counts and tells one check; returns the condition so that a caller can
    skip what depends on it."""
    if condition:
        _counts["passed"] += 1
        print(f"ok   {what}", flush=True)
    else:
        _counts["failed"] += 1
        print(f"FAIL {what}", flush=True)
        if detail:
            print("     " + str(detail).replace("\n", "\n     "), flush=True)
    return bool(condition)


def finish():
    print(f"{_counts['passed']} passed, {_counts['failed']} failed", flush=True)
    sys.exit(1 if _counts["failed"] or not _counts["passed"] else 0)


def scratch(name):
    """A fresh folder under the temporary directory, removed at exit. Its path is
    short (Wine starts nothing 260 characters deep) and has no space: tests make
    their spaced and non-ASCII folders inside it."""
    folder = Path(tempfile.mkdtemp(prefix=f"{name}.", dir=os.environ.get("TMPDIR", "/tmp")))
    atexit.register(shutil.rmtree, folder, ignore_errors=True)
    return folder


def run(command, **kwargs):
    """Runs a command without standard input; returns (status, stdout, stderr)."""
    result = subprocess.run([str(part) for part in command], capture_output=True, stdin=subprocess.DEVNULL,
                            check=False, **kwargs)
    decode = lambda data: data.decode("utf-8", errors="replace")  # noqa: E731
    return result.returncode, decode(result.stdout), decode(result.stderr)


def readobj(path):
    """(machine, subsystem) of a Windows executable as llvm-readobj reads them."""
    readobj_program = shutil.which("llvm-readobj") or shutil.which("llvm-readobj-14")
    _, out, _ = run([readobj_program, "--file-headers", path])
    machine = subsystem = None
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("Machine: IMAGE_FILE_MACHINE_"):
            machine = line.split("IMAGE_FILE_MACHINE_")[1].split()[0]
        elif line.startswith("Subsystem: IMAGE_SUBSYSTEM_WINDOWS_"):
            subsystem = line.split("IMAGE_SUBSYSTEM_WINDOWS_")[1].split()[0]
    return machine, subsystem


def source_epoch():
    status, out, _ = run(["git", "-C", REPO, "log", "-1", "--format=%ct"])
    return out.strip() if status == 0 and out.strip().isdigit() else "1700000000"


def project_version():
    """The launcher's own version, as this tree's CMakeLists.txt gives it."""
    for line in (REPO / "CMakeLists.txt").read_text(encoding="utf-8").splitlines():
        if line.startswith("project(") and " VERSION " in line:
            return line.split(" VERSION ")[1].split()[0]
    raise SystemExit("no project version in CMakeLists.txt")


def head_commit(tree=REPO):
    return run(["git", "-C", tree, "rev-parse", "HEAD"])[1].strip()


def release_of_this_tree(folder):
    """Runs scripts/release into folder and unpacks both archives there; returns
    {arch: the unpacked folder of that archive}. Stops the test if it fails,
    since everything after it would fail for the same reason."""
    # --allow-dirty: what is tested is this work tree, committed or not.
    status, out, err = run([REPO / "scripts" / "release", "--allow-dirty", folder])
    if not check(status == 0, "scripts/release of this tree", out + err):
        finish()
    unpacked = {}
    for arch in ARCHES:
        (archive,) = folder.glob(f"{PRODUCT}-*-windows-{arch}.zip")
        status, out, err = run(["unzip", "-q", archive, "-d", folder])
        check(status == 0, f"unzip {archive.name}", out + err)
        unpacked[arch] = folder / archive.stem
    return unpacked


def pinned(arch):
    """(package, version, integrity) of the runtime scripts/fetch-runtime pins for arch."""
    text = (REPO / "scripts" / "fetch-runtime").read_text(encoding="utf-8")
    block = text.split(f"\n{arch})\n", 1)[1].split(";;", 1)[0]
    return tuple(re.search(rf"{key}=(\S+)", block).group(1) for key in ("package", "version", "integrity"))
