#!/usr/bin/env python3
"""scripts/release, checked from outside: each archive holds both launchers of
its architecture with the right machine and subsystem, this tree's LICENSE and
documents, a record of the launcher's own version, commit, licence and files,
and (x64 only, whose link takes mingw-w64's import stubs) the notice of the
licence Debian's copyright file gives those, the sums verify with sha256sum,
the bill of materials parses and its hashes and licences match the files, and a
second run from another copy of the tree, at another depth and in another time
zone, writes the same bytes (the first dates its files by the commit, the second
by SOURCE_DATE_EPOCH). A signed run with a throw-away certificate and a custom
identity shows that the settings reach the files and that every executable is
signed at the source's time, and since the second copy builds the default
identity after it, that no setting sticks to a build tree. The signed run
replaces an earlier release that was unpacked in its folder.

The second copy is a clone at this tree's commit, with this tree's uncommitted
changes laid over it, so that its record names the same commit: with an
untracked file in it,
a release is refused, and one with --allow-dirty says so in its bill of
materials. So that the second run writes the bytes of the first, it is as
clean or as changed as this tree, and both have --allow-dirty when this tree
has uncommitted changes.

Each row of REFUSED is an output folder that holds something other than a
release, or a bad SOURCE_DATE_EPOCH or command line: refused with one line and
status 1, and the folder left as it was.
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time
import zipfile
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import (ARCHES, MACHINE, PRODUCT, REPO, SUBSYSTEM, check, finish, head_commit,  # noqa: E402
                     project_version, readobj, run, scratch, source_epoch)
import sbom_check  # noqa: E402


def folder_with(files):
    """Makes an output folder that holds files, {name: text}."""
    def make(out, work):
        out.mkdir()
        for name, text in files.items():
            (out / name).write_text(text, encoding="utf-8")
    return make


def earlier_release_and(name, text):
    """Makes an output folder that holds the first run's release, and a file beside it."""
    def make(out, work):
        shutil.copytree(work / "first", out)
        (out / name).write_text(text, encoding="utf-8")
    return make


def a_file(out, work):
    out.write_text("a file of the user's", encoding="utf-8")


def sha256(text):
    return hashlib.sha256(text.encode()).hexdigest()


RECORD = json.dumps({"archive": "Tool-1.0-windows-x64.zip", "command": "Tool.exe", "executables": {},
                     "runtime": {}})
NOT_A_RELEASE = "{out} exists and is not an earlier release; not replacing it"
# (what, what to make at OUT_DIR (None: nothing), arguments before it, environment, the line after "release: ").
REFUSED = [
    ("a folder that holds no release", folder_with({"notes.txt": "not a release"}), [], {}, NOT_A_RELEASE),
    ("a folder with a SHA256SUMS of its own", folder_with({"notes.txt": "mine", "SHA256SUMS":
                                                           f"{sha256('mine')}  notes.txt\n"}), [], {}, NOT_A_RELEASE),
    ("an output of scripts/package", folder_with({"Tool-1.0-windows-x64.zip": "a zip", "Tool-1.0-windows-x64.json":
                                                  RECORD, "SHA256SUMS": f"{sha256('a zip')}  Tool-1.0-windows-x64.zip\n"
                                                  f"{sha256(RECORD)}  Tool-1.0-windows-x64.json\n"}),
     [], {}, NOT_A_RELEASE),
    ("an earlier release with a file of the user's beside it", earlier_release_and("notes.txt", "mine"), [], {},
     NOT_A_RELEASE),
    ("a file", a_file, [], {}, NOT_A_RELEASE),
    *[(f"SOURCE_DATE_EPOCH {value}", None, [], {"SOURCE_DATE_EPOCH": value},
       f"SOURCE_DATE_EPOCH '{value}' is not a number of seconds") for value in ("yesterday", "1e9", "\u00b2")],
    ("SOURCE_DATE_EPOCH past what a zip can date", None, [], {"SOURCE_DATE_EPOCH": "99999999999"},
     "SOURCE_DATE_EPOCH '99999999999' is past 2107, the last year a zip can date"),
    ("two output folders", None, ["{work}/other"], {}, "usage: scripts/release [--allow-dirty] [OUT_DIR]"),
    ("an unknown option", None, ["--dirty"], {}, "usage: scripts/release [--allow-dirty] [OUT_DIR]"),
]
DIRTY_NOTE_WORDS = ("--allow-dirty", "not committed")


def contents(path):
    """Every file under path (or path itself) with its bytes; None where there is nothing."""
    if not os.path.lexists(path):
        return None
    if path.is_file():
        return path.read_bytes()
    return sorted((str(file.relative_to(path)), file.read_bytes() if file.is_file() else None)
                  for file in path.rglob("*"))


def check_refusals(work):
    for what, make, arguments, environment, line in REFUSED:
        out = work / "refused"
        shutil.rmtree(out, ignore_errors=True) if out.is_dir() else out.unlink(missing_ok=True)
        if make:
            make(out, work)
        before = contents(out)
        status, said, err = run([REPO / "scripts" / "release", *[a.format(work=work) for a in arguments], out],
                                env={**os.environ, **environment})
        expected = f"release: {line.format(out=out)}\n"
        check(status == 1 and said == "" and err == expected and contents(out) == before,
              f"{what}: refused with {expected.strip()!r}, nothing written",
              f"status {status}\nstdout: {said!r}\nstderr: {err!r}\nexpected: {expected!r}")


def uncommitted(tree):
    return subprocess.run(["git", "-C", tree, "status", "--porcelain"], capture_output=True, text=True,
                          check=True).stdout.strip() != ""


def git_files(*command):
    listed = subprocess.run(["git", "-C", REPO, *command, "-z"], capture_output=True, check=True).stdout
    return [name for name in listed.decode().split("\0") if name]


def clone_tree(destination):
    """A clone of this tree at its commit, with its uncommitted changes (untracked
    files included, ignored ones such as build trees left out) laid over it."""
    for command in (["clone", "-q", "--no-checkout", REPO, destination],
                    ["-C", destination, "checkout", "-q", "--detach", head_commit()]):
        status, said, err = run(["git", *command])
        check(status == 0, f"git {command[0]} {command[-1]}", said + err)
    for name in git_files("diff", "--name-only", "HEAD") + git_files("ls-files", "--others", "--exclude-standard"):
        if (REPO / name).is_file():
            (destination / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(REPO / name, destination / name)
        else:
            (destination / name).unlink(missing_ok=True)


def release(tree, out, environment, options=()):
    """Runs a release; what it said, or None when it failed."""
    status, stdout, stderr = run([tree / "scripts" / "release", *options, out], env={**os.environ, **environment})
    return stderr if check(status == 0, f"scripts/release in {tree} -> {out.name}", stdout + stderr) else None


def debian_licence_text(library, licence):
    """The copyright line and licence text that the Debian copyright file of the
    package holding library gives for its files in general ("Files: *")."""
    _, owner, _ = run(["dpkg-query", "-S", library])
    copyright_file = Path("/usr/share/doc") / owner.split(":", 1)[0] / "copyright"
    paragraph = copyright_file.read_text(encoding="utf-8").split("\n\n")[1]
    holder = re.search(r"^Copyright: (.+)$", paragraph, re.MULTILINE).group(1)
    text = paragraph.split(f"License: {licence}\n", 1)[1]
    return holder, "\n".join("" if line == " ." else line[1:] for line in text.splitlines())


def check_notices(path):
    """The x64 notices hold the licence of mingw-w64's import libraries as Debian records it."""
    said = path.read_text(encoding="utf-8") if path.is_file() else ""
    holder, text = debian_licence_text("/usr/x86_64-w64-mingw32/lib/libkernel32.a", "ZPL-2.1")
    check(f"Copyright (c) {holder}" in said and text.strip() in said and "libkernel32.a" in said,
          f"{path.parent.name}/{path.name}: the mingw-w64 notice, as Debian's copyright file gives it ({holder})",
          said[:400])


def check_record(folder, arch, tree):
    """release.json against the files beside it and the tree's own version and commit."""
    path = folder / "release.json"
    try:
        record = json.loads(path.read_text(encoding="utf-8"))
    except (OSError, ValueError) as error:
        check(False, f"{folder.name}/release.json is JSON", error)
        return
    launchers = {name: hashlib.sha256((folder / name).read_bytes()).hexdigest() for name in SUBSYSTEM}
    wanted = {"name": PRODUCT, "version": project_version(), "commit": head_commit(tree), "arch": arch,
              "launchers": launchers}
    check({key: record.get(key) for key in wanted} == wanted,
          f"{folder.name}/release.json: the launcher's own version and commit, the architecture, the launchers' "
          "SHA-256", {key: record.get(key) for key in wanted})


def check_release(out, version, epoch, signed_by=None, texts=(), publisher=None, dirty=False, tree=REPO):
    names = {arch: f"{PRODUCT}-{version}-windows-{arch}" for arch in ARCHES}
    expected_files = sorted([f"{name}.zip" for name in names.values()] + ["SHA256SUMS", f"{PRODUCT}-{version}.spdx.json"])
    check(sorted(path.name for path in out.iterdir()) == expected_files, f"{out.name}: holds {expected_files}",
          sorted(path.name for path in out.iterdir()))

    for arch, name in names.items():
        archive = out / f"{name}.zip"
        if not check(archive.is_file(), f"{archive.name} is there"):
            continue
        status, listing, err = run(["unzip", "-Z1", archive])
        notices = ["THIRD-PARTY-NOTICES.txt"] if arch == "x64" else []
        expected = sorted(f"{name}/{entry}" for entry in ("", "LICENSE", "README.md", "docs/", "docs/behaviour.md",
                                                          "launcher.exe", "launcherw.exe", "release.json", *notices))
        check(status == 0 and sorted(listing.split()) == expected, f"{archive.name}: holds {expected}",
              listing + err)
        with zipfile.ZipFile(archive) as opened:
            dates = {info.date_time for info in opened.infolist()}
        # A zip's times count in steps of two seconds.
        wanted = time.gmtime(int(epoch) // 2 * 2)[:6]
        check(dates == {wanted}, f"{archive.name}: every entry is dated the commit's time {wanted}", dates)
        status, out_text, err = run(["unzip", "-q", "-o", archive, "-d", out])
        check(status == 0, f"{archive.name}: unzips", out_text + err)
        for launcher, subsystem in SUBSYSTEM.items():
            path = out / name / launcher
            check(readobj(path) == (MACHINE[arch], subsystem),
                  f"{name}/{launcher}: machine {MACHINE[arch]}, subsystem {subsystem}", readobj(path))
            if signed_by:
                status, said, err = run(["osslsigncode", "verify", "-CAfile", signed_by, "-in", path])
                check(status == 0 and "Signature verification: ok" in said, f"{name}/{launcher}: signature verifies",
                      said + err)
                # A signing time of the source's, not the clock's, keeps a signed release reproducible.
                signing_time = time.strftime("%b %e %H:%M:%S %Y GMT", time.gmtime(int(epoch)))
                check(f"Signing time: {signing_time}" in said, f"{name}/{launcher}: signed at {signing_time}",
                      [line for line in said.splitlines() if "Signing time" in line])
            else:
                status, said, err = run(["osslsigncode", "verify", "-in", path])
                check(status != 0 and "No signature found" in said + err, f"{name}/{launcher}: not signed",
                      said + err)
            if texts:
                data = path.read_bytes()
                for text in texts:
                    check(text.encode("utf-16-le") in data, f"{name}/{launcher}: version block holds '{text}'")
        check(all(run(["cmp", "-s", out / name / document, REPO / document])[0] == 0
                  for document in ("LICENSE", "README.md", "docs/behaviour.md")),
              f"{name}: LICENSE, README.md and docs/behaviour.md are this tree's")
        check_record(out / name, arch, tree)
        if arch == "x64":
            check_notices(out / name / "THIRD-PARTY-NOTICES.txt")

    sums = (out / "SHA256SUMS").read_text(encoding="utf-8").splitlines() if (out / "SHA256SUMS").is_file() else []
    summed = sorted(line.split("  ", 1)[-1] for line in sums)
    expected_sums = sorted([f"{name}.zip" for name in names.values()] + [f"{PRODUCT}-{version}.spdx.json"]
                           + [f"{name}/{launcher}" for name in names.values() for launcher in SUBSYSTEM])
    check(summed == expected_sums, "SHA256SUMS names the archives, every executable and the SBOM", summed)
    status, said, err = run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=out)
    check(status == 0 and said.count(": OK") == len(expected_sums), "sha256sum -c SHA256SUMS", said + err)

    problems = sbom_check.problems(out / f"{PRODUCT}-{version}.spdx.json", out, names, version,
                                   publisher)
    check(not problems, f"{PRODUCT}-{version}.spdx.json: SPDX 2.3, files, hashes, architectures, version, toolchain",
          "\n".join(problems))
    sbom_path = out / f"{PRODUCT}-{version}.spdx.json"
    comment = json.loads(sbom_path.read_text(encoding="utf-8")).get("creationInfo", {}).get("comment", "")
    said_dirty = all(word in comment for word in DIRTY_NOTE_WORDS) if dirty else any(
        word in comment for word in DIRTY_NOTE_WORDS)
    check(said_dirty == dirty,
          f"{sbom_path.name}: " + ("says that the tree had uncommitted changes" if dirty
                                   else "says nothing of uncommitted changes"), comment)


def identical(first, second):
    """Whether two releases' files (not what the checks unpacked beside them) are the same bytes."""
    files = lambda folder: sorted(path.name for path in folder.iterdir() if path.is_file())  # noqa: E731
    differing = [name for name in files(first)
                 if not (second / name).is_file() or (first / name).read_bytes() != (second / name).read_bytes()]
    return files(first) == files(second) and not differing, differing or [files(first), files(second)]


def main():
    work = scratch("release-test")
    epoch = source_epoch()
    version = project_version()
    # The first run dates everything by this checkout's commit; the second copy is no
    # git checkout, and is given the same time.
    base = {"SOURCE_DATE_EPOCH": epoch}
    for name in ("LAUNCHER_SIGN_PFX", "LAUNCHER_SIGN_PASSWORD_FILE", "LAUNCHER_SIGN_CA", "LAUNCHER_SIGN_TIMESTAMP_URL",
                 "LAUNCHER_PRODUCT_NAME", "LAUNCHER_VERSION", "LAUNCHER_PUBLISHER", "LAUNCHER_COPYRIGHT",
                 "LAUNCHER_FILE_DESCRIPTION", "LAUNCHER_ICON", "SOURCE_DATE_EPOCH"):
        os.environ.pop(name, None)

    # This tree is released as it is, and the second copy made as clean or as changed.
    dirty = uncommitted(REPO)
    dirty_option = ["--allow-dirty"] if dirty else []
    said = release(REPO, work / "first", {"TZ": "UTC"}, dirty_option)
    if said is not None:
        check("nothing is signed" in said, "an unsigned release says that nothing is signed", said)
        check_release(work / "first", version, epoch, dirty=dirty)
    check_refusals(work)

    # A throw-away signer, as tests/signing makes one, in a PKCS#12 file with a password.
    signer = work / "signer"
    signer.mkdir()
    for command in (["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                     "-subj", "/CN=tavrin release test signer", "-addext", "keyUsage=critical,digitalSignature",
                     "-addext", "extendedKeyUsage=codeSigning", "-keyout", signer / "key.pem", "-out",
                     signer / "cert.pem"],
                    ["openssl", "pkcs12", "-export", "-inkey", signer / "key.pem", "-in", signer / "cert.pem",
                     "-out", signer / "signer.pfx", "-passout", f"file:{signer / 'password'}"]):
        (signer / "password").write_text("release test password")
        status, out, err = run(command)
        check(status == 0, f"{command[0]} {command[1]}", out + err)

    second = work / "second checkout at a longer path ü" / "launcher source"
    clone_tree(second)
    change = second / "uncommitted.txt"
    change.write_text("a change that is not committed")
    refused = work / "refused dirty"
    status, said, err = run([second / "scripts" / "release", refused], env={**os.environ, **base})
    expected = (f"release: {second.resolve()} has changes that are not committed (see git status); commit them, or "
                "give --allow-dirty to release the tree as it is\n")
    check(status == 1 and said == "" and err == expected and not os.path.lexists(refused),
          "a checkout with an uncommitted change is refused, nothing written",
          f"status {status}\nstdout: {said!r}\nstderr: {err!r}\nexpected: {expected!r}")
    # A release whose build fails (here its configuration, on a version CMake refuses)
    # keeps the build's log where it says, and writes nothing.
    failed = work / "failed build"
    kept_log = second.resolve() / "build" / "release-build.log"
    status, said, err = run([second / "scripts" / "release", "--allow-dirty", failed],
                            env={**os.environ, **base, "LAUNCHER_VERSION": "1.2.3.4.5"})
    kept = kept_log.read_text(encoding="utf-8", errors="replace") if kept_log.is_file() else ""
    check(status == 1 and f"release: the log of the build is kept in {kept_log}\n" in err
          and 'LAUNCHER_VERSION "1.2.3.4.5" has more than four numbers' in kept and not os.path.lexists(failed),
          "a release whose build fails keeps the build's log where it says, and writes nothing",
          f"status {status}\nstdout: {said!r}\nstderr: {err!r}\nlog: {kept[-2000:]!r}")
    # An earlier release, unpacked where it lies, is replaced.
    if (work / "first").is_dir():
        shutil.copytree(work / "first", work / "signed")
    custom_version = "2.3.4-rc.1"
    # ASCII texts: llvm-windres 14 as the ARM64 build calls it reads the resource
    # script in another code page (its file guard refuses such a file).
    identity = {"LAUNCHER_VERSION": custom_version, "LAUNCHER_PRODUCT_NAME": "Example Tool",
                "LAUNCHER_PUBLISHER": "Example Publisher", "LAUNCHER_COPYRIGHT": "(c) Example Publisher"}
    said = release(second, work / "signed", {**base, **identity, "TZ": "Pacific/Kiritimati",
                                             "LAUNCHER_SIGN_PFX": str(signer / "signer.pfx"),
                                             "LAUNCHER_SIGN_PASSWORD_FILE": str(signer / "password"),
                                             "LAUNCHER_SIGN_CA": str(signer / "cert.pem")}, ["--allow-dirty"])
    if said is not None:
        check("nothing is signed" not in said, "a signed release does not say that nothing is signed", said)
        check_release(work / "signed", custom_version, epoch, signed_by=signer / "cert.pem",
                      texts=list(identity.values()), publisher=identity["LAUNCHER_PUBLISHER"], dirty=True, tree=second)
        check(not os.path.lexists(kept_log), "a release that succeeds takes away the log of the one that failed",
              kept_log)

    if not dirty:
        change.unlink()
    if release(second, work / "second", {**base, "TZ": "Pacific/Kiritimati"}, dirty_option) is not None:
        same, differing = identical(work / "first", work / "second")
        check(same, "a second run, from another copy of the tree in another time zone, writes the same bytes",
              f"differing: {differing}")
    finish()


if __name__ == "__main__":
    main()
