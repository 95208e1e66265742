"""Reads a release's SPDX 2.3 document the way a buyer's tool would and checks it
against the files themselves and this machine's package manager, without any
code of scripts/release: the document's required fields and identifiers; every
file's SHA-1 and SHA-256 against the unpacked file; each archive's package
(version, architecture, SHA-256 of the zip, verification code from the files'
own SHA-1s); and for every executable, the Debian packages of its compiler,
linker, mingw-w64 headers and resource compiler (and, for ARM64, the C++ library
headers), each related to it as a tool or, for headers, a dependency, with the
versions dpkg-query reports and a purl that names them; the licences: the
launcher's own MIT declared for each archive, and concluded for each file from
what it holds (for x64, the import stubs of mingw-w64 under ZPL-2.1 and GCC's
runtime pieces, each related to the executable as STATIC_LINK with the Debian
package that holds the library dpkg-query names; for ARM64, whose build brings
its own import libraries, none).
"""

import hashlib
import json
import re
import subprocess
from pathlib import Path

# What made each architecture's executables on Debian 12, by role.
TOOLCHAIN = {
    "x64": {"compiler": "g++-mingw-w64-x86-64-posix", "linker": "binutils-mingw-w64-x86-64",
            "resource compiler": "binutils-mingw-w64-x86-64", "mingw-w64 headers": "mingw-w64-x86-64-dev"},
    "arm64": {"compiler": "clang-14", "linker": "lld-14", "resource compiler": "llvm-14",
              "mingw-w64 headers": "mingw-w64-x86-64-dev", "C++ library headers": "g++-mingw-w64-x86-64-posix"},
}
MACHINES = {"x64": "AMD64", "arm64": "ARM64"}
ID = re.compile(r"SPDXRef-[A-Za-z0-9.-]+")
RELATIONSHIPS = {"DESCRIBES", "CONTAINS", "BUILD_TOOL_OF", "BUILD_DEPENDENCY_OF", "STATIC_LINK"}
GCC_EXCEPTION = "GPL-3.0-or-later WITH GCC-exception-3.1"
# What each architecture's executables hold of others, by the library that GNU ld
# takes it from (lld's ARM64 link takes nothing from the system), and its licence.
STATIC_LINKS = {
    "x64": {"/usr/x86_64-w64-mingw32/lib/libkernel32.a": "ZPL-2.1", "/usr/x86_64-w64-mingw32/lib/libmsvcrt.a":
            "ZPL-2.1", "/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libgcc.a": GCC_EXCEPTION,
            "/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libstdc++.a": GCC_EXCEPTION},
    "arm64": {},
}
# Every file of an archive and its licence: the launchers' holds the C++ library's
# templates too (GCC's runtime exception), the notices' is that of what they are notices of.
ARCHIVE_FILES = {
    "x64": {"README.md": "MIT", "docs/behaviour.md": "MIT", "LICENSE": "MIT", "release.json": "MIT",
            "THIRD-PARTY-NOTICES.txt": "ZPL-2.1", "launcher.exe": f"MIT AND {GCC_EXCEPTION} AND ZPL-2.1",
            "launcherw.exe": f"MIT AND {GCC_EXCEPTION} AND ZPL-2.1"},
    "arm64": {"README.md": "MIT", "docs/behaviour.md": "MIT", "LICENSE": "MIT", "release.json": "MIT",
              "launcher.exe": f"MIT AND {GCC_EXCEPTION}", "launcherw.exe": f"MIT AND {GCC_EXCEPTION}"},
}


def digest(path, algorithm):
    return hashlib.new(algorithm, Path(path).read_bytes()).hexdigest()


def dpkg_version(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True,
                          check=False).stdout


def debian_owner(path):
    said = subprocess.run(["dpkg-query", "-S", path], capture_output=True, text=True, check=False).stdout
    return said.split(":", 1)[0] if said else None


def licence_set(expression):
    return set(str(expression).split(" AND "))


def problems(sbom_path, folder, names, version, publisher=None):
    """names: {arch: the archive's name without .zip}; folder holds the archives
    and their unpacked folders. Returns what is wrong, one text a problem."""
    found = []

    def expect(condition, text):
        if not condition:
            found.append(text)
        return condition

    try:
        document = json.loads(Path(sbom_path).read_text(encoding="utf-8"))
    except (OSError, ValueError) as error:
        return [f"cannot be read as JSON: {error}"]
    expect(document.get("spdxVersion") == "SPDX-2.3", "spdxVersion is not SPDX-2.3")
    expect(document.get("dataLicense") == "CC0-1.0", "dataLicense is not CC0-1.0")
    expect(document.get("SPDXID") == "SPDXRef-DOCUMENT", "the document's SPDXID is not SPDXRef-DOCUMENT")
    expect(bool(document.get("name")), "no document name")
    namespace = document.get("documentNamespace", "")
    expect(re.fullmatch(r"[a-z][a-z0-9+.-]*:[^#\s]+", namespace) is not None, f"documentNamespace '{namespace}'")
    creation = document.get("creationInfo", {})
    expect(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", creation.get("created", "")) is not None,
           f"creationInfo.created '{creation.get('created')}'")
    expect(bool(creation.get("creators")) and all(re.match(r"(Tool|Organization|Person): ", creator)
                                                   for creator in creation.get("creators", [])),
           f"creationInfo.creators {creation.get('creators')}")

    packages = {package.get("SPDXID"): package for package in document.get("packages", [])}
    files = {entry.get("SPDXID"): entry for entry in document.get("files", [])}
    identifiers = list(packages) + list(files)
    expect(len(identifiers) == len(set(identifiers)), "repeated SPDXIDs")
    for identifier in identifiers:
        expect(isinstance(identifier, str) and ID.fullmatch(identifier), f"SPDXID '{identifier}'")
    known = set(identifiers) | {"SPDXRef-DOCUMENT"}
    relationships = document.get("relationships", [])
    for relation in relationships:
        expect(relation.get("spdxElementId") in known and relation.get("relatedSpdxElement") in known
               and relation.get("relationshipType") in RELATIONSHIPS, f"relationship {relation}")
    for described in document.get("documentDescribes", []):
        expect(described in packages, f"documentDescribes names no package: {described}")
    for package in packages.values():
        for field in ("name", "downloadLocation", "versionInfo"):
            expect(bool(package.get(field)), f"package {package.get('SPDXID')} has no {field}")

    for identifier, entry in files.items():
        path = Path(folder) / entry.get("fileName", "")
        if not expect(entry.get("fileName", "").startswith("./") and path.is_file(),
                      f"{identifier}: fileName {entry.get('fileName')} is not a file of the release"):
            continue
        sums = {checksum["algorithm"]: checksum["checksumValue"] for checksum in entry.get("checksums", [])}
        expect(sums.get("SHA1") == digest(path, "sha1"), f"{entry['fileName']}: SHA1 differs from the file's")
        expect(sums.get("SHA256") == digest(path, "sha256"), f"{entry['fileName']}: SHA256 differs from the file's")

    for arch, name in names.items():
        archive = Path(folder) / f"{name}.zip"
        matching = [package for package in packages.values() if package.get("packageFileName") == archive.name]
        if not expect(len(matching) == 1, f"no package for {archive.name}"):
            continue
        package = matching[0]
        expect(package.get("versionInfo") == version, f"{archive.name}: versionInfo {package.get('versionInfo')}")
        expect(package.get("SPDXID") in document.get("documentDescribes", []), f"{archive.name}: not described")
        zip_sums = {checksum["algorithm"]: checksum["checksumValue"] for checksum in package.get("checksums", [])}
        expect(zip_sums.get("SHA256") == digest(archive, "sha256"), f"{archive.name}: SHA256 differs from the zip's")
        purls = [reference.get("referenceLocator", "") for reference in package.get("externalRefs", [])]
        expect(any(purl.endswith(f"@{version}?arch={arch}") for purl in purls), f"{archive.name}: no purl with arch={arch}")
        if publisher:
            expect(package.get("supplier") == f"Organization: {publisher}", f"{archive.name}: supplier {package.get('supplier')}")
        contained = [files[identifier] for identifier in package.get("hasFiles", []) if identifier in files]
        paths = sorted(entry["fileName"] for entry in contained)
        expect(paths == sorted(f"./{name}/{member}" for member in ARCHIVE_FILES[arch]),
               f"{archive.name}: hasFiles {paths}")
        expect(package.get("licenseDeclared") == "MIT", f"{archive.name}: licenseDeclared {package.get('licenseDeclared')}")
        expect(licence_set(package.get("licenseConcluded")) == licence_set(ARCHIVE_FILES[arch]["launcher.exe"]),
               f"{archive.name}: licenseConcluded {package.get('licenseConcluded')}")
        for entry in contained:
            member = entry["fileName"][len(f"./{name}/"):]
            wanted = ARCHIVE_FILES[arch].get(member)
            expect(wanted and licence_set(entry.get("licenseConcluded")) == licence_set(wanted),
                   f"{entry['fileName']}: licenseConcluded {entry.get('licenseConcluded')}, not {wanted}")
        code = hashlib.sha1("".join(sorted(digest(Path(folder) / entry["fileName"], "sha1")
                                           for entry in contained)).encode()).hexdigest()
        expect(package.get("packageVerificationCode", {}).get("packageVerificationCodeValue") == code,
               f"{archive.name}: packageVerificationCode is not the one its files give")

        for entry in contained:
            if not entry["fileName"].endswith(".exe"):
                continue
            comment = entry.get("comment", "")
            subsystem = "windows" if entry["fileName"].endswith("/launcherw.exe") else "console"
            expect(arch in comment and f"machine {MACHINES[arch]}" in comment and f"{subsystem} subsystem" in comment
                   and version in comment, f"{entry['fileName']}: comment does not give the architecture, machine, "
                   f"subsystem and version: {comment}")
            linked = {}
            for relation in relationships:
                if relation.get("spdxElementId") == entry["SPDXID"] and relation.get("relationshipType") == "STATIC_LINK":
                    linked.setdefault(packages.get(relation.get("relatedSpdxElement"), {}).get("name"), []).append(
                        relation.get("comment", ""))
            wanted_links = {debian_owner(library): licence for library, licence in STATIC_LINKS[arch].items()}
            expect(set(linked) == set(wanted_links), f"{entry['fileName']}: STATIC_LINK to {sorted(map(str, linked))}, "
                   f"not {sorted(map(str, wanted_links))}")
            for owner, licence in wanted_links.items():
                expect(any(licence in comment for comment in linked.get(owner, [])),
                       f"{entry['fileName']}: the STATIC_LINK to {owner} does not name {licence}")
            tools = {}
            for relation in relationships:
                # Every relation to the file but its archive's CONTAINS names a role of the toolchain.
                if (relation.get("relatedSpdxElement") == entry["SPDXID"] and relation.get("spdxElementId") in packages
                        and relation.get("relationshipType") != "CONTAINS"):
                    role = str(relation.get("comment"))
                    kind = "BUILD_DEPENDENCY_OF" if role.endswith("headers") else "BUILD_TOOL_OF"
                    expect(relation.get("relationshipType") == kind,
                           f"{entry['fileName']}: its {role} is related as {relation.get('relationshipType')}")
                    tools.setdefault(role, []).append(packages[relation["spdxElementId"]])
            for role, debian_package in TOOLCHAIN[arch].items():
                named = {tool.get("name"): tool for tool in tools.get(role, [])}
                expect(debian_package in named, f"{entry['fileName']}: no {role} {debian_package} ({list(named)})")
                for tool_name, tool in named.items():
                    tool_version = tool.get("versionInfo")
                    expect(tool_version == dpkg_version(tool_name) != "",
                           f"{entry['fileName']}: {role} {tool_name} {tool_version}, dpkg-query says "
                           f"'{dpkg_version(tool_name)}'")
                    purls = [reference.get("referenceLocator", "") for reference in tool.get("externalRefs", [])]
                    expect(any(purl.startswith(f"pkg:deb/debian/{tool_name}@{tool_version}?arch=") for purl in purls),
                           f"{entry['fileName']}: {role} {tool_name} has no pkg:deb purl: {purls}")
    return found
