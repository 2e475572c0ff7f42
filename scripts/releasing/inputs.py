# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
"""A release folder read as hostile input: its BUILDINFO, its SHA256SUMS and
the names and kinds of its files, each held to what this project makes
before anything is run, fetched, copied or printed."""
import errno
import os
import re
import stat
from pathlib import Path


class Failure(Exception):
    """Ends the run with CODE, the message on standard error."""

    def __init__(self, code, message):
        super().__init__(message)
        self.code = code


def fail(code, message):
    raise Failure(code, message)


def shown(text):
    """TEXT as it may reach a terminal: every byte that could move the cursor
    or colour a line written as an escape, and a byte that is no UTF-8 (read
    from a file name) as \\xNN."""
    out = []
    for character in str(text):
        if 0xDC80 <= ord(character) <= 0xDCFF:  # os.fsdecode's stand-in for a byte
            out.append(f"\\x{ord(character) - 0xDC00:02x}")
        elif character == "\\" or not character.isprintable():
            out.append(character.encode("unicode_escape").decode("ascii"))
        else:
            out.append(character)
    return "".join(out)


# BUILDINFO lists some 500 packages in ~30 KB and SHA256SUMS some 130 files
# in ~15 KB: a file 30 times that size is no release's.
TEXT_LIMIT = 1 << 20

# Debian's own syntax (policy 5.6.1 and 5.6.12; dpkg-architecture) for what
# BUILDINFO names, and a mirror as a plain address, which no shell, apt line
# or option can be made of.
PACKAGE_NAME = re.compile(r"[a-z0-9][a-z0-9+.-]+")
PACKAGE_VERSION = re.compile(r"([0-9]+:)?[0-9][A-Za-z0-9.+~-]*")
CODE_NAME = re.compile(r"[a-z]{2,20}")
MIRROR = re.compile(r"https?://[A-Za-z0-9.-]+(:[0-9]{1,5})?(/[A-Za-z0-9._~%+-]*)*")
# snapshot.debian.org's archive of a day: its Release files are past their
# Valid-Until, which apt then must be told to pass over.
DATED_SNAPSHOT = re.compile(r".*/[0-9]{8}T[0-9]{6}Z/?")
COMMIT = re.compile(r"[0-9a-f]{40}")
EPOCH = re.compile(r"[0-9]{1,12}")
VERSION = re.compile(r"[0-9]{1,4}(\.[0-9]{1,4}){2}")
SHA256 = re.compile(r"[0-9a-f]{64}")


def mirror(address, where):
    """ADDRESS, a Debian mirror's http:// or https:// address, or a refusal naming WHERE."""
    if not MIRROR.fullmatch(address):
        fail(2, f"{where}: the mirror \"{shown(address)}\" is not a plain http:// or https:// address")
    return address


def is_dated_snapshot(address):
    return bool(DATED_SNAPSHOT.fullmatch(address))


def debian_architectures(table):
    """Every Debian architecture a release root may hold: the machine's own (amd64) first."""
    return list(dict.fromkeys(["amd64"] + [a for program in table["linux"] for a in program["debian"]]))


def read_buildinfo(text, table, where="BUILDINFO"):
    """BUILDINFO's fields by name, each checked, its packages as NAME=VERSION:
    a refusal (2) naming the line of anything a release of this project does
    not write."""
    lines = text.split("\n")
    if lines[-1] != "" or not lines[0]:
        fail(2, f"{where} is not a BUILDINFO made by scripts/release.sh: it does not end its last line")
    head = re.fullmatch(r"Zandrel (\S+), made by scripts/release\.sh", lines[0])
    if not head or not VERSION.fullmatch(head.group(1)):
        fail(2, f"{where} line 1: \"{shown(lines[0])}\" is not \"Zandrel X.Y.Z, made by scripts/release.sh\"")
    fields, architectures = {"version": head.group(1), "packages": []}, debian_architectures(table)
    checks = {
        "commit": lambda v: COMMIT.fullmatch(v),
        "SOURCE_DATE_EPOCH": lambda v: EPOCH.fullmatch(v),
        "tools": lambda v: v.isprintable(),
        "root": lambda v: re.fullmatch(r"Debian [A-Za-z0-9./+~-]{1,40}, made by mmdebstrap", v),
        "suite": lambda v: CODE_NAME.fullmatch(v),
        "architectures": lambda v: v.split(" ")[0] == "amd64" and len(set(v.split(" "))) == len(v.split(" ")) and
        all(a in architectures for a in v.split(" ")),
        "mirror": lambda v: MIRROR.fullmatch(v),
        "packages": lambda v: v == "",
    }
    listing = False  # past "packages:", each line a package
    for number, line in enumerate(lines[1:-1], start=2):
        name, separator, value = line.partition(":")
        if listing:
            package = re.fullmatch(r"  (\S+) (\S+)", line)
            if not package:
                fail(2, f"{where} line {number}: \"{shown(line)}\" is not a package and its version")
            qualified, version = package.groups()
            package_name, _, architecture = qualified.partition(":")
            if not PACKAGE_NAME.fullmatch(package_name) or (architecture and architecture not in architectures):
                fail(2, f"{where} line {number}: \"{shown(qualified)}\" is not a Debian package's name")
            if not PACKAGE_VERSION.fullmatch(version):
                fail(2, f"{where} line {number}: \"{shown(version)}\" is not a Debian package's version")
            fields["packages"].append(f"{qualified}={version}")
            continue
        value = value[1:] if value.startswith(" ") else value
        if not separator or name not in checks or (name in fields and name != "packages") or \
                (name == "packages" and line != "packages:"):
            fail(2, f"{where} line {number}: \"{shown(line)}\" is no field of a release's BUILDINFO, or said twice")
        if name == "commit" and value.endswith(" with changes not committed"):
            fail(2, f"{where} line {number}: the release was made from changes not committed, "
                    "which no one can make again: it is no release to sign or check")
        if not checks[name](value):
            fail(2, f"{where} line {number}: the {name} \"{shown(value)}\" is not one a release can have")
        if name == "packages":
            listing = True
        else:
            fields[name] = value
    for needed in ("commit", "SOURCE_DATE_EPOCH"):
        if needed not in fields:
            fail(2, f"{where} gives no {needed}")
    made_in_root = [name for name in ("root", "suite", "architectures", "mirror") if name in fields]
    if "tools" in fields and made_in_root:
        fail(2, f"{where} says both that it was made with this machine's tools and in a release root")
    if "tools" not in fields and (len(made_in_root) < 4 or not fields["packages"]):
        fail(2, f"{where} names no release root (root, suite, architectures, mirror, packages)")
    return fields


def artefact_names(table, version):
    """Each artefact the table names at VERSION, with its kind: one of a kind, or one
    for each program and each Debian architecture that its name pattern holds."""
    names = []
    for row in table["artefacts"]:
        programs = [table["windows"]] if row["kind"].startswith("windows") else table["linux"]
        for program in programs if re.search(r"\{(name|debian|rpm)\}", row["name"]) else [{}]:
            for debian in program.get("debian", [None]) if "{debian}" in row["name"] else [None]:
                names.append({"kind": row["kind"], "name": row["name"].format(
                    version=version, name=program.get("name"), debian=debian, rpm=program.get("rpm"))})
    return names


def release_files(table, version):
    """Every file a release of VERSION can hold, by name, with its place:
    `artefact` (made by the build), `signature` (the Authenticode signatures,
    listed like artefacts), `repository` (apt/ and rpm/, listed once signed),
    `sums` (SHA256SUMS), `beside` (what a release holds beside its list: a
    `.sha256` of a listed file, an OpenPGP signature)."""
    apt, rpm = table["signing"]["apt"], table["signing"]["rpm"]
    artefacts = artefact_names(table, version)
    of_kind = {kind: [a["name"] for a in artefacts if a["kind"] == kind] for kind in {a["kind"] for a in artefacts}}
    suite = f"apt/dists/{apt['suite']}"
    files = {a["name"]: "artefact" for a in artefacts}
    files.update({name.format(version=version, name=table["windows"]["name"]): "signature"
                  for name in table["signing"]["authenticode"]})
    files.update({name: "repository" for name in [
        f"apt/{apt['keyring']}", f"apt/{apt['sources']}", f"{suite}/Release",
        *(f"apt/pool/{apt['component']}/z/zandrel/{n}" for n in of_kind["debian_packages"]),
        *(f"{suite}/{apt['component']}/binary-{a}/Packages{ending}" for a in debian_architectures(table)
          for ending in ("", ".gz", ".xz")),
        *(f"rpm/{n}" for n in of_kind["rpm_package"]), f"rpm/{rpm['key']}", f"rpm/{rpm['repository']}",
        "rpm/repodata/repomd.xml"]})
    files.update({f"{name}.sha256": "beside" for name, place in list(files.items()) if "/" not in name})
    files.update({name: "beside" for name in ["SHA256SUMS.asc", f"{suite}/InRelease", f"{suite}/Release.gpg",
                                              "rpm/repodata/repomd.xml.asc", *(f"{n}.asc" for n in of_kind["source"])]})
    files["SHA256SUMS"] = "sums"
    return files


# createrepo_c names its metadata by its own SHA-256.
REPODATA = re.compile(r"rpm/repodata/[0-9a-f]{64}-(primary|filelists|other)\.xml\.gz")


def place_of(name, files):
    """NAME's place in a release (see release_files), or None for a name no release holds."""
    return files.get(name) or ("repository" if REPODATA.fullmatch(name) else None)


# A name of the release's own making: folders and files of letters, digits and
# . _ + ~ -, none starting with a dot or a dash.
PLAIN_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._+~-]*(/[A-Za-z0-9][A-Za-z0-9._+~-]*)*")


def read_sums(text, files=None, where="SHA256SUMS"):
    """SHA256SUMS's digests by name, in its order: each line a sum, two blanks
    and a name, each once; the name of a file a release lists (FILES, from
    release_files), or else a plain name."""
    sums = {}
    if text and not text.endswith("\n"):
        fail(2, f"{where} is not a list of SHA-256 sums: its last line is not ended")
    for number, line in enumerate(text.split("\n")[:-1], start=1):
        digest, separator, name = line.partition("  ")
        if not separator or not SHA256.fullmatch(digest):
            fail(2, f"{where} is not a list of SHA-256 sums: line {number} is \"{shown(line)}\"")
        if not PLAIN_NAME.fullmatch(name) or \
                (files is not None and place_of(name, files) not in ("artefact", "signature", "repository")):
            fail(2, f"{where} line {number}: \"{shown(name)}\" is no file a release lists")
        if name in sums:
            fail(2, f"{where} line {number}: {shown(name)} is listed twice")
        sums[name] = digest
    return sums


def _open(name, flags, dir_fd, shown_as):
    try:
        return os.open(name, flags | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=dir_fd)
    except OSError as error:
        if error.errno == errno.ELOOP:
            fail(2, f"{shown(shown_as)} is a link: a release holds none")
        fail(2, f"{shown(shown_as)} cannot be read: {error.strerror}")


def read_text(folder, name, limit=TEXT_LIMIT):
    """FOLDER's file NAME as text, never through a link, or None where there is none."""
    if not os.path.lexists(Path(folder) / name):
        return None
    top = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        descriptor = _open(name, os.O_RDONLY | os.O_NONBLOCK, top, Path(folder) / name)
    finally:
        os.close(top)
    with os.fdopen(descriptor, "rb") as opened:
        if not stat.S_ISREG(os.fstat(opened.fileno()).st_mode):
            fail(2, f"{shown(Path(folder) / name)} is not a plain file")
        data = opened.read(limit + 1)
    if len(data) > limit:
        fail(2, f"{shown(Path(folder) / name)} is larger than any release's ({limit} bytes at most)")
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        fail(2, f"{shown(Path(folder) / name)} is not UTF-8 text")


def walk(folder):
    """Every plain file under FOLDER by its name there, in byte order; a link, a
    device, a pipe or a socket anywhere is refused. Never leaves FOLDER."""
    found = []

    def visit(descriptor, prefix):
        try:
            for entry in sorted(os.listdir(descriptor), key=os.fsencode):
                name = prefix + entry
                mode = os.stat(entry, dir_fd=descriptor, follow_symlinks=False).st_mode
                if stat.S_ISLNK(mode):
                    fail(2, f"{shown(Path(folder) / name)} is a link: a release holds none")
                if stat.S_ISDIR(mode):
                    visit(_open(entry, os.O_RDONLY | os.O_DIRECTORY, descriptor, Path(folder) / name), name + "/")
                elif stat.S_ISREG(mode):
                    found.append(name)
                else:
                    fail(2, f"{shown(Path(folder) / name)} is neither a file nor a folder")
        finally:
            os.close(descriptor)

    visit(os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC), "")
    return found


def copy_release(folder, into, files):
    """FOLDER's files copied into INTO (a new folder) once every name has been
    found to be one a release holds; each opened without following a link, so
    that a file swapped for one meanwhile is refused rather than read."""
    names = walk(folder)
    for name in names:
        if place_of(name, files) is None:
            fail(2, f"{shown(Path(folder) / name)} is no file a release of Zandrel holds")
    Path(into).mkdir()
    top = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        for name in names:
            descriptor = top
            for part in name.split("/")[:-1]:
                descriptor = _open(part, os.O_RDONLY | os.O_DIRECTORY, descriptor, Path(folder) / name)
            source = _open(name.rsplit("/", 1)[-1], os.O_RDONLY | os.O_NONBLOCK, descriptor, Path(folder) / name)
            if descriptor != top:
                os.close(descriptor)
            with os.fdopen(source, "rb") as opened:
                if not stat.S_ISREG(os.fstat(opened.fileno()).st_mode):
                    fail(2, f"{shown(Path(folder) / name)} is not a plain file")
                target = Path(into) / name
                target.parent.mkdir(parents=True, exist_ok=True)
                with open(target, "xb") as copy:
                    while block := opened.read(1 << 20):
                        copy.write(block)
    finally:
        os.close(top)
    return names


def completeness(files, sums, present, signed):
    """What makes a release not whole, as (word, name, problem): a planned
    artefact that SHA256SUMS does not list (MISSING), and a file in the folder
    (PRESENT) that is neither listed nor held beside the list (UNLISTED)."""
    problems = [("MISSING", name, "a planned artefact that SHA256SUMS does not list")
                for name, place in files.items() if place == "artefact" and name not in sums]
    for name in present:
        place = place_of(name, files)
        if name.endswith(".sha256"):
            beside = name[:-len(".sha256")] in sums
        else:
            beside = place == "sums" or (place == "beside" and signed)
        if name not in sums and not beside:
            problems.append(("UNLISTED", name, "in the folder, but neither listed in SHA256SUMS nor held beside it"))
    return problems
