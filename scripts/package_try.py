"""scripts/package --try: a package, unpacked into a temporary folder whose
path holds a space and a non-ASCII letter, run as a user runs it: NAME.exe with
the arguments given. On Windows it runs natively; elsewhere under Wine, in a
Windows 10 prefix of its own that is made for the run and removed after it.
Its standard streams are files: under Wine the runtime cannot use a Unix pipe.
Standard library only, as scripts/package is.
"""

import contextlib
import os
import platform
import shlex
import shutil
import subprocess
import tempfile
import time
import zipfile
from pathlib import Path

from shipping import REPO, ShippingError, shown

# A command that waits for input that never comes should not hold packaging for ever.
TIMEOUT = 300
# A new prefix reports Windows 7, which the runtime refuses; and a crash would
# wait for a click on Wine's crash dialog.
PREFIX_SETTINGS = "\r\n".join([
    "REGEDIT4", "",
    "[HKEY_CURRENT_USER\\Software\\Wine]", '"Version"="win10"', "",
    "[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]", '"ShowCrashDialog"=dword:00000000', "", ""])


def try_arguments(text):
    """--try's value split as a POSIX shell splits a command line."""
    try:
        return shlex.split(text)
    except ValueError as error:
        raise ShippingError(f"--try '{shown(text)}' cannot be split as a shell would: {error}") from None


class Runner:
    """How this machine runs a package of the architecture: natively on
    Windows, else under Wine (for ARM64, the ARM64 Wine that scripts/arm64-root
    makes). Made before any packaging, so that a machine that cannot run it
    says so first."""

    def __init__(self, arch):
        self.arch, self.wine, self.server, self.environment = arch, None, None, dict(os.environ)
        if os.name == "nt":
            machine = platform.machine().upper()
            if arch == "arm64" and machine != "ARM64":
                raise ShippingError(f"--try: this Windows ({machine}) cannot run an ARM64 package; try it on Windows "
                                    "on ARM")
            return
        if arch == "arm64":
            root = self.arm64_root()
            wine_sh = ["sh", str(REPO / "cmake" / "wine.sh")]
            self.wine, self.server = wine_sh, [*wine_sh, "--server"]
            self.environment["WINE_ARM64_ROOT"] = root
            # The ARM64 Wine under qemu aborts with a TMPDIR of its own; it uses /tmp.
            self.environment.pop("TMPDIR", None)
        else:
            wine, server = shutil.which("wine64") or shutil.which("wine"), shutil.which("wineserver")
            if not wine or not server:
                raise ShippingError("--try runs the package under Wine on this system, and there is no Wine on the "
                                    "search path (scripts/install-deps installs it)")
            self.wine, self.server = [wine], [server]
        # Quiet, headless, and a locale in which Wine takes non-ASCII paths.
        self.environment.update(WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", LANG="C.UTF-8",
                                LC_ALL="C.UTF-8")
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "WINEPREFIX"):
            self.environment.pop(name, None)

    @staticmethod
    def arm64_root():
        where = subprocess.run(["bash", str(REPO / "scripts" / "arm64-root"), "--where"], capture_output=True,
                               text=True, stdin=subprocess.DEVNULL, check=False).stdout.strip()
        if not where or not (Path(where) / ".complete").is_file():
            raise ShippingError("--try runs an ARM64 package under the ARM64 Wine that scripts/arm64-root makes, "
                                "which this machine does not have: run scripts/arm64-root (about 8 minutes, once)")
        # Also makes sure that the machine still runs ARM64 programs (after a reboot, binfmt_misc is gone).
        made = subprocess.run(["bash", str(REPO / "scripts" / "arm64-root")], capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, check=False)
        if made.returncode != 0:
            raise ShippingError(f"--try: scripts/arm64-root failed: {made.stderr.strip().splitlines()[-1:]}")
        return made.stdout.strip()

    def where(self):
        return "natively" if self.wine is None else "under Wine, in a Windows 10 prefix of its own"

    def run(self, zip_path, command, arguments):
        """(exit status, what the command wrote to its standard output and error),
        the package unpacked for the run and, under Wine, its own prefix, all
        removed afterwards."""
        work = Path(tempfile.mkdtemp(prefix="package-try-"))
        try:
            root = work / "installé here"
            with zipfile.ZipFile(zip_path) as archive:
                archive.extractall(root)
            environment = dict(self.environment)
            if self.wine:
                environment["WINEPREFIX"] = str(work / "prefix")
                if "WINE_ARM64_ROOT" not in environment:
                    environment["TMPDIR"] = str(work)  # where the server keeps its socket
            try:
                if self.wine:
                    self.prepare_prefix(work, environment)
                return self.start([*(self.wine or []), str(root / command), *arguments], work, environment)
            finally:
                if self.wine:
                    self.end_prefix(work / "prefix", environment)
        finally:
            shutil.rmtree(work, ignore_errors=True)

    def end_prefix(self, prefix, environment):
        """Stops the prefix's server and removes the folder of its socket, which
        Wine names by the prefix's device and inode and leaves behind."""
        subprocess.run([*self.server, "-k"], env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
        try:
            status = os.stat(prefix)
        except OSError:
            return
        temporary = Path(environment.get("TMPDIR") or "/tmp")
        for server in temporary.glob(f"wine-*/server-{status.st_dev:x}-{status.st_ino:x}"):
            shutil.rmtree(server, ignore_errors=True)
            with contextlib.suppress(OSError):
                server.parent.rmdir()

    def prepare_prefix(self, work, environment):
        settings = work / "settings.reg"
        settings.write_text(PREFIX_SETTINGS, encoding="ascii", newline="")
        # A Windows path: the ARM64 Wine sees its own root as "/".
        for step in (["wineboot", "-i"], ["reg", "import", "Z:" + str(settings).replace("/", "\\")]):
            status, output = self.start([*self.wine, *step], work, environment)
            if status != 0:
                raise ShippingError(f"--try: making its Wine prefix failed ({' '.join(step[:2])}, status {status}): "
                                    f"{output.strip().splitlines()[-1:] or 'no output'}")

    @staticmethod
    def start(command, work, environment):
        """Runs command with no standard input and its output in a file, which
        Wine's helpers may keep open after it ends without holding anything up."""
        log = work / "output"
        with open(log, "wb") as out:
            started = time.monotonic()
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                       env=environment, cwd=work)
            try:
                status = process.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                return None, f"(it did not end within {TIMEOUT} s, {time.monotonic() - started:.0f} s after it started)"
        return status, log.read_bytes().decode("utf-8", errors="replace")


def try_package(runner, zip_path, command, arguments):
    """Runs the package; returns the lines to print when it exits with 0, and
    refuses it, with its output, otherwise."""
    shown_command = " ".join(shlex.quote(part) for part in [command, *arguments])
    try:
        status, output = runner.run(zip_path, command, arguments)
    except OSError as error:  # a temporary folder that cannot be made or filled, a Wine that cannot start
        raise ShippingError(f"--try: cannot run {shown_command}: {error}") from None
    said = [f"  {line}" for line in output.replace("\r\n", "\n").splitlines()] or ["  (no output)"]
    if status != 0:
        ending = "did not end" if status is None else f"exited with {status}"
        raise ShippingError("\n".join([f"--try: {shown_command} {ending} ({runner.where()}, from a folder whose path "
                                       "holds a space and a non-ASCII letter), so nothing is written; its output:",
                                       *said]))
    return [f"package: --try: {shown_command} exited with 0 ({runner.where()}, from a folder whose path holds a space "
            "and a non-ASCII letter); its output:", *said]
