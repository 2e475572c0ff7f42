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

# The largest file of a release, the bill of materials, is some 200 KB and a
# whole release some 4 MB: 300 times that is no file of a release's.
FILE_LIMIT = 64 << 20
# Its deepest file, apt/pool/main/z/zandrel/NAME, is six names deep.
DEPTH_LIMIT = 8

def _open(name, flags, dir_fd, shown_as):
    try:
        return os.open(name, flags | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=dir_fd)
    except OSError as error:
        if error.errno == errno.ELOOP:
            fail(2, f"{shown(shown_as)} is a link: a release holds none")
        fail(2, f"{shown(shown_as)} cannot be read: {error.strerror}")

def _plain_file(name, dir_fd, shown_as, limit):
    """NAME in the folder DIR_FD, opened for reading: a plain file of at most
    LIMIT bytes, never a link, a device or a pipe, which are refused unopened."""
    mode = os.stat(name, dir_fd=dir_fd, follow_symlinks=False)
    if stat.S_ISLNK(mode.st_mode):
        fail(2, f"{shown(shown_as)} is a link: a release holds none")
    if not stat.S_ISREG(mode.st_mode):
        fail(2, f"{shown(shown_as)} is not a plain file")
    opened = os.fdopen(_open(name, os.O_RDONLY | os.O_NONBLOCK, dir_fd, shown_as), "rb")
    size = os.fstat(opened.fileno())
    if not stat.S_ISREG(size.st_mode) or size.st_size > limit:  # swapped meanwhile, or larger than any release's
        opened.close()
        fail(2, f"{shown(shown_as)} is not a plain file of a release's size ({limit} bytes at most)")
    return opened

def read_text(folder, name, limit=TEXT_LIMIT):
    """FOLDER's file NAME as text, never through a link, or None where there is none."""
    if not os.path.lexists(Path(folder) / name):
        return None
    top = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        with _plain_file(name, top, Path(folder) / name, limit) as opened:
            data = opened.read(limit + 1)
    finally:
        os.close(top)
    if len(data) > limit:
        fail(2, f"{shown(Path(folder) / name)} is larger than any release's ({limit} bytes at most)")
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        fail(2, f"{shown(Path(folder) / name)} is not UTF-8 text")

def walk(folder, folders=None):
    """Every plain file under FOLDER by its name there, in byte order (and into
    FOLDERS, a list, every folder's); a link, a device, a pipe or a socket
    anywhere is refused, and so are folders deeper than a release's. Never leaves FOLDER."""
    found = []

    def visit(descriptor, prefix):
        try:
            for entry in sorted(os.listdir(descriptor), key=os.fsencode):
                name = prefix + entry
                status = os.stat(entry, dir_fd=descriptor, follow_symlinks=False)
                mode = status.st_mode
                if stat.S_ISLNK(mode):
                    fail(2, f"{shown(Path(folder) / name)} is a link: a release holds none")
                if stat.S_ISDIR(mode):
                    if name.count("/") + 1 >= DEPTH_LIMIT:
                        fail(2, f"{shown(Path(folder) / name)} is deeper than any folder of a release")
                    if folders is not None:
                        folders.append(name)
                    visit(_open(entry, os.O_RDONLY | os.O_DIRECTORY, descriptor, Path(folder) / name), name + "/")
                elif stat.S_ISREG(mode) and status.st_size <= FILE_LIMIT:
                    found.append(name)
                elif stat.S_ISREG(mode):
                    fail(2, f"{shown(Path(folder) / name)} is larger than a release's size ({FILE_LIMIT} bytes at most)")
                else:
                    fail(2, f"{shown(Path(folder) / name)} is neither a file nor a folder")
        finally:
            os.close(descriptor)

    visit(os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC), "")
    return found

def copy_release(folder, into, files=None):
    """FOLDER's files copied into INTO (a new folder) once every name has been
    found to be one a release holds (FILES; None: any plain file, for the
    maintainers' own folder), no larger than a release's; each opened without
    following a link, so that a file swapped for one meanwhile is refused rather than read."""
    folders = []
    names = walk(folder, folders)
    for name in names if files is not None else []:
        if place_of(name, files) is None:
            fail(2, f"{shown(Path(folder) / name)} is no file a release of Zandrel holds")
    for name in folders if files is not None else []:
        if not any(held.startswith(name + "/") for held in names) and not any(
                held.startswith(name + "/") for held in files):
            fail(2, f"{shown(Path(folder) / name)} is no folder a release of Zandrel holds")
    Path(into).mkdir()
    for name in names:
        descriptor = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        try:
            for part in name.split("/")[:-1]:
                inner = _open(part, os.O_RDONLY | os.O_DIRECTORY, descriptor, Path(folder) / name)
                os.close(descriptor)
                descriptor = inner
            with _plain_file(name.rsplit("/", 1)[-1], descriptor, Path(folder) / name, FILE_LIMIT) as opened:
                target = Path(into) / name
                target.parent.mkdir(parents=True, exist_ok=True)
                with open(target, "xb") as copy:
                    while block := opened.read(1 << 20):
                        copy.write(block)
                    if copy.tell() > FILE_LIMIT:  # grown as it was read
                        fail(2, f"{shown(Path(folder) / name)} is larger than any file of a release")
        finally:
            os.close(descriptor)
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
