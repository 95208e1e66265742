#!/usr/bin/env python3
"""scripts/manifests, checked from outside against what scripts/package really
writes: examples/app packaged for x64 and ARM64 with NAMEw.exe, and for x64
without it, into folders whose path holds a space and a non-ASCII letter.

Every generated file is read back by a YAML or JSON reader of its own (PyYAML,
not the script's writer) and checked against the managers' published rules,
written below as tables: field names, required fields, patterns, lengths, the
architecture names, and what each manager asks beyond its schema (a zip's
nested portable file, one installer per architecture, the files' names and
folders, a Scoop app's name). Each rule is shown to bite: a table of broken
copies of the generated documents must each break the rule it names. Then the
round trip: each manifest's URLs and hashes name the zips that the packages
hold, with the SHA-256 this test computes, and the command, its alias and the
shortcut's target are files in those zips (the target a GUI program). Two runs,
with the folders in either order, and a run over earlier manifests, write the
same bytes; texts that a careless YAML writer would turn into numbers or
booleans come back as the same texts.

ROWS is one bad input per row: its exact line on standard error, its status,
and nothing written under the test's folder.
"""

import copy
import hashlib
import json
import os
import re
import shutil
import sys
import urllib.parse
import zipfile
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import REPO, check, finish, readobj, release_of_this_tree, run, scratch  # noqa: E402

APP = REPO / "examples" / "app"
NAME, VERSION, IDENTIFIER = "Tool", "1.2.3", "Example.Tool"
BASE = "https://downloads.example.invalid/tool/"
OPTIONS = {"--id": IDENTIFIER, "--publisher": "Exämple \"Quoted\" Ltd", "--license": "MIT",
           "--description": "Says hello: with # and 'quotes' in it", "--homepage": "https://example.invalid/tool",
           "--url-base": BASE}
# Texts a YAML 1.1 reader takes for a boolean, a number or null unless they are quoted.
TRICKY = {"--publisher": "No", "--license": "1.10", "--description": "null"}
SCHEMA_VERSION = "1.28.0"

# The YAML manifests' rules, from the manifest schema 1.28.0 (the version,
# defaultLocale and installer files): only the fields these manifests use are
# listed, and any other field counts as a fault.
TEXT = {"type": str}
URL = {"type": str, "pattern": r"[Hh][Tt][Tt][Pp][Ss]?://.+", "max": 2048}
COMMON = {
    "PackageIdentifier": {"required": True, "type": str, "max": 128,
                          "pattern": r'[^.\s\\/:*?"<>|\x01-\x1f]{1,32}(\.[^.\s\\/:*?"<>|\x01-\x1f]{1,32}){1,7}'},
    "PackageVersion": {"required": True, "type": str, "max": 128, "pattern": r'[^\\/:*?"<>|\x01-\x1f]+'},
    "ManifestVersion": {"required": True, "type": str, "enum": [SCHEMA_VERSION]},
}
LOCALE = {"type": str, "max": 20, "pattern": r"([a-zA-Z]{2,3}|[iI]-[a-zA-Z]+|[xX]-[a-zA-Z]{1,8})(-[a-zA-Z]{1,8})*"}
WINGET = {
    "version": {**COMMON, "DefaultLocale": {**LOCALE, "required": True},
                "ManifestType": {"required": True, "type": str, "enum": ["version"]}},
    "defaultLocale": {
        **COMMON, "PackageLocale": {**LOCALE, "required": True},
        "Publisher": {"required": True, "type": str, "min": 2, "max": 256},
        "PackageName": {"required": True, "type": str, "min": 2, "max": 256},
        "PackageUrl": URL,
        "License": {"required": True, "type": str, "min": 3, "max": 512},
        "ShortDescription": {"required": True, "type": str, "min": 3, "max": 256},
        "ManifestType": {"required": True, "type": str, "enum": ["defaultLocale"]}},
    "installer": {
        **COMMON,
        "InstallerType": {"type": str, "enum": ["msix", "msi", "appx", "exe", "zip", "inno", "nullsoft", "wix",
                                                "burn", "pwa", "portable", "font"]},
        "NestedInstallerType": {"type": str, "enum": ["msix", "msi", "appx", "exe", "inno", "nullsoft", "wix",
                                                      "burn", "portable", "font"]},
        "NestedInstallerFiles": {"type": list, "max_items": 1024, "items": {"type": dict, "fields": {
            "RelativeFilePath": {"required": True, "type": str, "min": 1, "max": 512},
            "PortableCommandAlias": {"type": str, "min": 1, "max": 40}}}},
        "Installers": {"required": True, "type": list, "min_items": 1, "max_items": 1024, "items": {
            "type": dict, "fields": {
                "Architecture": {"required": True, "type": str, "enum": ["x86", "x64", "arm", "arm64", "neutral"]},
                "InstallerUrl": {**URL, "required": True},
                "InstallerSha256": {"required": True, "type": str, "pattern": r"[A-Fa-f0-9]{64}"}}}},
        "ManifestType": {"required": True, "type": str, "enum": ["installer"]}},
}
# The file of each manifest type, and the type's name in its schema's address.
WINGET_FILES = {"version": (f"{IDENTIFIER}.yaml", "version"),
                "defaultLocale": (f"{IDENTIFIER}.locale.en-US.yaml", "defaultlocale"),
                "installer": (f"{IDENTIFIER}.installer.yaml", "installer")}

# The JSON app manifest's rules, from Scoop's schema.json and its wiki's "App
# Manifests" (which also asks for a one-line description and a license). Its
# "format": "uri" is RFC 3986's characters here, and a url may not hold "$".
SCOOP_URI = {"type": str, "pattern": r"[A-Za-z][A-Za-z0-9+.-]*:[A-Za-z0-9\-._~:/?#\[\]@!$&'()*+,;=%]+"}
SCOOP_URL = {**SCOOP_URI, "forbid": "$"}
STRINGS = {"type": (str, list), "min_items": 1, "items": {"type": (str, list), "min_items": 1, "items": TEXT}}
SHORTCUTS = {"type": list, "min_items": 1, "items": {"type": list, "min_items": 2, "max_items": 4, "items": TEXT}}
SCOOP_ARCHITECTURE = {"type": dict, "fields": {
    "url": {**SCOOP_URL, "required": True},
    "hash": {"required": True, "type": str, "pattern": r"[a-fA-F0-9]{64}|(sha1|sha256|sha512|md5):([a-fA-F0-9]{32}"
                                                       r"|[a-fA-F0-9]{40}|[a-fA-F0-9]{64}|[a-fA-F0-9]{128})"},
    "bin": STRINGS, "shortcuts": SHORTCUTS}}
SCOOP = {
    "version": {"required": True, "type": str, "pattern": r"[A-Za-z0-9_\-.+]+"},
    "description": {"required": True, "type": str, "pattern": r"[^\n\r]+"},
    "homepage": SCOOP_URI,
    "license": {"required": True, "type": str, "min": 1},
    "architecture": {"type": dict, "fields": {"32bit": SCOOP_ARCHITECTURE, "64bit": SCOOP_ARCHITECTURE,
                                              "arm64": SCOOP_ARCHITECTURE}},
    "bin": STRINGS,
    "shortcuts": SHORTCUTS,
}
SCOOP_APP_NAME = r"[A-Za-z0-9_.-]+"
ARCHITECTURE_NAMES = {"winget": {"x64": "x64", "arm64": "arm64"}, "scoop": {"x64": "64bit", "arm64": "arm64"}}


def problems(value, rule, where):
    """Where value breaks rule, as a list of lines naming the field."""
    kinds = rule.get("type", str)
    if not isinstance(value, kinds):
        wanted = " or ".join(kind.__name__ for kind in (kinds if isinstance(kinds, tuple) else (kinds,)))
        return [f"{where}: {'an' if type(value).__name__[0] in 'aeiou' else 'a'} {type(value).__name__}, "
                f"not {wanted}"]
    found = []
    if isinstance(value, str):
        if "enum" in rule and value not in rule["enum"]:
            found.append(f"{where}: {value!r} is none of {rule['enum']}")
        if "pattern" in rule and not re.fullmatch(rule["pattern"], value):
            found.append(f"{where}: {value!r} does not match {rule['pattern']}")
        if "forbid" in rule and rule["forbid"] in value:
            found.append(f"{where}: {value!r} holds {rule['forbid']}")
        if not rule.get("min", 0) <= len(value) <= rule.get("max", len(value)):
            found.append(f"{where}: {len(value)} characters, not {rule.get('min', 0)} to {rule.get('max')}")
    elif isinstance(value, list):
        if not rule.get("min_items", 0) <= len(value) <= rule.get("max_items", len(value)):
            found.append(f"{where}: {len(value)} items")
        for number, item in enumerate(value):
            found += problems(item, rule["items"], f"{where}[{number}]")
    elif isinstance(value, dict):
        found += [f"{where}.{key}: no field of the manifest" for key in value if key not in rule["fields"]]
        for key, field in rule["fields"].items():
            if key in value:
                found += problems(value[key], field, f"{where}.{key}")
            elif field.get("required"):
                found.append(f"{where}.{key}: required, missing")
    return found


def winget_faults(documents, texts):
    """Where the three YAML manifests break their schema or winget's own rules;
    documents and texts by manifest type."""
    found = []
    for kind, rules in WINGET.items():
        found += problems(documents[kind], {"type": dict, "fields": rules}, kind)
        schema = f"https://aka.ms/winget-manifest.{WINGET_FILES[kind][1]}.{SCHEMA_VERSION}.schema.json"
        if texts[kind].splitlines()[0] != f"# yaml-language-server: $schema={schema}":
            found.append(f"{kind}: the first line does not name the schema {schema}")
    for field in ("PackageIdentifier", "PackageVersion"):
        if len({str(documents[kind].get(field)) for kind in WINGET}) != 1:
            found.append(f"{field}: the three files differ")
    if documents["version"].get("DefaultLocale") != documents["defaultLocale"].get("PackageLocale"):
        found.append("DefaultLocale: not the PackageLocale of the defaultLocale file")
    installer = documents["installer"]
    if installer.get("InstallerType") == "zip" and not (installer.get("NestedInstallerType")
                                                        and installer.get("NestedInstallerFiles")):
        found.append("NestedInstallerType, NestedInstallerFiles: a zip installer needs both")
    architectures = [item.get("Architecture") for item in installer.get("Installers") or [] if isinstance(item, dict)]
    if len(set(architectures)) != len(architectures):
        found.append(f"Installers: an architecture twice in {architectures}")
    return found


def scoop_faults(file_name, document):
    found = problems(document, {"type": dict, "fields": SCOOP}, file_name)
    app = file_name[:-len(".json")] if file_name.endswith(".json") else file_name
    if not re.fullmatch(SCOOP_APP_NAME, app) or app.endswith(".json"):
        found.append(f"{file_name}: the app name {app!r} is not one `scoop install` takes")
    if "url" not in document and not document.get("architecture"):
        found.append(f"{file_name}: architecture: no url for any architecture")
    return found


def edit_installer(field, value):
    def change(documents):
        documents["winget"]["installer"]["Installers"][0][field] = value
    return change


def set_field(manager, kind, field, value):
    """A change that sets (or with None removes) one field of one document."""
    def change(documents):
        document = documents[manager][kind]
        if value is None:
            document.pop(field)
        else:
            document[field] = value
    return change


def rename_scoop(documents):
    documents["scoop"]["My Tool.json"] = documents["scoop"].pop(f"{NAME}.json")


# (the rule, a change that breaks it in a copy of the generated documents, what the fault line names).
BROKEN = [
    ("an architecture the YAML manifests do not know", edit_installer("Architecture", "amd64"),
     "Architecture: 'amd64' is none of"),
    ("an installer hash that is not 64 hex digits", edit_installer("InstallerSha256", "ABC"),
     "InstallerSha256: 'ABC' does not match"),
    ("an installer URL that is not http(s)", edit_installer("InstallerUrl", "ftp://x.invalid/a.zip"),
     "InstallerUrl: 'ftp://x.invalid/a.zip' does not match"),
    ("an installer without its hash", lambda d: d["winget"]["installer"]["Installers"][0].pop("InstallerSha256"),
     "InstallerSha256: required"),
    ("an installer with a field of no schema", edit_installer("Arch", "x64"), "Arch: no field"),
    ("two installers of one architecture", lambda d: d["winget"]["installer"]["Installers"][1].update(
        Architecture=d["winget"]["installer"]["Installers"][0]["Architecture"]), "an architecture twice"),
    ("no installers", set_field("winget", "installer", "Installers", []), "Installers: 0 items"),
    ("an installer type the schema does not know", set_field("winget", "installer", "InstallerType", "tar"),
     "InstallerType: 'tar' is none of"),
    ("a zip without its nested installer type", set_field("winget", "installer", "NestedInstallerType", None),
     "a zip installer needs both"),
    ("a command alias of 41 characters",
     lambda d: d["winget"]["installer"]["NestedInstallerFiles"][0].update(PortableCommandAlias="a" * 41),
     "PortableCommandAlias: 41 characters"),
    ("a nested file without its path",
     lambda d: d["winget"]["installer"]["NestedInstallerFiles"][0].pop("RelativeFilePath"),
     "RelativeFilePath: required"),
    ("an identifier of one part", set_field("winget", "version", "PackageIdentifier", "Tool"),
     "version.PackageIdentifier: 'Tool' does not match"),
    ("an identifier with a space", set_field("winget", "version", "PackageIdentifier", "Ex ample.Tool"),
     "version.PackageIdentifier: 'Ex ample.Tool' does not match"),
    ("an identifier part of 33 characters", set_field("winget", "version", "PackageIdentifier", "E" * 33 + ".Tool"),
     "version.PackageIdentifier: 'EEE"),
    ("identifiers that differ between the files", set_field("winget", "installer", "PackageIdentifier", "Ex.Other"),
     "PackageIdentifier: the three files differ"),
    ("a version with a slash", set_field("winget", "defaultLocale", "PackageVersion", "1/2"),
     "defaultLocale.PackageVersion: '1/2' does not match"),
    ("a version that YAML read as a number", set_field("winget", "version", "PackageVersion", 1.1),
     "version.PackageVersion: a float"),
    ("a manifest version other than the schema's", set_field("winget", "version", "ManifestVersion", "1.12.0"),
     "ManifestVersion: '1.12.0' is none of"),
    ("a manifest type of another file", set_field("winget", "installer", "ManifestType", "version"),
     "installer.ManifestType: 'version' is none of"),
    ("a locale that is none", set_field("winget", "defaultLocale", "PackageLocale", "english!"),
     "PackageLocale: 'english!' does not match"),
    ("locales that differ between the files", set_field("winget", "version", "DefaultLocale", "de-DE"),
     "DefaultLocale: not the PackageLocale"),
    ("a publisher of 1 character", set_field("winget", "defaultLocale", "Publisher", "X"),
     "Publisher: 1 characters, not 2 to 256"),
    ("no license", set_field("winget", "defaultLocale", "License", None), "License: required"),
    ("a license of 2 characters", set_field("winget", "defaultLocale", "License", "MI"),
     "License: 2 characters, not 3 to 512"),
    ("a short description of 257 characters", set_field("winget", "defaultLocale", "ShortDescription", "d" * 257),
     "ShortDescription: 257 characters, not 3 to 256"),
    ("a package URL that is not http(s)", set_field("winget", "defaultLocale", "PackageUrl", "example.invalid"),
     "PackageUrl: 'example.invalid' does not match"),
    ("a package name that YAML read as a boolean", set_field("winget", "defaultLocale", "PackageName", False),
     "PackageName: a bool"),
    ("a field the schema does not have", set_field("winget", "defaultLocale", "Homepage", "https://x.invalid"),
     "Homepage: no field"),
    ("a schema line of another type", lambda d: d["winget-text"].update(
        installer=d["winget-text"]["installer"].replace(".installer.", ".version.")), "does not name the schema"),
    ("a Scoop architecture named x64", lambda d: d["scoop"][f"{NAME}.json"]["architecture"].update(
        x64=d["scoop"][f"{NAME}.json"]["architecture"].pop("64bit")), "x64: no field"),
    ("a Scoop hash that is not hex", lambda d: d["scoop"][f"{NAME}.json"]["architecture"]["64bit"].update(
        hash="sha256:xyz"), "hash: 'sha256:xyz' does not match"),
    ("a Scoop url with $", lambda d: d["scoop"][f"{NAME}.json"]["architecture"]["arm64"].update(
        url=BASE + "$version.zip"), "holds $"),
    ("a Scoop url with a space", lambda d: d["scoop"][f"{NAME}.json"]["architecture"]["arm64"].update(
        url=BASE + "a b.zip"), "a b.zip' does not match"),
    ("a Scoop architecture without its url", lambda d: d["scoop"][f"{NAME}.json"]["architecture"]["arm64"].pop(
        "url"), "url: required"),
    ("no Scoop architecture", set_field("scoop", f"{NAME}.json", "architecture", {}), "no url for any"),
    ("a Scoop version with a space", set_field("scoop", f"{NAME}.json", "version", "1.2 beta"),
     "version: '1.2 beta' does not match"),
    ("a Scoop homepage that is no URI", set_field("scoop", f"{NAME}.json", "homepage", "https://x.invalid/a b"),
     "homepage: 'https://x.invalid/a b' does not match"),
    ("no Scoop description", set_field("scoop", f"{NAME}.json", "description", None), "description: required"),
    ("a Scoop description of two lines", set_field("scoop", f"{NAME}.json", "description", "one\ntwo"),
     "description: 'one\\ntwo' does not match"),
    ("a Scoop field that does not exist", set_field("scoop", f"{NAME}.json", "bins", "Tool.exe"), "bins: no field"),
    ("a Scoop shortcut of one item", set_field("scoop", f"{NAME}.json", "shortcuts", [["Toolw.exe"]]),
     "shortcuts[0]: 1 items"),
    ("a Scoop bin that is a number", set_field("scoop", f"{NAME}.json", "bin", 1), "bin: an int"),
    ("a Scoop app name with a space", rename_scoop, "is not one `scoop install` takes"),
]


def all_faults(documents):
    found = winget_faults(documents["winget"], documents["winget-text"])
    for file_name, document in documents["scoop"].items():
        found += scoop_faults(file_name, document)
    return found


def package(arguments):
    status, out, err = run([REPO / "scripts" / "package", *arguments])
    return check(status == 0, f"scripts/package {' '.join(map(str, arguments))}", out + err)


def manifests(folders, out, options=OPTIONS, script=REPO / "scripts" / "manifests"):
    arguments = [part for option, value in options.items() for part in ((option,) if value is True else (option, value))]
    arguments += ["--out", out] if out else []
    return run([script, *arguments, *folders])


def written(out):
    """{path under out: bytes} of every file there."""
    return {path.relative_to(out).as_posix(): path.read_bytes() for path in sorted(out.rglob("*")) if path.is_file()}


def read_documents(out, yaml, what):
    """The generated documents as a YAML and a JSON reader see them, and the YAML
    texts; None, and a failed check, if a reader refuses one."""
    folder = out / IDENTIFIER / VERSION
    scoop_file = out / f"{NAME}.json"
    try:
        texts = {kind: (folder / name).read_text(encoding="utf-8") for kind, (name, _) in WINGET_FILES.items()}
        documents = {"winget": {kind: yaml.safe_load(text) for kind, text in texts.items()}, "winget-text": texts,
                     "scoop": {scoop_file.name: json.loads(scoop_file.read_text(encoding="utf-8"))}}
    except (OSError, ValueError, yaml.YAMLError) as error:
        check(False, f"{what}: a YAML and a JSON reader read every file", error)
        return None
    return documents


def expected_files():
    return sorted([f"{IDENTIFIER}/{VERSION}/{file_name}" for file_name, _ in WINGET_FILES.values()] + [f"{NAME}.json"])


def check_rules(documents, what):
    """Whether the documents keep the rules, and so have the fields the round trip reads."""
    found = all_faults(documents)
    return check(not found, f"{what}: every file keeps the managers' rules", "\n".join(found))


def check_rules_bite(documents):
    """Each rule of the tables, broken in a copy of good documents, is found."""
    for rule, breaking, named in BROKEN:
        broken = copy.deepcopy(documents)
        try:
            breaking(broken)
        except (KeyError, IndexError) as error:
            check(False, f"the rule check finds {rule}", f"the documents have no {error} to break")
            continue
        found = all_faults(broken)
        check(any(named in line for line in found), f"the rule check finds {rule}", "\n".join(found) or "nothing")


def check_round_trip(documents, folders, windowless, options, work):
    """URLs, hashes, architectures, the command and the texts against the packages;
    the Start-menu shortcut only where --shortcut asks for one."""
    winget, scoop = documents["winget"], documents["scoop"][f"{NAME}.json"]
    installers = {item["Architecture"]: item for item in winget["installer"]["Installers"]}
    check(sorted(installers) == sorted(ARCHITECTURE_NAMES["winget"][arch] for arch in folders)
          and sorted(scoop["architecture"]) == sorted(ARCHITECTURE_NAMES["scoop"][arch] for arch in folders),
          f"one installer per package, by the managers' architecture names ({', '.join(folders)})",
          f"{sorted(installers)} {sorted(scoop['architecture'])}")
    for arch, folder in folders.items():
        (zip_path,) = folder.glob("*.zip")
        digest = hashlib.sha256(zip_path.read_bytes()).hexdigest()
        for manager, url, sha256 in (
                ("YAML", installers.get(arch, {}).get("InstallerUrl", ""), installers.get(arch, {}).get(
                    "InstallerSha256", "")),
                ("JSON", scoop["architecture"].get(ARCHITECTURE_NAMES["scoop"][arch], {}).get("url", ""),
                 scoop["architecture"].get(ARCHITECTURE_NAMES["scoop"][arch], {}).get("hash", ""))):
            check(url.startswith(BASE) and urllib.parse.unquote(url[len(BASE):]) == zip_path.name,
                  f"{manager} {arch}: the URL is the base and the zip's name", url)
            check(sha256.lower() == digest, f"{manager} {arch}: the hash is the zip's SHA-256", f"{sha256} {digest}")
        with zipfile.ZipFile(zip_path) as archive:
            names = set(archive.namelist())
            targets = [f"{NAME}.exe"] + ([f"{NAME}w.exe"] if windowless else [])
            check(all(name in names for name in targets), f"{arch}: {', '.join(targets)} are at the zip's root")
            if windowless and f"{NAME}w.exe" in names:
                archive.extract(f"{NAME}w.exe", work / arch)
                check(readobj(work / arch / f"{NAME}w.exe")[1] == "GUI",
                      f"{arch}: the shortcut's target is a GUI program, which opens no console")
    nested = winget["installer"]["NestedInstallerFiles"]
    check(winget["installer"]["NestedInstallerType"] == "portable"
          and nested == [{"RelativeFilePath": f"{NAME}.exe", "PortableCommandAlias": NAME}],
          f"YAML: the nested portable file is {NAME}.exe, called as {NAME}", nested)
    check(scoop.get("bin") == f"{NAME}.exe", f"JSON: bin names {NAME}.exe", scoop.get("bin"))
    shortcuts = [[f"{NAME}w.exe", NAME]] if options.get("--shortcut") else None
    check(scoop.get("shortcuts") == shortcuts, f"JSON: the Start-menu shortcut {shortcuts}", scoop.get("shortcuts"))
    locale = winget["defaultLocale"]
    said = (locale["PackageName"], locale["PackageVersion"], locale["Publisher"], locale["License"],
            locale["ShortDescription"], locale.get("PackageUrl"), scoop["version"], scoop["description"],
            scoop["license"], scoop.get("homepage"))
    given = (NAME, VERSION, options["--publisher"], options["--license"], options["--description"],
             options.get("--homepage"), VERSION, options["--description"], options["--license"],
             options.get("--homepage"))
    check(said == given, "the name, version and texts are the packages' and the options', as strings", said)


def forge(dest, source, name=NAME, version=VERSION, arch=None, edit=None, listed=None):
    """A copy of a package folder whose record says name, version and arch (its
    zip a hard link to the real one, under the matching name), the record changed
    by edit (which may return a text to write instead), and a SHA256SUMS that
    lists the files named by listed (default: the zip and the record)."""
    (record_path,) = [path for path in source.glob("*.json") if not path.name.endswith(".spdx.json")]
    record = json.loads(record_path.read_text(encoding="utf-8"))
    arch = arch or record["arch"]
    stem = f"{name}-{version}-windows-{arch}"
    dest.mkdir(parents=True)
    os.link(source / record["archive"], dest / f"{stem}.zip")
    old = record["name"]
    record.update(name=name, version=version, arch=arch, archive=f"{stem}.zip", command=f"{name}.exe",
                  executables={(name + key[len(old):] if key.startswith(old) else key): digest
                               for key, digest in record["executables"].items()})
    text = edit(record) if edit else None
    (dest / f"{stem}.json").write_text(text if text is not None else json.dumps(record, indent=2), encoding="utf-8")
    listed = [f"{stem}.zip", f"{stem}.json"] if listed is None else listed
    sums = "".join(f"{hashlib.sha256((dest / n).read_bytes()).hexdigest()}  {n}\n" for n in listed)
    (dest / "SHA256SUMS").write_text(sums, encoding="utf-8")
    return dest


def drop_executable(name):
    def edit(record):
        record["executables"].pop(name)
    return edit


def bad_inputs(work, packages):
    """{place: path} of the folders ROWS use, made from copies of real packages."""
    bad = work / "bad ü"
    x64, arm64, console = packages["x64"], packages["arm64"], packages["console"]
    places = {"x64": x64, "arm64": arm64, "console": console, "missing": bad / "missing"}
    forged = {
        "other version": lambda d: forge(d, arm64, version="1.2.4"),
        "other name": lambda d: forge(d, arm64, name="Other"),
        "x64 copy": lambda d: forge(d, x64),
        "spaced name": lambda d: forge(d, x64, name="My Tool"),
        "short name": lambda d: forge(d, x64, name="T"),
        "long name": lambda d: forge(d, x64, name="n" * 41),
        "json name": lambda d: forge(d, x64, name="tool.json"),
        "exe name": lambda d: forge(d, x64, name="tool.exe"),
        "long version": lambda d: forge(d, x64, version="1." + "0" * 127),
        "tilde version": lambda d: forge(d, x64, version="1.2.3~rc"),
        "x86": lambda d: forge(d, x64, arch="x86"),
        "misnamed record": lambda d: forge(d, x64, edit=lambda r: r.update(command="Other.exe")),
        "not JSON": lambda d: forge(d, x64, edit=lambda r: "{not json"),
        "no executables": lambda d: forge(d, x64, edit=lambda r: r.pop("executables") and None),
        "command unrecorded": lambda d: forge(d, x64, edit=drop_executable(f"{NAME}.exe")),
        "no record listed": lambda d: forge(d, x64, listed=[f"{NAME}-{VERSION}-windows-x64.zip"]),
        "no zip listed": lambda d: forge(d, x64, listed=[f"{NAME}-{VERSION}-windows-x64.json"]),
        "outside": lambda d: forge(d, x64, listed=[]),
        "windowless console": lambda d: forge(d, console, edit=lambda r: r["executables"].update(
            {f"{NAME}w.exe": "0" * 64})),
        "wrong launcher": lambda d: forge(d, x64, edit=lambda r: r["executables"].update(
            {f"{NAME}.exe": "0" * 64})),
        "two records": lambda d: forge(d, x64),
        "not a zip": lambda d: forge(d, x64),
        "changed zip": lambda d: forge(d, x64),
        "changed record": lambda d: forge(d, x64),
        "linked zip": lambda d: forge(d, x64),
        "linked sums": lambda d: forge(d, x64),
        "bad sums line": lambda d: forge(d, x64),
        "no sums": lambda d: forge(d, x64),
    }
    for place, make in forged.items():
        places[place] = make(bad / place)
    stem = f"{NAME}-{VERSION}-windows-x64"

    def relist(folder, lines):
        (folder / "SHA256SUMS").write_text("".join(lines), encoding="utf-8")

    def summed(folder, name):
        return f"{hashlib.sha256((folder / name).read_bytes()).hexdigest()}  {name}\n"

    relist(places["outside"], [summed(x64, f"{stem}.json").replace(stem, f"../x64/{stem}")])
    shutil.copy(x64 / f"{stem}.json", places["two records"] / "other.json")
    relist(places["two records"], [summed(places["two records"], n) for n in (f"{stem}.zip", f"{stem}.json",
                                                                               "other.json")])
    (places["not a zip"] / f"{stem}.zip").unlink()
    (places["not a zip"] / f"{stem}.zip").write_bytes(b"PK not a zip")
    relist(places["not a zip"], [summed(places["not a zip"], n) for n in (f"{stem}.zip", f"{stem}.json")])
    (places["changed zip"] / f"{stem}.zip").unlink()
    shutil.copy(x64 / f"{stem}.zip", places["changed zip"] / f"{stem}.zip")
    with open(places["changed zip"] / f"{stem}.zip", "ab") as changed:
        changed.write(b"\0")
    with open(places["changed record"] / f"{stem}.json", "a", encoding="utf-8") as changed:
        changed.write(" ")
    (places["linked zip"] / f"{stem}.zip").unlink()
    (places["linked zip"] / f"{stem}.zip").symlink_to(x64 / f"{stem}.zip")
    (places["linked sums"] / "SHA256SUMS").unlink()
    (places["linked sums"] / "SHA256SUMS").symlink_to(x64 / "SHA256SUMS")
    relist(places["bad sums line"], [summed(x64, f"{stem}.zip"), "not a line of sums\n"])
    (places["no sums"] / "SHA256SUMS").unlink()
    places["a file"] = x64 / f"{stem}.zip"
    places["others"] = work / "outputs" / "others"
    places["others"].mkdir(parents=True)
    (places["others"] / "keep.txt").write_text("not to be touched", encoding="utf-8")
    return places


STEM = f"{NAME}-{VERSION}-windows"
# (what is wrong, option changes (None leaves one out), the folders, status, the line on standard error).
ROWS = [
    ("no arguments at all", "EMPTY", [], 2,
     "--id, --publisher, --license, --description, --url-base are required (see --help)"),
    ("an unknown option", {"--colour": "red"}, ["x64"], 2, "unknown argument '--colour' (see --help)"),
    ("an option without its value", {"TRAILING": "--out"}, ["x64"], 2, "--out needs a value"),
    ("an option given twice", {"TWICE": "--id"}, ["x64"], 2, "--id is given twice"),
    ("no package folder", {}, [], 2, "no package folder given (see --help)"),
    ("an http:// URL base", {"--url-base": "http://downloads.example.invalid/tool/"}, ["x64"], 1,
     "--url-base 'http://downloads.example.invalid/tool/' does not start with https://"),
    ("a URL base without its closing /", {"--url-base": "https://downloads.example.invalid/tool"}, ["x64"], 1,
     "--url-base 'https://downloads.example.invalid/tool' is not the URL of a folder: it must end in / and hold "
     "no ? or #"),
    ("a URL base with a query", {"--url-base": "https://downloads.example.invalid/get?file=/"}, ["x64"], 1,
     "--url-base 'https://downloads.example.invalid/get?file=/' is not the URL of a folder: it must end in / and "
     "hold no ? or #"),
    *[(f"a URL base with {what}", {"--url-base": f"https://downloads.example.invalid/{part}/"}, ["x64"], 1,
       f"--url-base 'https://downloads.example.invalid/{part}/' holds a character a URL cannot (a space, a "
       "non-ASCII letter, $, quotes, ...): percent-encode it")
      for what, part in (("a space", "my tool"), ("a non-ASCII letter", "tööl"), ("a $", "$version"),
                         ("a quote", 'a"b'))],
    ("a URL base without a host", {"--url-base": "https:///tool/"}, ["x64"], 1,
     "--url-base 'https:///tool/' is not an http:// or https:// URL with a host"),
    ("an ftp:// homepage", {"--homepage": "ftp://example.invalid/"}, ["x64"], 1,
     "--homepage 'ftp://example.invalid/' is not an http:// or https:// URL with a host"),
    ("a homepage with a space", {"--homepage": "https://example.invalid/my tool"}, ["x64"], 1,
     "--homepage 'https://example.invalid/my tool' holds a character a URL cannot (a space, a non-ASCII letter, "
     "$, quotes, ...): percent-encode it"),
    *[(f"an identifier {what}", {"--id": identifier}, ["x64"], 1,
       f"--id '{identifier}' is not PUBLISHER.NAME: 2 to 8 parts between dots, each 1 to 32 characters without "
       "spaces or \\ / : * ? \" < > |, 128 in all")
      for what, identifier in (("of one part", "Tool"), ("with a space", "Example Ltd.Tool"),
                               ("with an empty part", "Example..Tool"), ("with a part of 33", "E" * 33 + ".Tool"),
                               ("of 9 parts", ".".join("abcdefghi")), ("of 129 characters", ".".join(["e" * 32] * 3)
                                                                        + "." + "t" * 30),
                               ("with a colon", "Example:Ltd.Tool"), ("ending in a dot", "Example.Tool."))],
    *[(f"{option[2:]} of {len(text)} characters", {option: text}, ["x64"], 1,
       f"{option} '{text}' must be {least} to {most} characters long, not {len(text)}")
      for option, least, most, text in (("--publisher", 2, 256, "X"), ("--publisher", 2, 256, "p" * 257),
                                        ("--license", 3, 512, "MI"), ("--license", 3, 512, "l" * 513),
                                        ("--description", 3, 256, "ok"), ("--description", 3, 256, "d" * 257))],
    *[(f"{option[2:]} with {what}", {option: f"a{character}b"}, ["x64"], 1,
       f"{option} '{shown}' holds a line break, a control character or bytes that are not UTF-8; the manifests "
       "take one line of text")
      for option, what, character, shown in (("--description", "a line break", "\n", "a\\x0ab"),
                                             ("--description", "a tab", "\t", "a\\x09b"),
                                             ("--publisher", "a line separator", "\u2028", "a\\u2028b"),
                                             ("--license", "a carriage return", "\r", "a\\x0db"),
                                             ("--description", "a byte that is not UTF-8", "\udcff", "a\\udcffb"))],
    ("a package folder that does not exist", {}, ["missing"], 1, "{missing} is not a folder"),
    ("a zip given as the folder", {}, ["a file"], 1, "{a file} is not a folder"),
    ("a folder without SHA256SUMS", {}, ["no sums"], 1, "{no sums}/SHA256SUMS is missing or not a file"),
    ("SHA256SUMS that is a link", {}, ["linked sums"], 1,
     "{linked sums}/SHA256SUMS is a link; give the package's own files"),
    ("a zip that is a link", {}, ["linked zip"], 1, "{linked zip}/" + STEM + "-x64.zip is a link; give the "
     "package's own files"),
    ("SHA256SUMS with a line that is none", {}, ["bad sums line"], 1,
     "{bad sums line}/SHA256SUMS: line 2 is not 'SHA-256  NAME'"),
    ("SHA256SUMS naming a file outside its folder", {}, ["outside"], 1,
     "{outside}/SHA256SUMS names '../x64/" + STEM + "-x64.json', which is not a file in that folder"),
    ("a zip that does not match SHA256SUMS", {}, ["changed zip"], 1,
     "{changed zip}/" + STEM + "-x64.zip does not match {changed zip}/SHA256SUMS"),
    ("a record that does not match SHA256SUMS", {}, ["changed record"], 1,
     "{changed record}/" + STEM + "-x64.json does not match {changed record}/SHA256SUMS"),
    ("SHA256SUMS listing no record", {}, ["no record listed"], 1,
     "{no record listed}/SHA256SUMS lists 0 package records, not one: give one folder of scripts/package per "
     "architecture"),
    ("SHA256SUMS listing two records", {}, ["two records"], 1,
     "{two records}/SHA256SUMS lists 2 package records, not one: give one folder of scripts/package per "
     "architecture"),
    ("SHA256SUMS not listing the zip", {}, ["no zip listed"], 1,
     "{no zip listed}/SHA256SUMS does not list " + STEM + "-x64.zip"),
    ("a record that is not JSON", {}, ["not JSON"], 1,
     "{not JSON}/" + STEM + "-x64.json cannot be read as JSON: Expecting property name enclosed in double quotes: "
     "line 1 column 2 (char 1)"),
    ("a record without executables", {}, ["no executables"], 1,
     "{no executables}/" + STEM + "-x64.json is not a record of scripts/package: it needs name, version, arch, "
     "archive, command, executables"),
    ("a record without its command's SHA-256", {}, ["command unrecorded"], 1,
     "{command unrecorded}/" + STEM + "-x64.json lists no SHA-256 for its command Tool.exe"),
    ("a record of an architecture neither manager gets here", {}, ["x86"], 1,
     "{x86}/" + STEM + "-x86.json records the architecture 'x86', not x64 or arm64"),
    ("a record whose command is not its name's", {}, ["misnamed record"], 1,
     "{misnamed record}/" + STEM + "-x64.json does not name itself, its zip and its command as " + STEM
     + "-x64.json, " + STEM + "-x64.zip and Tool.exe"),
    ("a name with a space", {}, ["spaced name"], 1,
     "the name 'My Tool' (in My Tool-1.2.3-windows-x64.json) holds a space: a name may hold letters, digits and "
     ". _ - only, which is what a Scoop app's name and a command alias may be"),
    ("a name ending in .json", {}, ["json name"], 1,
     "the name 'tool.json' (in tool.json-1.2.3-windows-x64.json) ends in .json, which a Scoop app's name may not"),
    ("a name ending in .exe", {}, ["exe name"], 1,
     "the name 'tool.exe' (in tool.exe-1.2.3-windows-x64.json) ends in .exe: give the name without it (the console "
     "launcher becomes NAME.exe)"),
    ("a name of 1 character", {}, ["short name"], 1,
     "the name 'T' (in T-1.2.3-windows-x64.json) must be 2 to 40 characters long to be a command alias, not 1"),
    ("a name of 41 characters", {}, ["long name"], 1,
     f"the name '{'n' * 41}' (in {'n' * 41}-1.2.3-windows-x64.json) must be 2 to 40 characters long to be a "
     "command alias, not 41"),
    ("a version of 129 characters", {}, ["long version"], 1,
     f"the version '1.{'0' * 127}' (in Tool-1.{'0' * 127}-windows-x64.json) is longer than the 128 characters a "
     "manifest's version may have"),
    ("a version with a ~", {}, ["tilde version"], 1,
     "the version '1.2.3~rc' (in Tool-1.2.3~rc-windows-x64.json) is not a version a file name and both package "
     "managers take: letters, digits and . + _ - only, beginning with a letter or digit and not ending in a dot"),
    ("--shortcut for packages without the windowless launcher", {"--shortcut": True}, ["console"], 1,
     "--shortcut starts Toolw.exe, which {console} does not hold: package with --windowless"),
    ("--shortcut with a value", {"--shortcut=yes": True}, ["x64"], 2, "unknown argument '--shortcut=yes' (see --help)"),
    ("a zip that is no zip", {}, ["not a zip"], 1,
     "{not a zip}/" + STEM + "-x64.zip cannot be read as a zip: File is not a zip file"),
    ("a record listing a launcher the zip does not hold", {}, ["windowless console"], 1,
     "{windowless console}/" + STEM + "-x64.zip holds no Toolw.exe at its root, which its record lists"),
    ("a zip whose launcher is not the recorded one", {}, ["wrong launcher"], 1,
     "Tool.exe in {wrong launcher}/" + STEM + "-x64.zip is not the file its record lists"),
    ("packages of two versions", {}, ["x64", "other version"], 1,
     "{other version} holds Tool 1.2.4, not Tool 1.2.3 as {x64} does"),
    ("packages of two applications", {}, ["x64", "other name"], 1,
     "{other name} holds Other 1.2.3, not Tool 1.2.3 as {x64} does"),
    ("an architecture given twice", {}, ["x64", "arm64", "x64 copy"], 1, "x64 is given twice: {x64} and {x64 copy}"),
    ("one folder given twice", {}, ["arm64", "arm64"], 1, "arm64 is given twice: {arm64} and {arm64}"),
    ("one package with the windowless launcher and one without", {}, ["console", "arm64"], 1,
     "{arm64} has Toolw.exe and {console} has not: package every architecture alike"),
    ("an output that holds other files", {"--out": "{others}"}, ["x64"], 1,
     "--out {others} exists and is not a folder of earlier manifests only; not replacing it"),
    ("an output that is a file", {"--out": "{a file}"}, ["x64"], 1,
     "--out {a file} exists and is not a folder of earlier manifests only; not replacing it"),
    ("an output in a folder that does not exist", {"--out": "{missing}/out"}, ["x64"], 1,
     "--out {missing}/out: the folder {missing} does not exist"),
]


def snapshot(folder):
    """Every path under folder with its kind, size and modification time: a write shows."""
    state = {}
    for root, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(root, name)
            status = os.lstat(path)
            state[os.path.relpath(path, folder)] = (status.st_mode, status.st_size, status.st_mtime_ns)
    return state


def row_command(change, folders, places, out):
    if change == "EMPTY":
        return []
    options = {**OPTIONS, "--out": str(out)}
    trailing = change.get("TRAILING")
    twice = change.get("TWICE")
    options.update({key: value for key, value in change.items() if key not in ("TRAILING", "TWICE")})
    arguments = [str(places[folder]) for folder in folders]
    for option, value in options.items():
        if value is True:
            arguments.append(option)
        elif value is not None and option != trailing:
            arguments += [option, value.format(**{key: str(path) for key, path in places.items()})]
    if twice:
        arguments += [twice, options[twice]]
    return arguments + ([trailing] if trailing else [])


def check_rows(work, places):
    out = work / "outputs" / "manifests"
    text_places = {key: str(path) for key, path in places.items()}
    for what, change, folders, status_expected, message in ROWS:
        before = snapshot(work)
        status, said, err = run([REPO / "scripts" / "manifests", *row_command(change, folders, places, out)])
        changed = sorted(set(snapshot(work).items()) ^ set(before.items()))
        expected = f"manifests: {message.format(**text_places)}\n"
        check(status == status_expected and said == "" and err == expected and not changed,
              f"{what}: status {status_expected}, one line, nothing written",
              f"status {status}\nstdout: {said!r}\nstderr: {err!r}\nexpected: {expected!r}\nchanged: {changed[:4]}")


def main():
    status, said, err = run([REPO / "scripts" / "install-deps", "python3-yaml"])
    if not check(status == 0, "scripts/install-deps python3-yaml (the YAML reader of this test)", said + err):
        finish()
    import yaml  # noqa: PLC0415 - installed just above

    work = scratch("manifests-test")
    release = release_of_this_tree(work / "release")
    folder = work / "packages ü"
    folder.mkdir()
    common = ["--app", APP, "--name", NAME, "--version", VERSION]
    packages = {"x64": folder / "x64 out", "arm64": folder / "arm64 out", "console": folder / "x64 console"}
    made = [package([*common, "--arch", "x64", "--windowless", "--launchers", release["x64"], "--out",
                     packages["x64"]]),
            package([*common, "--arch", "arm64", "--windowless", "--launchers", release["arm64"], "--out",
                     packages["arm64"]]),
            package([*common, "--arch", "x64", "--launchers", release["x64"], "--out", packages["console"]])]
    if not all(made):
        finish()
    both = {"x64": packages["x64"], "arm64": packages["arm64"]}

    out = work / "out ü" / "manifests"
    out.parent.mkdir()
    with_shortcut = {**OPTIONS, "--shortcut": True}
    status, said, err = manifests([packages["arm64"], packages["x64"]], out, with_shortcut)
    check(status == 0 and not err, "scripts/manifests --shortcut for x64 and ARM64", said + err)
    check(sorted(written(out)) == expected_files(), "it writes the three YAML files under ID/VERSION/ and NAME.json",
          sorted(written(out)))
    documents = read_documents(out, yaml, "x64 and ARM64")
    if documents and check_rules(documents, "x64 and ARM64"):
        check_rules_bite(documents)
        check_round_trip(documents, both, True, with_shortcut, work)

    first = written(out)
    (out / "Old.json").write_text("{}", encoding="utf-8")
    status, said, err = manifests([packages["x64"], packages["arm64"]], out, with_shortcut)
    check(status == 0 and written(out) == first, "a second run, with the folders in the other order and over "
          "earlier manifests, writes the same bytes and nothing else", said + err)

    console_out = work / "console manifests"
    status, said, err = manifests([packages["console"]], console_out)
    check(status == 0 and sorted(written(console_out)) == expected_files(), "scripts/manifests for x64 alone, "
          "without NAMEw.exe", said + err)
    documents = read_documents(console_out, yaml, "x64 without NAMEw.exe")
    if documents and check_rules(documents, "x64 without NAMEw.exe"):
        check_round_trip(documents, {"x64": packages["console"]}, False, OPTIONS, work)

    # Without --out, the script writes into its own tree: a copy of it here.
    tree = work / "tree ü"
    (tree / "scripts").mkdir(parents=True)
    for name in ("manifests", "shipping.py"):
        shutil.copy2(REPO / "scripts" / name, tree / "scripts" / name)
    options = {key: value for key, value in {**OPTIONS, **TRICKY}.items() if key != "--homepage"}
    status, said, err = manifests(both.values(), None, options, tree / "scripts" / "manifests")
    default_out = tree / "out" / "manifests"
    check(status == 0 and default_out.is_dir() and sorted(written(default_out)) == expected_files(),
          "without --out it writes out/manifests in its own tree", said + err)
    what = f"texts YAML could misread ({', '.join(TRICKY.values())}), no homepage, no --shortcut"
    documents = read_documents(default_out, yaml, what)
    if documents and check_rules(documents, what):
        check_round_trip(documents, both, True, options, work)

    check_rows(work, bad_inputs(work, packages))
    finish()


if __name__ == "__main__":
    main()
