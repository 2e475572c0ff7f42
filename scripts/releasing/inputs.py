# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
"""A release folder read as hostile input: its SHA256SUMS and the names and
kinds of its files, each held to what this project makes (releasing.registry)
before anything is copied or printed, and copied without following a link."""
import errno
import os
import re
import stat
from pathlib import Path

from releasing.plan import TABLE, read_buildinfo
from releasing.registry import place_of
from releasing.runs import fail, shown

# SHA256SUMS lists some 130 files in ~15 KB, BUILDINFO some 500 packages in
# ~30 KB: a file 30 times that size is no release's.
TEXT_LIMIT = 1 << 20
SHA256 = re.compile(r"[0-9a-f]{64}")

# A name of the release's own making: folders and files of letters, digits and
# . _ + ~ -, none starting with a dot or a dash.
PLAIN_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._+~-]*(/[A-Za-z0-9][A-Za-z0-9._+~-]*)*")

def read_sums(text, files=None, where="SHA256SUMS"):
    """SHA256SUMS's digests by name, in its order: each line a sum, two blanks
    and a name, each once; the name of a file a release lists (FILES, from
    Registry.files), or else a plain name."""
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

def release_folder(given):
    """GIVEN, a folder that holds a release's SHA256SUMS and BUILDINFO, as an absolute path."""
    folder = Path(given).absolute()
    missing = [name for name in ("SHA256SUMS", "BUILDINFO") if not os.path.lexists(folder / name)]
    if missing:
        fail(2, f"{shown(folder)} has no {' and no '.join(missing)}: not a release")
    return folder

def sums_of(folder, shown_as=None, files=None):
    """FOLDER's SHA256SUMS, its digests by name in its order (read_sums); SHOWN_AS names it in a refusal."""
    return read_sums(read_text(folder, "SHA256SUMS"), files, shown_as or shown(Path(folder) / "SHA256SUMS"))

def buildinfo(path):
    """The BUILDINFO at PATH, read without following a link, each field checked."""
    text = read_text(Path(path).parent, Path(path).name, TEXT_LIMIT)
    if text is None:
        fail(2, f"no BUILDINFO {shown(path)}")
    return read_buildinfo(text, TABLE, shown(path))
