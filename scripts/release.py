#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
"""Makes, signs and checks Zandrel's releases from one table of what a
release holds (cmake/release.json), as doc/releasing.md tells.

Each run works out its plan once (version, commit, time, artefacts). Every
byte but the signatures is made in the release root by `release.py make`;
this machine makes signatures and nothing else.
"""
import argparse
import calendar
import contextlib
import ctypes
import fcntl
import getpass
import hashlib
import json
import os
import platform
import re
import secrets
import shutil
import signal
import subprocess
import sys
import textwrap
import time
import uuid
import zipfile
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
TABLE = json.loads((TOP / "cmake/release.json").read_text())
APT, RPM = TABLE["signing"]["apt"], TABLE["signing"]["rpm"]
RELEASE = Path("dists") / APT["suite"] / "Release"
# What signing adds beside the repositories' other files, which SHA256SUMS lists.
SIGNATURES = ("InRelease", "Release.gpg", "repomd.xml.asc")
PROGRAM = "release"  # the command, in messages
STOPS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)  # what ends a run cleanly

class Failure(Exception):
    """Ends the run with CODE, the message on standard error."""

    def __init__(self, code, message):
        super().__init__(message)
        self.code = code

def fail(code, message):
    raise Failure(code, message)

def step(message):
    print(f"== {PROGRAM}: {message}", flush=True)

def run(args, *, code=2, quiet=False, session=True, data=None, **options):
    """Runs a command in a process group of its own, ended with this run, DATA
    on its input; a non-zero exit ends the run with CODE (None: the caller's)."""
    if quiet:
        options.setdefault("stdout", subprocess.DEVNULL)
    if data is not None:
        options["stdin"] = subprocess.PIPE
    args = [str(a) for a in args]
    process = subprocess.Popen(args, start_new_session=session, preexec_fn=ended_with_us, **options)
    try:
        out, err = process.communicate(data)
    except BaseException:
        end_group(process, session)
        raise
    if process.returncode and code is not None:
        fail(code, f"failed ({process.returncode}): {' '.join(args)}")
    return subprocess.CompletedProcess(args, process.returncode, out, err)

def ended_with_us():
    # In the child: killed with this run, so that no root's namespace outlives it.
    ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG

def end_group(process, session):
    for sent in (signal.SIGTERM, signal.SIGKILL):
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, sent) if session else process.send_signal(sent)
        with contextlib.suppress(subprocess.TimeoutExpired):
            process.wait(5)
            return

def output(args, text=True, **options):
    return run(args, stdout=subprocess.PIPE, text=text, **options).stdout

def succeeds(args, **options):
    """Whether a check's command exits 0; what it says is no verdict."""
    return run(args, code=None, quiet=True, stderr=subprocess.DEVNULL, **options).returncode == 0

def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()

# Folders of a run's own, each beside a lock that the run holds while it
# lives: a folder whose lock is free was left by a killed run.
def holding(lock_path):
    while True:
        lock = open(lock_path, "a")
        fcntl.flock(lock, fcntl.LOCK_EX)
        with contextlib.suppress(FileNotFoundError):
            if os.stat(lock_path).st_ino == os.fstat(lock.fileno()).st_ino:
                return lock
        lock.close()  # another run cleared it as we took it: take a new one

def clear_left(folder, pattern):
    """Removes each folder of PATTERN in FOLDER whose run is gone, then its
    lock (made before the folder, removed after)."""
    for lock_path in sorted(Path(folder).glob(pattern + ".lock")):
        with open(lock_path, "a") as lock:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                continue  # its run is alive
            remove(lock_path.with_name(lock_path.name[:-len(".lock")]))
            lock_path.unlink(missing_ok=True)

def remove(folder):
    # Never into a mount that a killed root left behind (/dev, /proc).
    if os.path.lexists(folder):
        run(["rm", "-rf", "--one-file-system", "--", folder], session=False)

class Work:
    """A folder of the run's own beside PLACE, removed as the run ends, or by the next after a kill."""

    def __init__(self, place):
        place = Path(place)
        place.parent.mkdir(parents=True, exist_ok=True)
        clear_left(place.parent, place.name + ".zandrel-*")
        self.path = place.with_name(f"{place.name}.zandrel-{os.getpid()}-{secrets.token_hex(4)}")
        self.lock = holding(self.path.with_name(self.path.name + ".lock"))
        try:
            self.path.mkdir()
        except BaseException:
            self.close()
            raise

    def close(self):
        with stops_held():
            remove(self.path)
            Path(self.lock.name).unlink(missing_ok=True)
            self.lock.close()

@contextlib.contextmanager
def stops_held():
    """What runs in it runs whole: a stop that comes meanwhile is seen after."""
    before = signal.pthread_sigmask(signal.SIG_BLOCK, STOPS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, before)

def replace(new, old):
    """Puts folder NEW in the place of OLD at once (renameat2's exchange), then removes what OLD held."""
    with contextlib.suppress(OSError):
        os.rename(new, old)  # where there is no OLD
        return
    libc = ctypes.CDLL(None, use_errno=True)
    at_cwd, rename_exchange = -100, 2
    if libc.renameat2(at_cwd, os.fsencode(new), at_cwd, os.fsencode(old), rename_exchange) != 0:
        fail(2, f"could not put {new} in the place of {old}: {os.strerror(ctypes.get_errno())}")
    remove(new)

# --- The plan: what a run makes, worked out once --------------------------

def project_version():
    found = re.search(r"project\(\s*Zandrel\s+VERSION\s+([0-9.]+)", (TOP / "CMakeLists.txt").read_text())
    return found.group(1)

def changes_written(version):
    """Refuses a version without its entry in CHANGELOG.md, a heading and an
    item under it: the packages' changelogs are made of it, as
    cmake/ZandrelPackaging.cmake reads it."""
    path = TOP / "CHANGELOG.md"
    text = path.read_text(encoding="utf-8") if path.is_file() else ""
    entry = re.search(rf"^## \[?{re.escape(version)}\]?(?:[ \t].*)?(?:\n|\Z)((?:(?!## ).*\n?)*)", text, re.M)
    if not entry or not re.search(r"^[-*+][ \t]", entry.group(1), re.M):
        fail(2, f"{path.name} has no entry for version {version}, the one in CMakeLists.txt (a heading "
                f"'## [{version}] - YYYY-MM-DD' and a '- ' line under it for each change; doc/releasing.md, step 2)")

def artefact_names(version):
    """Each artefact the table names, with its kind: one of a kind, or one for
    each program and each Debian architecture that its name pattern holds."""
    names = []
    for row in TABLE["artefacts"]:
        programs = [TABLE["windows"]] if row["kind"].startswith("windows") else TABLE["linux"]
        for program in programs if re.search(r"\{(name|debian|rpm)\}", row["name"]) else [{}]:
            for debian in program.get("debian", [None]) if "{debian}" in row["name"] else [None]:
                names.append({"kind": row["kind"], "name": row["name"].format(
                    version=version, name=program.get("name"), debian=debian, rpm=program.get("rpm"))})
    return names

def named(plan, kind):
    return [a["name"] for a in plan["artefacts"] if a["kind"] == kind]

def source_signature(name):  # the source release's detached OpenPGP signature
    return f"{name}.asc"

def authenticode_signatures(version):
    """The Windows program's and the installer's detached Authenticode signatures."""
    return [name.format(version=version, name=TABLE["windows"]["name"]) for name in TABLE["signing"]["authenticode"]]

def buildinfo(path):
    """BUILDINFO's fields by name, and its packages as NAME=VERSION."""
    fields, listing = {"packages": []}, False
    for line in Path(path).read_text().splitlines():
        if listing and line.startswith("  "):
            fields["packages"].append("=".join(line.split()))
        elif ": " in line:
            name, _, value = line.partition(": ")
            fields[name] = value
        listing = listing or line == "packages:"
    if not re.fullmatch(r"[0-9]+", fields.get("SOURCE_DATE_EPOCH", "")):
        fail(2, f"{path} gives no SOURCE_DATE_EPOCH")
    return fields

def preset_packages(row):
    rows = [line.split() for line in (TOP / "cmake/preset-packages.txt").read_text().splitlines()]
    return next((fields[1:] for fields in rows if fields[:1] == [row]), [])

def make_plan(pinned=None, host_tools=False):
    """The run's facts: a release takes its commit's time, a rebuild BUILDINFO's."""
    changes_written(project_version())
    if not shutil.which("git"):
        run([TOP / "scripts/install-packages.sh", "git"])
    if pinned:
        fields = buildinfo(pinned)
        if not fields.get("suite") or not fields.get("mirror") or not fields["packages"]:
            fail(2, f"{pinned} names no release root (suite, architectures, mirror, packages)")
        commit, epoch = fields.get("commit", ""), fields["SOURCE_DATE_EPOCH"]
        root = {"suite": fields["suite"], "mirror": fields["mirror"], "variant": "custom",
                "architectures": fields.get("architectures", "").split(), "packages": fields["packages"]}
    else:
        commit = output(["git", "-C", TOP, "rev-parse", "HEAD"]).strip()
        if output(["git", "-C", TOP, "status", "--porcelain", "--untracked-files=no"]):
            print("note: tracked files have changes that are not committed; they go into the release too")
            commit += " with changes not committed"
        epoch = output(["git", "-C", TOP, "log", "-1", "--format=%ct"]).strip()
        cross = [program for program in TABLE["linux"] if program["preset"] == "cross"]
        packages = preset_packages("release") + TABLE["root"]["packages"]
        for program in cross:
            packages += [f"g++-{program['triplet']}"] + [f"musl-dev:{program['debian'][0]}"] * bool(program.get("musl"))
        root = {"suite": TABLE["root"]["suite"], "mirror": TABLE["root"]["mirror"], "variant": "essential",
                "architectures": ["amd64"] + [program["debian"][0] for program in cross], "packages": packages}
    root["mirror"] = os.environ.get("ZANDREL_MIRROR", root["mirror"])
    given = os.environ.get("SOURCE_DATE_EPOCH")
    if given is not None and given != epoch:
        print(f"note: SOURCE_DATE_EPOCH={given} is set here; a release takes the time of its "
              f"{'BUILDINFO' if pinned else 'commit'}, {epoch}, which BUILDINFO records")
    version = project_version()
    return {"version": version, "commit": commit, "time": int(epoch), "host_tools": host_tools, "root": root,
            "artefacts": artefact_names(version)}

# --- What each program holds of others' code: from the linker's map, in the root

# What the linker cannot say of a library: its licence as an SPDX expression,
# and who made it, by the start of its Debian source package's name.
LIBRARIES = [
    (("musl",), "MIT", "musl contributors", "https://musl.libc.org/"),
    (("mingw-w64",), "ZPL-2.1", "The mingw-w64 project", "https://www.mingw-w64.org/"),
    (("gcc",), "GPL-3.0-or-later WITH GCC-exception-3.1", "Free Software Foundation", "https://gcc.gnu.org/"),
    # glibc, where a Debian release has no musl for the target (12's riscv64),
    # and Debian's cross-built copies of it.
    (("glibc", "cross-toolchain-base"), "LGPL-2.1-or-later", "The GNU C Library contributors",
     "https://www.gnu.org/software/libc/"),
]
DEBIAN = {"name": "Debian", "url": ["https://www.debian.org/"]}
ZANDREL_LICENCE = "BSD-2-Clause"  # LICENSE.txt's, as SPDX names it
ZANDREL_TERMS = TOP / "LICENSE.txt"  # read where it is written out, not at every start
ZANDREL = {"name": "Zandrel developers", "url": ["https://zandrel.example.org/"]}

def library_facts(source):
    for starts, licence, creator, url in LIBRARIES:
        if any(source == start or source.startswith(start + "-") for start in starts):
            return licence, creator, url
    fail(2, f"the program holds code of the Debian source package {source}, whose licence and maker "
            "scripts/release.py does not know: add them to LIBRARIES")

def linked_files(build):
    """The files of others that the linker took (archives, objects), outside the build folder."""
    files, section = [], None
    map_file = build / "Zandrel.map"
    for line in map_file.read_text(errors="replace").splitlines():
        if line.startswith("Archive member included"):
            section = "archives"
        elif line.startswith(("Discarded input sections", "Memory Configuration", "Allocating common")):
            section = None
        elif line.startswith("Linker script and memory map"):
            section = "loaded"
        elif section == "archives" and line.startswith("/"):
            files.append(line.split("(", 1)[0])
        elif section == "loaded" and line.startswith("LOAD /") and line.rstrip().endswith(".o"):
            files.append(line[5:].strip())
    taken = list(dict.fromkeys(f for f in files if not os.path.realpath(f).startswith(f"{build.resolve()}{os.sep}")))
    if not taken:
        fail(2, f"{map_file} names no file the program was linked from")
    return taken

def owner(path):
    """The Debian package that holds the file, as dpkg names it."""
    for candidate in (path, os.path.realpath(path)):
        for line in output(["dpkg", "-S", candidate], code=None, stderr=subprocess.DEVNULL).splitlines():
            package, _, owned = line.partition(": ")
            if owned == candidate:
                return package.split(", ")[0]
    fail(2, f"no Debian package holds {path}, which the program was linked from")

def libraries(build):
    packages = {}
    for path in linked_files(build):
        packages.setdefault(owner(path), []).append(os.path.basename(path))
    found = []
    for package in sorted(packages):
        fields = ["binary:Package", "Version", "Architecture", "source:Package", "source:Version"]
        shown = output(["dpkg-query", "-W", "-f=" + "\t".join("${%s}" % f for f in fields), package])
        facts = dict(zip(["package", "version", "architecture", "source", "source_version"], shown.split("\t")))
        facts["files"] = sorted(set(packages[package]))
        facts["licence"], facts["creator"], facts["url"] = library_facts(facts["source"])
        found.append(facts)
    return found

def copyright_file(package):
    path = Path(f"/usr/share/doc/{package.split(':')[0]}/copyright")
    if not path.exists():
        fail(2, f"{package} has no {path}")
    return path

def common_licences(text):
    """Each text in /usr/share/common-licenses that a copyright file names, once (GPL is GPL-3)."""
    named = re.findall(r"/usr/share/common-licenses/([A-Za-z0-9.+-]*[A-Za-z0-9+])", text)
    paths = [os.path.realpath(f"/usr/share/common-licenses/{n}") for n in named]
    return [path for path in dict.fromkeys(paths) if os.path.isfile(path)]

def notices(found, version, processor, program):
    parts = [f"Zandrel {version} for {processor}: whose code {program} holds, and on which terms\n\n"
             f"{program} is linked statically. Besides Zandrel's own code, under the licence below, it\n"
             "holds code of these libraries, each from the Debian package named, in the release root\n"
             "that made it (BUILDINFO lists its every package):\n\n"]
    parts += [f"  {library['source']} {library['source_version']} ({library['licence']}): "
              f"{', '.join(library['files'])}, from {library['package']} {library['version']}\n" for library in found]
    parts.append("\nEach package's copyright file follows whole, then each licence text that these files\n"
                 "name in /usr/share/common-licenses.\n")
    parts.append("\n==== Zandrel\n\n" + ZANDREL_TERMS.read_text(encoding="utf-8"))
    licences = []
    for library in found:
        path = copyright_file(library["package"])
        text = path.read_text(encoding="utf-8")
        parts.append(f"\n==== {library['package']} {library['version']}: {path}\n\n{text}")
        licences += [name for name in common_licences(text) if name not in licences]
    parts += [f"\n==== {path}\n\n" + Path(path).read_text(encoding="utf-8") for path in licences]
    return "".join(parts)

def copyright_lines(text, maker):
    """A library's copyright lines, each once: its machine-readable copyright
    file's for every file, or else the file's lines that name its maker."""
    lines = [line for line in text.splitlines() if re.search(r"Copyright (\(C\)|©) [0-9]", line) and maker in line]
    for block in re.split(r"\n\s*\n", text) if text.startswith("Format:") else []:
        fields, name = {}, None
        for line in block.splitlines():
            if line[:1] in (" ", "\t") and name:
                fields[name] += "\n" + line
            elif ":" in line:
                name, _, value = line.partition(":")
                fields[name] = value.strip()
        if fields.get("Files", "").split() == ["*"] and "Copyright" in fields:
            lines = fields["Copyright"].splitlines()
            break
    lines = [re.sub(r"^[\s#*/;]*(Copyright (\(C\)|©) )?", "", line).strip() for line in lines]
    return list(dict.fromkeys(line for line in lines if line))

def indented(text):
    return "\n".join(" " + line if line.strip() else " ." for line in text.rstrip("\n").splitlines())

def wrapped(text):
    return indented("\n".join(textwrap.wrap(text, 78)))

def debian_copyright(found, program):
    """The Debian package's machine-readable copyright file: Zandrel's terms
    for all of it, and for the program the libraries' too."""
    own = [re.sub(r"^Copyright (\(C\) )?(.*?)\.?( All rights reserved\.)?$", r"\2", line)
           for line in ZANDREL_TERMS.read_text(encoding="utf-8").splitlines() if line.startswith("Copyright")]
    held = ", ".join(f"{library['source']} {library['source_version']} (the package {library['package']})"
                     for library in found)
    lines = own + [line for library in found for line in copyright_lines(
        copyright_file(library["package"]).read_text(encoding="utf-8"), library["creator"])]
    short_names = [ZANDREL_LICENCE] + list(dict.fromkeys(library["licence"] for library in found))
    paragraphs = [
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
        "Upstream-Name: Zandrel\n"
        "Comment:\n" + wrapped(
            f"{program} is linked statically: besides Zandrel's own code, it holds code of {held}. "
            "THIRD-PARTY-NOTICES.txt, beside this file, holds the copyright file of each of those "
            "packages whole, and the licence texts they name."),
        "Files: *\nCopyright: " + "\n           ".join(own) + "\nLicense: " + ZANDREL_LICENCE,
        f"Files: {program}\nCopyright: " + "\n           ".join(lines) + "\nLicense: " + " and ".join(short_names),
        f"License: {ZANDREL_LICENCE}\n" + indented(ZANDREL_TERMS.read_text(encoding="utf-8")),
    ]
    for library in found:
        if library["licence"] in short_names[1:]:
            short_names.remove(library["licence"])
            path = copyright_file(library["package"])
            named = common_licences(path.read_text(encoding="utf-8"))
            paragraphs.append(f"License: {library['licence']}\n" + wrapped(
                f"The terms of {library['source']}, as its Debian package {library['package']} gives them in "
                f"{path}. THIRD-PARTY-NOTICES.txt holds that file whole" +
                (f", and the licence texts it names: {', '.join(named)}." if named else ".")))
    return "\n\n".join(paragraphs) + "\n"

def program_contents(build, version, processor):
    """Into BUILD: libraries.json (the Debian packages the linker took files of),
    the notices, and for Linux the packages' copyright and licence fields."""
    found = libraries(build)
    (build / "libraries.json").write_text(json.dumps(found, indent=2) + "\n", encoding="utf-8")
    windows = processor.startswith("Windows")
    (build / "THIRD-PARTY-NOTICES.txt").write_text(
        notices(found, version, processor, "Zandrel.exe" if windows else "bin/Zandrel"), encoding="utf-8")
    if not windows:
        (build / "copyright").write_text(debian_copyright(found, "usr/bin/Zandrel"), encoding="utf-8")
        sources = dict.fromkeys(f"{library['source']} (= {library['source_version']})" for library in found)
        (build / "static-built-using").write_text(", ".join(sources) + "\n")
        (build / "licence").write_text(
            " AND ".join(dict.fromkeys([ZANDREL_LICENCE] + [library["licence"] for library in found])) + "\n")

def hashes(path):
    content = Path(path).read_bytes()
    return [{"alg": "SHA-256", "content": hashlib.sha256(content).hexdigest()},
            {"alg": "SHA-512", "content": hashlib.sha512(content).hexdigest()}]

def properties(filename, executable, archive, structured, more):
    # The properties BSI TR-03183-2 asks of each component, then MORE's.
    return [{"name": "bsi:component:filename", "value": filename},
            {"name": "bsi:component:executable", "value": "executable" if executable else "non-executable"},
            {"name": "bsi:component:archive", "value": "archive" if archive else "no archive"},
            {"name": "bsi:component:structured", "value": "structured" if structured else "unstructured"},
            *({"name": name, "value": value} for name, value in more.items())]

def component(kind, ref, name, version, **fields):
    return {"type": kind, "bom-ref": ref, "supplier": ZANDREL, "manufacturer": ZANDREL, "name": name,
            "version": version, **fields}

def purl(library):
    name, _, architecture = library["package"].partition(":")
    version = library["version"].replace(":", "%3A").replace("+", "%2B")
    return f"pkg:deb/debian/{name}@{version}?arch={architecture or library['architecture']}"

def bill_of_materials(path, rows, version, commit, epoch):
    """A CycloneDX 1.6 bill of materials of the artefacts beside PATH that ROWS
    name (with the program's path in it, its file and build folder), and their libraries."""
    licence = {"license": {"id": ZANDREL_LICENCE, "text": {"content": ZANDREL_TERMS.read_text(encoding="utf-8")},
                           "acknowledgement": "concluded"}}
    artefacts, libraries_seen, dependencies = [], {}, []
    for artefact, inside, program_file, build in rows:
        entry = component("file", artefact, artefact, version, hashes=hashes(path.parent / artefact),
                          licenses=[licence], properties=properties(artefact, False, True, True, {
                              "zandrel:kind": artefact.rsplit(".", 1)[-1] if inside else "source"}))
        artefacts.append(entry)
        if not inside:  # the source release, which holds no program
            dependencies.append({"ref": artefact, "dependsOn": []})
            continue
        program_ref = f"{artefact}/{inside}"
        library_refs = []
        for library in json.loads((Path(build) / "libraries.json").read_text(encoding="utf-8")):
            ref = purl(library)
            library_refs.append(ref)
            libraries_seen.setdefault(ref, component(
                "library", ref, library["source"], library["version"], supplier=DEBIAN,
                manufacturer={"name": library["creator"], "url": [library["url"]]},
                licenses=[{"expression": library["licence"], "acknowledgement": "concluded"}], purl=ref,
                properties=properties(", ".join(library["files"]), False, True, True, {
                    "debian:package": library["package"],
                    "debian:source": f"{library['source']} {library['source_version']}"})))
        dependencies.append({"ref": program_ref, "dependsOn": library_refs})
        entry["components"] = [component(
            "application", program_ref, "Zandrel", version, hashes=hashes(program_file), licenses=[licence],
            properties=properties(os.path.basename(inside), True, False, False, {"zandrel:path": inside}))]
        dependencies.append({"ref": artefact, "dependsOn": [program_ref]})
    dependencies.append({"ref": "zandrel", "dependsOn": [a["bom-ref"] for a in artefacts]})
    # Each library's entry too, empty: whatever one needs of another, the
    # program holds, and names among its own.
    dependencies += [{"ref": ref, "dependsOn": []} for ref in libraries_seen]
    write_bom({
        "bomFormat": "CycloneDX", "specVersion": "1.6", "serialNumber": "", "version": 1,
        "metadata": {
            "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch)),
            "lifecycles": [{"phase": "build"}],
            "tools": {"components": [{"type": "application", "name": "scripts/release.py",
                                      "version": version, "supplier": ZANDREL}]},
            "manufacturer": ZANDREL,
            "component": component("application", "zandrel", "Zandrel", version, licenses=[licence],
                                   properties=[{"name": "zandrel:commit", "value": commit}]),
        },
        "components": artefacts + list(libraries_seen.values()),
        "dependencies": dependencies,
    }, path)

def write_bom(bom, path):
    """Written with a serial number made from the bill's own content: the same for the same release."""
    bom["serialNumber"] = ""
    content = json.dumps(bom, sort_keys=True).encode()
    bom["serialNumber"] = "urn:uuid:" + str(uuid.uuid5(uuid.NAMESPACE_URL, hashlib.sha256(content).hexdigest()))
    Path(path).write_text(json.dumps(bom, indent=2) + "\n", encoding="utf-8")

def bill_updated(path, programs):
    """The bill with the sums made afresh of each artefact PROGRAMS names
    (beside the bill) and of the program file in it: what signing changes."""
    bom = json.loads(path.read_text(encoding="utf-8"))
    for entry in bom["components"]:
        if entry["name"] in programs:
            entry["hashes"] = hashes(path.parent / entry["name"])
            entry["components"][0]["hashes"] = hashes(programs[entry["name"]])
    write_bom(bom, path)

# --- The release root --------------------------------------------------------

def own_mounts():
    """unshare's words for a mount namespace of its own (for a user other than
    root, in a user namespace); in a chroot, whose / is no mount point, as is."""
    words = ["unshare", "--mount"] + ([] if os.geteuid() == 0 else ["--user", "--map-root-user"])
    private = [*words, "--propagation", "private"]
    return private if succeeds([*private, "true"]) else [*words, "--propagation", "unchanged"]

def installed(*inside):
    """The architectures (its own first) and packages (NAME VERSION, in byte
    order) of this Debian, or of the root that the command INSIDE enters."""
    architectures = output([*inside, "dpkg", "--print-architecture"]).split()
    architectures += output([*inside, "dpkg", "--print-foreign-architectures"]).split()
    packages = output([*inside, "dpkg-query", "-W", "-f=${binary:Package} ${Version}\n"]).splitlines()
    return architectures, sorted(packages, key=str.encode)

def tar_words(epoch):  # a tar archive's bytes from its files' alone
    return ["--sort=name", "--format=gnu", "--owner=0", "--group=0", "--numeric-owner", "--mode=u=rwX,go=rX",
            f"--mtime=@{epoch}"]

def cache_folder():
    return Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache") / "zandrel-release-root"

def root_key(wanted):
    wanted = dict(wanted, architectures=sorted(wanted["architectures"]), packages=sorted(wanted["packages"]))
    return hashlib.sha256(json.dumps(wanted, sort_keys=True).encode()).hexdigest()[:20]

class Root:
    """The release root for a plan's packages, made once, then entered by each
    run that needs them (a user other than root in user namespaces)."""

    def __init__(self, plan):
        if not (shutil.which("mmdebstrap") and shutil.which("unshare")):
            run([TOP / "scripts/install-packages.sh", "mmdebstrap"])
        self.plan = plan
        roots = cache_folder() / "roots"
        roots.mkdir(parents=True, exist_ok=True)
        self.path = roots / root_key(plan["root"])
        self.mounts = own_mounts()
        # One run makes it while the others wait; once made, it is only read.
        with open(f"{self.path}.lock", "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if not (self.path / ".made").exists():
                self.make()
        self.work = Work(cache_folder() / "runs/run")
        try:
            self.fill()
        except BaseException:  # stopped, or failed, as the run's folder is filled
            self.work.close()
            raise

    def fill(self):
        """The run's folder: the tracked sources, as they are here, and the plan."""
        files = output(["git", "-C", TOP, "ls-files", "-z"]).split("\0")
        present = "\0".join(f for f in files if f and os.path.lexists(TOP / f))  # not those deleted here
        tarball = self.work.path / "sources.tar"
        run(["tar", "--null", "-T", "-", *tar_words(self.plan["time"]), "-cf", tarball], data=present.encode(), cwd=TOP)
        (self.work.path / "src").mkdir()
        run(["tar", "-xf", tarball, "-C", self.work.path / "src"])
        self.lay_out()

    def lay_out(self):
        for folder in ("in", "out", "home", "tmp"):
            (self.work.path / folder).mkdir()
        (self.work.path / "plan.json").write_text(json.dumps(self.plan, indent=1))

    def make(self):
        wanted, log, archives = self.plan["root"], TOP / "build/release-root.log", cache_folder() / "archives"
        new = self.path.with_name(self.path.name + ".new")
        for folder in (self.path, new):
            remove(folder)
        for folder in (archives, log.parent):
            folder.mkdir(exist_ok=True)
        # A dated snapshot's index is past the date until which it counts as current.
        snapshot = ['--aptopt=Acquire::Check-Valid-Until "false"'] * (wanted["mirror"] != TABLE["root"]["mirror"])
        step(f"a root of Debian {wanted['suite']} from {wanted['mirror']} ({wanted['variant']}, "
             f"{len(wanted['packages'])} packages named; log: {log})")
        started = time.time()
        making, target = [*self.mounts, "mmdebstrap", "--mode=root"], new
        if os.geteuid() != 0:
            # Out of mmdebstrap's own namespaces as a tar stream, unpacked as the
            # user's own files, without /dev's nodes, which only root makes.
            making, target = ["bash", "-o", "pipefail", "-c", 'mkdir "$0" && mmdebstrap "$@" | tar -C "$0" -xpf - && '
                              'mkdir -p "$0/dev"', new, "--mode=unshare", "--skip=output/dev"], "-"
        # One root's making at a time writes the package cache.
        with open(cache_folder() / "archives.lock", "a") as cache_lock:
            fcntl.flock(cache_lock, fcntl.LOCK_EX)
            with open(log, "w") as written:
                made = run([*making, f"--variant={wanted['variant']}",
                            "--architectures=" + ",".join(wanted["architectures"]),
                            "--include=" + ",".join(wanted["packages"]), *snapshot, "--skip=essential/unlink",
                            "--dpkgopt=force-unsafe-io", '--setup-hook=mkdir -p "$1/var/cache/apt/archives"',
                            f"--setup-hook=sync-in {archives} /var/cache/apt/archives",
                            f"--customize-hook=sync-out /var/cache/apt/archives {archives}",
                            # Where each run's folders are seen; and made whole.
                            '--customize-hook=mkdir -p "$1/build/run" "$1/build/zandrel" && touch "$1/.made"',
                            wanted["suite"], target, wanted["mirror"]], code=None, stdout=written,
                           stderr=subprocess.STDOUT)
        if made.returncode:
            remove(new)
            text = log.read_text(errors="replace")
            missing = re.findall(r"^E: Version '(.*)' for '(.*)' was not found$", text, re.M)
            if missing:
                day = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime(self.plan["time"]))
                fail(3, f"{wanted['mirror']} does not have these packages at these versions:\n" +
                     "".join(f"  {name} {version}\n" for version, name in missing) +
                     "Nothing was built. Name a mirror that has them, such as a snapshot of Debian's\n"
                     "archive from a day on which it held them (the commit's day, or a later one):\n"
                     f"    ZANDREL_MIRROR=http://snapshot.debian.org/archive/debian/{day}/")
            sys.stderr.write("".join(text.splitlines(True)[-25:]))
            fail(2, f"the release root could not be made (the whole log: {log})" + (
                "" if os.geteuid() == 0 else "; a user other than root needs newuidmap (Debian's uidmap) and "
                                             "ids of its own in /etc/subuid and /etc/subgid"))
        os.rename(new, self.path)
        step(f"the root took {time.time() - started:.0f} s")
        # The same root serves a rebuild from BUILDINFO, every package at its version.
        if wanted["variant"] != "custom":
            architectures, packages = installed(*self.mounts, "/usr/sbin/chroot", self.path)
            pinned = {"suite": wanted["suite"], "mirror": wanted["mirror"], "variant": "custom",
                      "architectures": architectures, "packages": ["=".join(line.split()) for line in packages]}
            alias = self.path.with_name(root_key(pinned))
            if not os.path.lexists(alias):
                alias.symlink_to(self.path.name)

    def make_phase(self, *args):
        """Runs `release.py make ARGS` in the root, in namespaces that end with it.
        Each run has its own /dev/shm, where faketime names its semaphore by a
        process number, which each namespace gives alike."""
        command = [*self.mounts, "--pid", "--fork", "--kill-child", "sh", "-c",
                   'mount --rbind /dev "$0/dev" && mount -t tmpfs tmpfs "$0/dev/shm" && mount -t proc proc "$0/proc" && '
                   'mount --bind "$1" "$0/build/run" && mount --bind "$1/src" "$0/build/zandrel" && '
                   'shift && exec /usr/sbin/chroot "$0" "$@"', self.path, self.work.path,
                   "/usr/bin/env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/build/run/home",
                   "TMPDIR=/build/run/tmp", "LC_ALL=C.UTF-8", "TZ=UTC0", "sh", "-c",
                   "umask 022 && cd /build/zandrel && exec python3 scripts/release.py make /build/run \"$@\"",
                   "make", *args]
        ended(run(command, code=None).returncode, f"the release root could not make {args[0]}")

    def close(self):
        self.work.close()

def ended(status, what):
    """A phase's exit code as the run's: a refusal 1, a missing version 3, else 2."""
    if status:
        fail(status if status in (1, 3) else 2, what)

class HostTools(Root):
    """The same phases with this machine's tools, for trying a change; BUILDINFO says so."""

    def __init__(self, plan):  # pylint: disable=super-init-not-called
        self.plan = plan
        self.work = Work(TOP / "build/host-tools")
        (self.work.path / "src").symlink_to(TOP)
        self.lay_out()

    def make_phase(self, *args):
        ended(run([sys.executable, TOP / "scripts/release.py", "make", self.work.path, *args], code=None,
                  cwd=TOP).returncode, f"could not make {args[0]}")

# --- Inside the root: the phases that make bytes ------------------------------

def target_env(program):  # CMake's presets take a cross-built program's target from it
    return dict(os.environ, ZANDREL_TARGET=program["name"] if program["preset"] == "cross" else "")

class Maker:
    """Makes artefacts into RUN/out from the sources in RUN/src, as RUN/plan.json says."""

    def __init__(self, run_folder):
        self.run = Path(run_folder)
        self.plan = json.loads((self.run / "plan.json").read_text())
        self.version, self.epoch = self.plan["version"], self.plan["time"]
        self.out, self.stage = self.run / "out", self.run / "stage"
        self.stage.mkdir(exist_ok=True)
        os.environ["SOURCE_DATE_EPOCH"] = str(self.epoch)  # for the tools that read it
        self.contents = self.run / "contents"

    def holds(self, artefact, inside, program_file, build):
        with open(self.contents, "a") as rows:
            rows.write(f"{artefact}\t{inside}\t{program_file}\t{build}\n")

    def build(self, program):
        """The program, built and staged as its archive holds it."""
        preset, env = program["preset"], target_env(program)
        build = Path("build") / (env["ZANDREL_TARGET"] or preset)
        step(f"{build.name}: build the program")
        # Only the program and its documents: no tests, whose tools the root lacks.
        run(["cmake", "--preset", preset, "-DBUILD_TESTING=OFF", "-DZANDREL_BUILD_TESTS=OFF", "-DZANDREL_BUILD_BENCH=OFF"],
            quiet=True, env=env)
        targets = ["Zandrel"] + ([] if preset == "windows" else ["zandrel_compressed_documents"])
        run(["cmake", "--build", "--preset", preset, "--target", *targets], quiet=True, env=env)
        processor = ("Windows-" if preset == "windows" else "Linux-") + program["name"]
        name = f"Zandrel-{self.version}-{processor}"
        program_contents(build.resolve(), self.version, processor)
        remove(self.stage / name)
        run(["cmake", "--install", build, "--prefix", self.stage / name], quiet=True)
        return build.resolve(), name

    def programs(self):
        """Every program and what is made of it but the Windows zip and installer,
        in the bill of materials' order: x86-64 Linux, Windows, the cross-built."""
        self.contents.unlink(missing_ok=True)
        linux = TABLE["linux"]
        for program in [linux[0], TABLE["windows"], *linux[1:]]:
            build, name = self.build(program)
            if program is TABLE["windows"]:
                (self.run / "windows").write_text(name)
                for artefact, inside in ((f"{name}.zip", f"{name}/Zandrel.exe"), (f"{name}.msi", "Zandrel.exe")):
                    self.holds(artefact, inside, self.stage / name / "Zandrel.exe", build)
                continue
            step(f"{program['name']}: {name}.tar.gz, the Debian packages and the RPM package")
            self.rpm_package(program, name, build)
            self.tarball(name, build)
            self.debian_packages(program, name, build)

    def tarball(self, name, build):
        archive = output(["tar", *tar_words(self.epoch), "-C", self.stage, "-cf", "-", name], text=False)
        (self.out / f"{name}.tar.gz").write_bytes(output(["gzip", "-9n"], data=archive, text=False))
        self.holds(f"{name}.tar.gz", f"{name}/bin/Zandrel", self.stage / name / "bin/Zandrel", build)

    def source(self):
        """The source release: in/source.tar, from git archive, compressed."""
        name = named(self.plan, "source")[0]
        (self.out / name).write_bytes(output(["gzip", "-9n", "-c", self.run / "in/source.tar"], text=False))
        self.holds(name, "", "", "")

    def rpm_package(self, program, name, build):
        """Built from cmake/zandrel-rpm.in with the Debian package's changelog
        entry, every time the commit's, the build host named by no machine."""
        maintainer = TABLE["maintainer"]
        day = time.strftime("%a %b %d %Y", time.gmtime(self.epoch))
        entries = "".join("- " + line[4:] + "\n" for line in (build / "changelog").read_text().splitlines()
                          if line.startswith("  * "))
        recipe = self.run / "zandrel-rpm"
        recipe.write_text(Path("cmake/zandrel-rpm.in").read_text() +
                        f"\n%changelog\n* {day} {maintainer} - {self.version}-1\n{entries}")
        top = self.run / "rpmbuild"
        remove(top)
        licence = (build / "licence").read_text().strip()
        defines = {"_topdir": top, "version": self.version, "licence": licence, "packager": maintainer,
                   "staged": self.stage / name, "_buildhost": "reproducible", "use_source_date_epoch_as_buildtime": 1,
                   "clamp_mtime_to_source_date_epoch": 1, "source_date_epoch_from_changelog": 0,
                   "debug_package": "%{nil}", "__os_install_post": "%{nil}", "_build_id_links": "none"}
        run(["rpmbuild", "-bb", "--quiet", "--target", program["rpm"],
             *[word for key, value in defines.items() for word in ("--define", f"{key} {value}")], recipe], quiet=True)
        package = f"zandrel-{self.version}-1.{program['rpm']}.rpm"
        shutil.copy(top / "RPMS" / program["rpm"] / package, self.out / package)
        self.holds(package, "usr/bin/Zandrel", self.stage / name / "bin/Zandrel", build)

    def debian_packages(self, program, name, build):
        """One for each Debian architecture the program serves, with the
        source packages whose code it holds in Static-Built-Using."""
        for architecture in program["debian"]:
            remove(build / "package")
            # CPack's folders and the modes in the package's own headers follow the umask.
            os.umask(0o022)
            run(["cpack", "--preset", program["preset"], "-D", f"CPACK_DEBIAN_PACKAGE_ARCHITECTURE={architecture}"],
                quiet=True, env=target_env(program))
            for package in sorted((build / "package").glob("*.deb")):
                unpacked = self.run / "package"
                remove(unpacked)
                run(["dpkg-deb", "-R", package, unpacked])
                control = unpacked / "DEBIAN/control"
                # CPack ends the paragraph with a blank line, which would start another.
                fields = [line for line in control.read_text().splitlines() if line]
                fields.append("Static-Built-Using: " + (build / "static-built-using").read_text().strip())
                control.write_text("\n".join(fields) + "\n")
                run(["dpkg-deb", "--root-owner-group", "-Zgzip", "-b", unpacked, self.out / package.name], quiet=True)
                self.holds(package.name, "usr/bin/Zandrel", self.stage / name / "bin/Zandrel", build)

    def windows(self, zip_from=None):
        """The zip and the installer around the Windows program built, or the
        one in the zip ZIP_FROM; each signed where the run was given its signature."""
        if zip_from:
            name = Path(zip_from).name[:-len(".zip")]
            remove(self.stage / name)
            with zipfile.ZipFile(zip_from) as archive:
                archive.extractall(self.stage)
                for entry in archive.infolist():  # the modes, which extractall leaves out
                    (self.stage / entry.filename).chmod((entry.external_attr >> 16) & 0o777)
        else:
            name = (self.run / "windows").read_text()
        step(f"windows: {name}.zip and {name}.msi")
        program_signature, msi_signature = authenticode_signatures(self.version)
        self.attach(self.stage / name / "Zandrel.exe", program_signature)
        self.zip(name)
        self.installer(name)
        self.attach(self.out / f"{name}.msi", msi_signature)

    def zip(self, name):
        stamp = time.gmtime(max(self.epoch, 315532800))[:6]  # zip dates start in 1980
        with zipfile.ZipFile(self.out / f"{name}.zip", "w") as zipped:
            paths = [self.stage / name, *(self.stage / name).rglob("*")]
            for entry in sorted(str(p.relative_to(self.stage)) + "/" * p.is_dir() for p in paths):
                info = zipfile.ZipInfo(entry, stamp)
                info.create_system = 3  # Unix, so that the modes below count
                if entry.endswith("/"):
                    info.external_attr = (0o40755 << 16) | 0x10
                    zipped.writestr(info, b"")
                    continue
                path = self.stage / entry
                info.external_attr = (0o100755 if os.access(path, os.X_OK) else 0o100644) << 16
                zipped.writestr(info, path.read_bytes(), zipfile.ZIP_DEFLATED, 9)

    def installer(self, name):
        """wixl gives it its files, folder and major upgrade; msibuild the system
        PATH ([~] appended to, - taken off when uninstalled), which wixl cannot."""
        wxs = Path("cmake/Zandrel.wxs").read_text()
        upgrade_code = uuid.UUID(re.search(r'UpgradeCode="([^"]+)"', wxs).group(1))
        product, package = (str(uuid.uuid5(upgrade_code, f"{code} {self.version}")).upper()
                            for code in ("product", "package"))
        (self.stage / "Environment.idt").write_text(
            "Environment\tName\tValue\tComponent_\ns72\tl255\tL255\ts72\nEnvironment\tEnvironment\n"
            "PATH\t=-*PATH\t[~];[INSTALLDIR]\tProgram\n")
        # The cabinet holds each file's time, in local time.
        for path in (self.stage / name).iterdir():
            os.utime(path, (self.epoch, self.epoch))
        clock = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(self.epoch))
        # wixl takes the files from beside the source it is given.
        shutil.copy("cmake/Zandrel.wxs", self.stage / "Zandrel.wxs")
        msi = self.out / f"{name}.msi"
        msi.unlink(missing_ok=True)
        faked = ["env", "TZ=UTC", "faketime", "-f", clock]
        run([*faked, "wixl", "--arch", "x64", "-D", f"Version={self.version}", "-D", f"ProductCode={product}",
             "-D", f"Folder={name}", "-o", msi, self.stage / "Zandrel.wxs"])
        run([*faked, "msibuild", msi, "-i", self.stage / "Environment.idt",
             "-q", "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('RemoveEnvironmentStrings', 3300)",
             "-q", "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('WriteEnvironmentStrings', 5200)",
             "-s", f"Zandrel {self.version}", "Zandrel developers", "x64;1033", "{" + package + "}"])

    def attach(self, file, signature_name):
        """Gives FILE, in place, the Authenticode signature the run was given for
        it, held to FILE and its own certificates (the root trusts no authority)."""
        signature = self.run / "in" / signature_name
        if not signature.exists():
            return
        certificates = self.run / "certificates.pem"
        run(["openssl", "pkcs7", "-print_certs", "-in", signature, "-out", certificates])
        signed = self.run / "signed"
        signed.unlink(missing_ok=True)
        result = run(["osslsigncode", "attach-signature", "-CAfile", certificates, "-TSA-CAfile", certificates,
                      "-time", signing_time(signature), "-sigin", signature, "-in", file, "-out", signed],
                     code=None, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode:
            sys.stderr.write(result.stdout[-2000:])
            fail(1, f"{signature_name} is not a signature of {file.name} as made here")
        os.replace(signed, file)
        shutil.copy(signature, self.out / signature_name)

    def finish(self):
        """BUILDINFO, the bill of materials, a .sha256 beside each artefact and SHA256SUMS."""
        step("BUILDINFO and the bill of materials")
        plan = self.plan
        lines = [f"Zandrel {self.version}, made by scripts/release.sh", f"commit: {plan['commit']}",
                 f"SOURCE_DATE_EPOCH: {self.epoch}"]
        if plan["host_tools"]:
            lines.append(f"tools: this machine's own ({platform.freedesktop_os_release()['PRETTY_NAME']}), "
                         "with --host-tools: not a published release")
        else:
            # Enough to make the same root again: every package, at its version.
            architectures, packages = installed()
            lines += [f"root: Debian {Path('/etc/debian_version').read_text().strip()}, made by mmdebstrap",
                      f"suite: {plan['root']['suite']}", f"architectures: {' '.join(architectures)}",
                      f"mirror: {plan['root']['mirror']}", "packages:", *(f"  {line}" for line in packages)]
        (self.out / "BUILDINFO").write_text("\n".join(lines) + "\n")
        rows = [line.split("\t") for line in self.contents.read_text().splitlines()]
        bill_of_materials(self.out / named(plan, "bill_of_materials")[0], rows, self.version, plan["commit"], self.epoch)
        self.sums()

    def sums(self):
        step("sums")
        expected = [a["name"] for a in self.plan["artefacts"]]
        expected += [p.name for p in self.out.glob("*.authenticode.pem")]
        missing = [name for name in expected if not (self.out / name).is_file()]
        if missing:
            fail(2, f"the release lacks {', '.join(missing)}")
        lines = {name: f"{sha256(self.out / name)}  {name}\n" for name in sorted(expected, key=str.encode)}
        for name, line in lines.items():
            (self.out / f"{name}.sha256").write_text(line)
        (self.out / "SHA256SUMS").write_text("".join(lines.values()))

    def take_given(self):
        """The release given (in/release), where this run has not made it again."""
        for path in sorted((self.run / "in/release").glob("*")):
            if not (self.out / path.name).exists():
                shutil.copy(path, self.out / path.name)

    def signed_windows(self):
        """The release given in in/release, its Windows artefacts signed."""
        zip_name = named(self.plan, "windows_zip")[0]
        self.windows(zip_from=self.run / "in/release" / zip_name)
        self.take_given()
        program = self.stage / zip_name[:-len(".zip")] / "Zandrel.exe"
        bill_updated(self.out / named(self.plan, "bill_of_materials")[0],
                     {zip_name: program, named(self.plan, "windows_installer")[0]: program})

    def repositories(self, address):
        """Both repositories but their signatures, from the release in out/ and
        the signed RPM packages and public keys in in/; SHA256SUMS lists their files too."""
        step("the apt and RPM repositories' indexes")
        self.take_given()
        apt, rpm = self.out / "apt", self.out / "rpm"
        pool = apt / "pool" / APT["component"] / "z/zandrel"
        pool.mkdir(parents=True)
        for package in sorted(self.out.glob("*.deb")):
            shutil.copy(package, pool)
        architectures = sorted({output(["dpkg-deb", "-f", p, "Architecture"]).strip() for p in pool.glob("*.deb")})
        for architecture in architectures:
            index = apt / "dists" / APT["suite"] / APT["component"] / f"binary-{architecture}"
            index.mkdir(parents=True)
            packages = output(["apt-ftparchive", "--arch", architecture, "packages", "pool"], cwd=apt)
            (index / "Packages").write_text(packages)
            # One thread: xz 5.6 and later would otherwise write another container.
            for compressor, suffix in ((["gzip", "-9n"], ".gz"), (["xz", "-T1", "-9"], ".xz")):
                (index / f"Packages{suffix}").write_bytes(output([*compressor, "-c", index / "Packages"], text=False))
        date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(self.epoch))
        release_options = {"Origin": "Zandrel", "Label": "Zandrel", "Suite": APT["suite"], "Codename": APT["suite"],
                           "Components": APT["component"], "Architectures": " ".join(architectures), "Date": date}
        release = output(["apt-ftparchive", *[w for k, v in release_options.items()
                                              for w in ("-o", f"APT::FTPArchive::Release::{k}={v}")],
                          "release", RELEASE.parent], cwd=apt)
        (apt / RELEASE).write_text(release)
        (apt / APT["sources"]).write_text(
            f"Types: deb\nURIs: {address}/apt\nSuites: {APT['suite']}\nComponents: {APT['component']}\n"
            f"Signed-By: /etc/apt/keyrings/{APT['keyring']}\n")
        shutil.copy(self.run / "in/keys" / APT["keyring"], apt / APT["keyring"])
        rpm.mkdir()
        for package in sorted((self.run / "in/rpm").glob("*.rpm")):
            shutil.copy(package, rpm)
            os.utime(rpm / package.name, (self.epoch, self.epoch))
        # createrepo_c records each package file's time too.
        run(["createrepo_c", "--quiet", "--revision", self.epoch, "--set-timestamp-to-revision", "--no-database",
             "--general-compress-type=gz", rpm])
        shutil.copy(self.run / "in/keys" / RPM["key"], rpm / RPM["key"])
        (rpm / RPM["repository"]).write_text(
            f"[zandrel]\nname=Zandrel\ntype=rpm-md\nbaseurl={address}/rpm\nenabled=1\ngpgcheck=1\n"
            f"repo_gpgcheck=1\ngpgkey={address}/rpm/{RPM['key']}\n")
        files = sorted((str(p.relative_to(self.out)) for folder in (apt, rpm) for p in folder.rglob("*")
                        if p.is_file() and p.name not in SIGNATURES), key=str.encode)
        unsigned = (self.out / "SHA256SUMS").read_text()
        (self.out / "SHA256SUMS").write_text(unsigned + "".join(f"{sha256(self.out / f)}  {f}\n" for f in files))

def signing_time(signature):
    """When an Authenticode signature says it was made (its signingTime)."""
    shown = output(["openssl", "pkcs7", "-print", "-in", signature])
    found = re.search(r"signingTime \(1\.2\.840\.113549\.1\.9\.5\)\s+set:\s+UTCTIME:(.+)", shown)
    if not found:
        fail(1, f"{signature.name} gives no signing time")
    return openssl_time(found.group(1))

def openssl_time(shown):
    return calendar.timegm(time.strptime(shown.strip(), "%b %d %H:%M:%S %Y %Z"))

def make_command(arguments):
    """Inside the root (or here, with --host-tools): release.py make RUN PHASE..."""
    maker = Maker(arguments[0])
    for phase in arguments[1:]:
        if phase == "release":
            for signature in (maker.run / "in").glob("*.authenticode.pem"):
                signing_time(signature)  # refused before anything is built
            maker.programs()
            maker.source()
            maker.windows()
            maker.finish()
        elif phase == "signed-windows":
            maker.signed_windows()
        elif phase == "sums":
            maker.sums()
        elif phase.startswith("repositories="):
            maker.repositories(phase.partition("=")[2])
        else:
            fail(2, f"no phase {phase}")

# --- This machine: the output folder, the release's checks, the signatures ----

def usable_output(folder):
    """An output folder must not exist, be empty, or hold a release this tool
    made (BUILDINFO, SHA256SUMS and what they name) and nothing else."""
    folder = Path(folder)
    if not folder.exists():
        return
    if not folder.is_dir():
        fail(2, f"refused --output {folder}: it is not a folder")
    others = sorted(str(p.relative_to(folder)) for p in folder.rglob("*") if not p.is_dir())
    if (folder / "BUILDINFO").is_file() and (folder / "SHA256SUMS").is_file():
        listed = set(sums_of(folder / "SHA256SUMS", f"refused --output {folder}: its SHA256SUMS"))
        known = listed | {"SHA256SUMS", "SHA256SUMS.asc", "rpm/repodata/repomd.xml.asc"}
        known |= {f"apt/{RELEASE.with_name(name)}" for name in SIGNATURES[:2]}
        known |= {own for name in listed if "/" not in name for own in (f"{name}.sha256", source_signature(name))}
        others = [name for name in others if name not in known]
    if others:
        shown = ", ".join(others[:5]) + (f" and {len(others) - 5} more" if len(others) > 5 else "")
        fail(2, f"refused --output {folder}: it holds what is not a release made here ({shown}); "
                "name a new or empty folder, or one holding a release")

def publish(made, folder):
    """Puts MADE in the place of FOLDER (a release, or nothing) at once."""
    folder = Path(folder)
    folder.parent.mkdir(parents=True, exist_ok=True)
    staging = Work(folder.parent / f".{folder.name}")
    try:
        shutil.copytree(made, staging.path / "new", symlinks=True)
        replace(staging.path / "new", folder)
    finally:
        staging.close()

def stopped(number, _frame):
    """On Ctrl-C or SIGTERM the run ends cleanly: what it started ended, its folders removed."""
    for stopping in STOPS:  # one stop is enough
        signal.signal(stopping, signal.SIG_IGN)
    raise Failure(128 + number, f"stopped by signal {number}; what it was making is as it was, or done")

def build_command(options):
    output_folder = Path(options.output or TOP / "dist").absolute()
    usable_output(output_folder)
    if options.packages and not Path(options.packages).is_file():
        fail(2, f"no BUILDINFO {options.packages}")
    plan = make_plan(options.packages, options.host_tools)
    made = make_release(plan, signatures={})
    try:
        usable_output(output_folder)  # again: it may have changed meanwhile
        publish(made.work.path / "out", output_folder)
    finally:
        made.close()
    step(f"done: {output_folder}")
    sys.stdout.write((output_folder / "SHA256SUMS").read_text())

def make_release(plan, signatures):
    """The whole release, the signatures given attached; the root is left open for further phases."""
    root = (HostTools if plan["host_tools"] else Root)(plan)
    try:
        source_archive(plan, root.work.path / "in/source.tar")
        give(root, signatures)
        root.make_phase("release")
    except BaseException:
        root.close()
        raise
    return root

def source_archive(plan, tar):
    """The commit's files under the source release's top folder, as a plain
    git archive gives them anywhere, whatever this clone's or user's settings."""
    commit = plan["commit"].split()[0]
    top = named(plan, "source")[0][:-len(".tar.gz")]
    run(["git", "-C", TOP, "-c", "core.autocrlf=false", "-c", "core.eol=lf", "-c", "tar.umask=002", "archive",
         "--format=tar", f"--prefix={top}/", "-o", tar, commit])

def give(root, files):
    """Hands FILES to the root, each under its name; build/release-root-input keeps all it was given."""
    for name, path in files.items():
        target = root.work.path / "in" / name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(path, target)
    record = TOP / "build/release-root-input"
    kept = Work(record)
    try:
        shutil.copytree(root.work.path / "in", kept.path / "new")
        if (root.work.path / "sources.tar").exists():
            shutil.copy(root.work.path / "sources.tar", kept.path / "new")
        replace(kept.path / "new", record)
    finally:
        kept.close()

def only_signature(path):
    """What the root may be given for Authenticode: one PKCS#7 block in PEM."""
    text = Path(path).read_text(errors="replace")
    if "PRIVATE KEY" in text:
        fail(1, f"refused {path}: it holds a private key, and the release root takes signatures only")
    if not re.fullmatch(r"-----BEGIN PKCS7-----\n[A-Za-z0-9+/=\n]+-----END PKCS7-----\n", text):
        fail(1, f"refused {path}: the release root takes Authenticode signatures alone (one PKCS#7 block)")

def release_folder(given):
    folder = Path(given).absolute()
    missing = [name for name in ("SHA256SUMS", "BUILDINFO") if not (folder / name).is_file()]
    if missing:
        fail(2, f"{folder} has no {' and no '.join(missing)}: not a release")
    return folder

def whole_release(dist):
    """DIST's BUILDINFO and the sums of its own artefacts, each of which must have its bytes."""
    sums = {name: digest for name, digest in sums_of(dist / "SHA256SUMS").items() if "/" not in name}
    if not sums:
        fail(2, f"{dist}/SHA256SUMS lists no artefact")
    for name, expected in sums.items():
        if not (dist / name).is_file() or sha256(dist / name) != expected:
            fail(1, f"{name} is missing or differs from SHA256SUMS: {dist} is not a whole release")
    fields = buildinfo(dist / "BUILDINFO")
    if "root" not in fields:
        fail(2, f"{dist} was made with --host-tools, not in a release root: it cannot be signed or made again")
    return fields, sums

def sums_of(path, shown=None):
    """SHA256SUMS's digests by name, in its order; SHOWN names it in a refusal."""
    lines = [line.split("  ", 1) for line in Path(path).read_text().splitlines()]
    if any(len(fields) != 2 for fields in lines):
        fail(2, f"{shown or path} is not a list of SHA-256 sums")
    return {name: digest for digest, name in lines}

def at_release_commit(fields):
    commit = fields.get("commit", "")
    if not re.fullmatch(r"[0-9a-f]{40}", commit):
        fail(2, f"BUILDINFO names no commit that can be checked out: \"{commit}\"")
    head = output(["git", "-C", TOP, "rev-parse", "HEAD"]).strip()
    if head != commit:
        fail(2, f"the work tree is at {head}, the release was made at {commit}: git checkout {commit}")
    changed = output(["git", "-C", TOP, "status", "--short", "--untracked-files=no"])
    if changed:
        fail(2, f"tracked files have changes that the release does not have:\n{changed}")

# OpenPGP, with the maintainer's keyring (GNUPGHOME honoured).
class OpenPGP:
    def __init__(self, fingerprint, epoch):
        self.fingerprint = fingerprint
        listing = run(["gpg", "--batch", "--with-colons", "--list-secret-keys", "--", fingerprint], code=None,
                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, session=False)
        if listing.returncode:
            fail(1, f"no secret key {fingerprint} in {os.environ.get('GNUPGHOME', '~/.gnupg')}")
        rows = [line.split(":") for line in listing.stdout.splitlines()]
        # Field 12 of the key's row: what the key as a whole can still do, S to
        # sign; of each key's own row, s where that key signs. Field 6: when made.
        if not any(row[0] == "sec" and "S" in row[11] for row in rows):
            fail(1, f"key {fingerprint} cannot sign (revoked, expired, or without a signing key)")
        made = max([int(row[5]) for row in rows if row[0] in ("sec", "ssb") and "s" in row[11]] or [0])
        # Signatures at the release's time, or at the key's for a key made later.
        self.time = max(made, epoch)
        self.clock = time.strftime("%Y%m%dT%H%M%S", time.gmtime(self.time))

    def sign(self, *args):
        result = run(["gpg", "--batch", "--yes", "--quiet", "--faked-system-time", f"{self.clock}!",
                      "--local-user", self.fingerprint, *args], code=None, session=False,
                     stderr=subprocess.PIPE, text=True)
        # gpg warns of the pinned time at every call; that is no news here.
        sys.stderr.write("".join(line for line in result.stderr.splitlines(True) if "faked system time" not in line))
        if result.returncode:
            fail(1, f"gpg could not sign with {self.fingerprint}")

    def export(self, path, armour=False):
        path.write_bytes(output(["gpg", "--batch", "--quiet", *["--armor"] * armour, "--export", "--export-options",
                                 "export-minimal", "--", self.fingerprint], text=False, stderr=subprocess.DEVNULL,
                                session=False))

    def sign_rpm(self, package):
        result = run(["rpmsign", "--addsign", "--define", f"_gpg_name {self.fingerprint}", "--define",
                      f"__gpg {shutil.which('gpg')}", "--define",
                      f"_gpg_sign_cmd_extra_args --batch --faked-system-time={self.clock}!", package],
                     code=None, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, session=False)
        if result.returncode:
            fail(1, f"rpmsign could not sign {package.name} with {self.fingerprint}: "
                    f"{result.stdout.strip().splitlines()[-1:]}")

class Authenticode:
    """Signs Windows files with a key file or a PKCS#11 URI, as detached PEM
    signatures; every cause of a refusal is found before anything is signed."""

    def __init__(self, options, epoch, secrets_given, work):
        self.work, self.key, self.module = Path(work), options.authenticode_key, options.pkcs11_module
        self.urls = options.timestamp_url or []
        certificate = Path(options.authenticode_certificate)
        if not certificate.is_file():
            fail(2, f"no certificate {certificate}")
        self.certificate = certificate
        blocks = re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----\n?",
                            certificate.read_text(errors="replace"), re.S)
        if not blocks:
            fail(1, f"{certificate} holds no PEM certificate")
        leaf, issuers = self.work / "leaf.pem", self.work / "issuers.pem"
        leaf.write_text(blocks[0])
        issuers.write_text("".join(blocks[1:]))
        chain = ["openssl", "verify", "-no_check_time", "-partial_chain", "-CAfile", issuers, leaf]
        if blocks[1:] and not succeeds(chain):
            fail(1, f"in {certificate}, the certificates after the first are not the chain that issued it: "
                    "put the code-signing certificate first, then the authority's that issued it, on up to the root")
        x509 = ["openssl", "x509", "-in", leaf, "-noout"]
        if "Code Signing" not in output([*x509, "-ext", "extendedKeyUsage"], code=None, stderr=subprocess.DEVNULL):
            fail(1, f"the first certificate in {certificate} is not for code signing "
                    "(no codeSigning extended key usage)")
        self.subject = output([*x509, "-subject", "-nameopt", "RFC2253"]).strip().partition("=")[2]
        not_before, not_after = (openssl_time(output([*x509, f"-{end}"]).partition("=")[2])
                                 for end in ("startdate", "enddate"))
        now = int(time.time())
        self.time = max(epoch, not_before)
        # Windows checks the certificate at the time stamp's time, which is
        # now, and without a time stamp whenever the program runs.
        if not (not_before <= now <= not_after and self.time <= not_after):
            fail(1, f"{self.subject} is valid from {utc(not_before)} to {utc(not_after)}; it must be valid at "
                    f"the signing time, {utc(self.time)}, and now, {utc(now)}")
        self.secret = None
        if self.key.startswith("pkcs11:"):
            if not self.module:
                fail(1, f"a key on a token ({self.key}) needs its PKCS#11 library: --pkcs11-module MODULE.so")
            if "pin-value=" in self.key:
                fail(1, f"{self.key} holds its PIN, which would stand on command lines: "
                        "give it in ZANDREL_PKCS11_PIN instead")
            if not Path(self.module).is_file():
                fail(1, f"the PKCS#11 module {self.module} cannot be loaded: there is no such file")
            self.key_options = ["-pkcs11module", self.module, "-key", self.key]
            self.secret = asked(secrets_given, "ZANDREL_PKCS11_PIN", f"the PIN of {self.key}")
            return
        if self.module:
            fail(1, f"--pkcs11-module is for a key on a token, named by a pkcs11: URI, not for {self.key}")
        if not Path(self.key).is_file():
            fail(2, f"no key file {self.key}")
        if b"ENCRYPTED" in Path(self.key).read_bytes():
            self.secret = asked(secrets_given, "ZANDREL_KEY_PASSPHRASE", f"the passphrase of {self.key}")
        with secret_pipe(self.secret) as (descriptors, _):
            passin = ["-passin", f"fd:{descriptors[0]}"] if descriptors else []
            public = run(["openssl", "pkey", "-in", self.key, *passin, "-pubout"], code=None,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, pass_fds=descriptors)
        if public.returncode:
            fail(1, f"{self.key} cannot be read as a private key" + (" with the passphrase given" if self.secret else ""))
        if public.stdout != output([*x509, "-pubkey"]).encode():
            fail(1, f"the first certificate in {certificate} ({self.subject}) is not the key's: "
                    "its public key is another's")
        self.key_options = ["-key", self.key]

    def sign(self, file, signature):
        """FILE's detached signature, as PEM, into SIGNATURE; FILE is left as it is."""
        signed = self.work / "signed"
        signed.unlink(missing_ok=True)
        with secret_pipe(self.secret) as (descriptors, options):
            result = run(["osslsigncode", "sign", "-certs", self.certificate, *self.key_options, *options,
                          "-h", "sha256", "-n", "Zandrel", "-time", self.time, "-in", file, "-out", signed], code=None,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, pass_fds=descriptors, errors="replace")
        if result.returncode:
            # Its exit status says that it failed; its words, why.
            said = result.stdout
            causes = [("PIN incorrect", f"the token refused the PIN (ZANDREL_PKCS11_PIN) for {self.key}"),
                      ("PIN locked", "the token's PIN is locked, after too many wrong ones"),
                      ("No PIN code was entered", "the token needs its PIN, and none was given (ZANDREL_PKCS11_PIN)"),
                      ("nable to load", f"the PKCS#11 module {self.module} cannot be loaded"),
                      ("key values mismatch", f"the first certificate in {self.certificate} ({self.subject}) "
                                              "is not the key's"),
                      ("not found", f"no private key at {self.key}")]
            fail(1, next((cause for words, cause in causes if words in said),
                         f"osslsigncode could not sign {file}:\n" + "".join(said.splitlines(True)[-8:])))
        stamp, stamped = self.work / "stamped", None
        for url in self.urls:
            stamp.unlink(missing_ok=True)
            # An authority that takes no connections or never answers is passed over.
            if succeeds(["timeout", "60", "osslsigncode", "add", "-ts", url, "-in", signed, "-out", stamp]):
                stamped = url
                os.replace(stamp, signed)
                break
            print(f"{PROGRAM}: no time stamp from {url}", file=sys.stderr)
        if self.urls and not stamped:
            fail(1, f"no time-stamp authority answered ({' '.join(self.urls)})")
        run(["osslsigncode", "extract-signature", "-pem", "-in", signed, "-out", signature], quiet=True)
        print(f"signed {Path(file).name} as {self.subject} at {utc(self.time)}"
              + (f", time-stamped by {stamped}" if stamped else ""))

def utc(epoch):
    return time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(epoch))

def asked(secrets_given, variable, what):
    """A PIN or passphrase: from VARIABLE, taken out of the environment at the start, else asked once."""
    if variable not in secrets_given:
        try:
            open("/dev/tty").close()
        except OSError:
            fail(1, f"{what} is needed: set {variable}, or sign at a terminal")
        secrets_given[variable] = getpass.getpass(f"Enter {what}: ")
    return secrets_given[variable]

@contextlib.contextmanager
def secret_pipe(secret):
    """A secret on a pipe that only the one command is given, as -readpass /dev/fd/N."""
    if secret is None:
        yield (), []
        return
    read, write = os.pipe()
    os.write(write, secret.encode())
    os.close(write)
    try:
        yield (read,), ["-readpass", f"/dev/fd/{read}"]
    finally:
        os.close(read)

def installer_as_released(released, handed, program, signature, work):
    """How the installer the root hands out to be signed differs from the
    release's, but for the program: the signed one, its size and hash."""
    msis = (released, handed)
    tables = [sorted(output(["msiinfo", "tables", msi]).split()) for msi in msis]
    if tables[0] != tables[1]:
        return [f"its tables are {tables[1]}, the release's {tables[0]}"]
    exported = {table: [[row.split("\t") for row in output(["msiinfo", "export", msi, table]).splitlines()]
                        for msi in msis] for table in tables[0] if not table.startswith("_")}
    # The program's own entries may differ: its size in File, its hash in MsiFileHash.
    program_keys = {row[0] for row in exported.get("File", [[]])[0] if len(row) > 3 and
                    row[2].lower().endswith("zandrel.exe")}
    own = {"File": 3, "MsiFileHash": 2}
    def masked(table, rows):
        return sorted(row[:own[table]] if table in own and row[0] in program_keys else row for row in rows)
    differences = [f"its {table} table is not the release's" for table, (ours, theirs) in exported.items()
                   if masked(table, ours) != masked(table, theirs)]
    if output(["msiinfo", "suminfo", released]) != output(["msiinfo", "suminfo", handed]):
        differences.append("its summary information is not the release's")
    files = []
    for msi, folder in zip(msis, (Path(work) / "released", Path(work) / "handed")):
        remove(folder)
        folder.mkdir()
        run(["msiextract", "-C", folder, msi], quiet=True)
        files.append({str(p.relative_to(folder)): p.read_bytes() for p in folder.rglob("*") if p.is_file()})
    if sorted(files[0]) != sorted(files[1]):
        differences.append(f"it holds {sorted(files[1])}, the release's installer {sorted(files[0])}")
    for name in sorted(set(files[0]) & set(files[1])):
        is_program = Path(name).name == "Zandrel.exe"
        if files[1][name] != (Path(program).read_bytes() if is_program else files[0][name]):
            differences.append(f"its {name} is not " + ("the signed program of the zip" if is_program else "the release's"))
    held, certificates = Path(work) / "held.pem", Path(work) / "certificates.pem"
    if not succeeds(["osslsigncode", "extract-signature", "-pem", "-in", program, "-out", held]) or \
            held.read_bytes() != Path(signature).read_bytes():
        differences.append("the program in it does not carry the signature made here")
    run(["openssl", "pkcs7", "-print_certs", "-in", signature, "-out", certificates])
    if not succeeds(["osslsigncode", "verify", "-CAfile", certificates, "-in", program]):
        differences.append("the program in it is not the one signed here (its digests are not its own)")
    return differences

def sign_command(options, secrets_given):
    dist = release_folder(options.dist)
    fields, artefacts = whole_release(dist)
    epoch = int(fields["SOURCE_DATE_EPOCH"])
    authenticode = options.authenticode_certificate
    tools = ["gpg", "gpg-agent", "rpm"] + (["osslsigncode", "openssl", "msitools"] if authenticode else [])
    if authenticode and options.authenticode_key.startswith("pkcs11:"):
        tools.append("libengine-pkcs11-openssl")
    run([TOP / "scripts/install-packages.sh", *tools], quiet=True)
    openpgp = OpenPGP(options.openpgp_key, epoch)
    work = Work(TOP / "build/signing")
    root = None
    try:
        if authenticode:
            at_release_commit(fields)
            signing = Authenticode(options, epoch, secrets_given, work.path)
        plan = make_plan(dist / "BUILDINFO")
        zip_name, msi_name = named(plan, "windows_zip")[0], named(plan, "windows_installer")[0]
        program_signature, msi_signature = (work.path / name for name in authenticode_signatures(plan["version"]))
        if authenticode:
            step("the Windows program, signed here")
            (work.path / "Zandrel.exe").write_bytes(zipped_program(dist / zip_name))
            signing.sign(work.path / "Zandrel.exe", program_signature)
        root = Root(plan)
        # The release's own lines of SHA256SUMS (a signed one lists its repositories too).
        unsigned = work.path / "SHA256SUMS"
        unsigned.write_text("".join(f"{digest}  {artefact}\n" for artefact, digest in artefacts.items()))
        give(root, {f"release/{artefact}": dist / artefact for artefact in artefacts} | {"release/SHA256SUMS": unsigned})
        out = root.work.path / "out"
        if authenticode:
            step("the root makes the zip and the installer around the signed program")
            give(root, {program_signature.name: program_signature})
            root.make_phase("signed-windows")
            (work.path / "signed.exe").write_bytes(zipped_program(out / zip_name))
            differences = installer_as_released(dist / msi_name, out / msi_name, work.path / "signed.exe",
                                                program_signature, work.path)
            if differences:
                fail(1, "refused to sign the installer the root handed out: " + "; ".join(differences))
            step("the installer, held to the release's and signed here")
            signing.sign(out / msi_name, msi_signature)
            give(root, {msi_signature.name: msi_signature})
            root.make_phase("signed-windows", "sums")
        # The RPM packages signed here, and the public keys, for the root's repositories.
        (work.path / "rpm").mkdir()
        given = {f"rpm/{package}": work.path / "rpm" / package for package in artefacts if package.endswith(".rpm")}
        for package, copy in given.items():
            shutil.copy(dist / copy.name, copy)
            openpgp.sign_rpm(copy)
        for key, armour in ((APT["keyring"], False), (RPM["key"], True)):
            given[f"keys/{key}"] = work.path / key
            openpgp.export(work.path / key, armour)
        give(root, given)
        root.make_phase("repositories=" + options.address)
        step("the OpenPGP signatures")
        release = out / "apt" / RELEASE
        openpgp.sign("--clearsign", "--output", release.with_name("InRelease"), release)
        # The source release as the release holds it, checked above.
        sources = [name for name in named(plan, "source") if name in artefacts]
        repomd = out / "rpm/repodata/repomd.xml"
        for signature, what in [(release.with_name("Release.gpg"), release), (repomd.with_name("repomd.xml.asc"), repomd),
                                (out / "SHA256SUMS.asc", out / "SHA256SUMS"),
                                *((out / source_signature(source), dist / source) for source in sources)]:
            openpgp.sign("--armor", "--detach-sign", "--output", signature, what)
        # DIST as it is, files of the maintainer's kept, with the signed release in the place of the last.
        signed = work.path / "signed-release"
        shutil.copytree(dist, signed, symlinks=True)
        for old in ("apt", "rpm", "SHA256SUMS.asc"):
            remove(signed / old)
        shutil.copytree(out, signed, dirs_exist_ok=True)
        publish(signed, dist)
        sums = (dist / "SHA256SUMS").read_text()
        detached = "".join(f"{source_signature(source)}, " for source in sources)
        print(f"signed {dist} with {options.openpgp_key} at {utc(openpgp.time)}: SHA256SUMS.asc, {detached}"
              f"apt/ ({sums.count('  apt/')} files and InRelease, Release.gpg), rpm/ ({sums.count('  rpm/')} files, "
              "the packages signed, and repomd.xml.asc)" + (", the Windows program and installer (Authenticode)"
                                                             if authenticode else ""))
    finally:
        with stops_held():
            if root:
                root.close()
            work.close()

def zipped_program(zip_path):
    """The Windows program's bytes in a release's zip."""
    with zipfile.ZipFile(zip_path) as archive:
        return archive.read(f"{Path(zip_path).name[:-len('.zip')]}/Zandrel.exe")

def without_rpm_signature(path):
    """An RPM package's lead and what follows its signature header."""
    data = Path(path).read_bytes()
    lead = 96
    if data[lead:lead + 3] != b"\x8e\xad\xe8":
        return None
    count, size = int.from_bytes(data[lead + 8:lead + 12], "big"), int.from_bytes(data[lead + 12:lead + 16], "big")
    end = lead + 16 + 16 * count + size
    end += -end % 8  # the signature header is padded to 8 bytes
    return data[:lead] + data[end:]

def check_command(options):
    folder = release_folder(options.folder)
    remade_folder = TOP / "build/check-release"
    if str(folder).startswith(str(remade_folder) + os.sep):
        fail(2, f"{folder} is inside {remade_folder}, which the check makes the release again in: copy it elsewhere first")
    work = Work(TOP / "build/check")
    published, root = work.path / "published", None
    try:
        # Copies of what is checked, taken before anything is made.
        shutil.copytree(folder, published, symlinks=True)
        sums = sums_of(published / "SHA256SUMS", folder / "SHA256SUMS")
        fields = buildinfo(published / "BUILDINFO")
        signatures = {name: published / name for name in sums if name.endswith(".authenticode.pem")}
        for name, signature in signatures.items():
            if not signature.is_file():
                fail(2, f"{folder} has no {name}, which the signed Windows program is made again with")
            if sha256(signature) != sums[name]:
                fail(1, f"DIFFERENT  {name}: not the signature SHA256SUMS names, so it cannot be attached")
            only_signature(signature)
        if not options.rebuilt:
            at_release_commit(fields)
        plan = make_plan(published / "BUILDINFO")
        sources = [name for name in named(plan, "source") if name in sums]
        is_signed = (published / "SHA256SUMS.asc").exists() or any(n.startswith("apt/") for n in sums)
        needed = ["SHA256SUMS.asc", f"apt/{RELEASE.with_name('InRelease')}", f"apt/{RELEASE}.gpg",
                  f"apt/{APT['keyring']}", f"apt/{APT['sources']}", *map(source_signature, sources),
                  *["rpm/repodata/repomd.xml.asc"] * any(n.startswith("rpm/") for n in sums)]
        for name in needed if is_signed else []:
            if not (published / name).is_file():
                fail(2, f"a signed release, but {folder} has no {name}")
        if is_signed:
            run([TOP / "scripts/install-packages.sh", "gpg", "gpgv", "rpm"], quiet=True)
        if options.rebuilt:
            rebuilt = release_folder(options.rebuilt)
            if is_signed:
                root = Root(plan)
                give(root, {f"release/{p.name}": p for p in rebuilt.iterdir() if p.is_file()})
        else:
            root = make_release(plan, signatures)
            publish(root.work.path / "out", remade_folder)
            print(f"== check: the release made again is in {remade_folder}")
            rebuilt = remade_folder
        differences, remade = [], {}
        def report(name, problem, words=("same", "DIFFERENT")):
            line = f"{words[1]:<10} {name}: {problem}" if problem else f"{words[0]:<10} {name}"
            print(line)
            if problem:
                differences.append(line)
        if is_signed:
            remade = check_signatures(root, published, sums, report, {s: rebuilt / s for s in sources})
        print(f"\n== check: each artefact against {folder}")
        different = 0
        for name, expected in sums.items():
            made = remade.get(name, rebuilt / name)
            problem = None
            if not made.is_file():
                problem = "the rebuild made no such file"
            elif sha256(made) != expected:
                problem = "the rebuilt bytes are not those SHA256SUMS names"
            elif (published / name).is_file() and (published / name).read_bytes() != made.read_bytes():
                problem = "the published file's bytes are not the rebuilt ones, nor those SHA256SUMS names"
            elif name.startswith("rpm/") and name.endswith(".rpm") and \
                    without_rpm_signature(made) != without_rpm_signature(rebuilt / Path(name).name):
                problem = "not the package made again, with a signature"
            # Another mirror, named on purpose, changes that line of the published BUILDINFO alone.
            if name == "BUILDINFO" and problem and sha256(published / name) == expected:
                mirrorless = [[line for line in (f / "BUILDINFO").read_text().splitlines()
                               if not line.startswith("mirror: ")] for f in (published, rebuilt)]
                if mirrorless[0] == mirrorless[1]:
                    problem, name = None, name + " (but for the mirror it names)"
            report(name, problem)
            different += bool(problem)
        print(f"{len(sums) - different} of {len(sums)} artefacts the same")
        if differences:
            fail(1, "not the release this commit makes:\n" + "\n".join(differences))
    finally:
        with stops_held():
            if root:
                root.close()
            work.close()

def check_signatures(root, published, sums, report, sources):
    """Makes the repositories again in the root and verifies each signature
    with the key the release publishes, over the remade bytes (SOURCES: the
    source releases'); returns where each repository file was remade."""
    def verdict(name, problem, good):
        report(name, None if good else problem, ("good", "BAD"))
    keyring = published / "apt" / APT["keyring"]
    home = published.parent / "gnupg"
    home.mkdir(mode=0o700)
    # gpg reads the published keys in a home of its own, not the caller's.
    gpg_env = dict(os.environ, GNUPGHOME=str(home))
    print("\n== check: the signatures, with the key the release publishes:")
    shown = output(["gpg", "--batch", "--quiet", "--show-keys", "--with-fingerprint", keyring], env=gpg_env,
                   stderr=subprocess.DEVNULL)
    print("".join("    " + line if line.strip() else line for line in shown.splitlines(True)))
    rpm_packages = sorted(n for n in sums if n.startswith("rpm/") and n.endswith(".rpm"))
    rpm_key = published / "rpm" / RPM["key"]
    # A release without RPM packages has no RPM key: the apt keyring stands in for it.
    give(root, {n: published / n for n in rpm_packages} | {f"keys/{APT['keyring']}": keyring,
                                                           f"keys/{RPM['key']}": rpm_key if rpm_packages else keyring})
    address = re.search(r"^URIs: (.*)/apt$", (published / "apt" / APT["sources"]).read_text(), re.M)
    root.make_phase("repositories=" + (address.group(1) if address else ""))
    out = root.work.path / "out"
    remade = {n: out / n for n in sums if n.startswith(("apt/", "rpm/"))}
    def verified(*args, keys=keyring):
        return succeeds(["gpgv", "--quiet", "--keyring", keys, *args], env=gpg_env)
    bad = "not a good signature by that key over the rebuilt bytes"
    verdict("SHA256SUMS", "not the sums made again", (published / "SHA256SUMS").read_bytes() ==
            (out / "SHA256SUMS").read_bytes())
    release = out / "apt" / RELEASE
    for name, signed in [("SHA256SUMS.asc", published / "SHA256SUMS"), *((source_signature(source), made)
                         for source, made in sources.items()), (f"apt/{RELEASE}.gpg", release)]:
        verdict(name, bad, verified(published / name, signed))
    text = published.parent / "InRelease.text"
    verdict(f"apt/{RELEASE.with_name('InRelease')}", bad,
            verified("--output", text, published / "apt" / RELEASE.with_name("InRelease")) and
            text.read_bytes() == release.read_bytes())
    if rpm_packages:
        rpm_keyring = published.parent / "rpm-keyring.gpg"
        run(["gpg", "--batch", "--quiet", "--yes", "--output", rpm_keyring, "--dearmor", rpm_key], env=gpg_env)
        def fingerprints(path):
            shown = output(["gpg", "--batch", "--with-colons", "--show-keys", path], env=gpg_env,
                           stderr=subprocess.DEVNULL)
            return [line for line in shown.splitlines() if line.startswith("fpr")]
        verdict(f"rpm/{RPM['key']}", "not the key apt/ publishes", fingerprints(rpm_keyring) == fingerprints(keyring))
        verdict("rpm/repodata/repomd.xml.asc", bad, verified(published / "rpm/repodata/repomd.xml.asc",
                                                             out / "rpm/repodata/repomd.xml", keys=rpm_keyring))
        database = published.parent / "rpmdb"
        run(["rpmkeys", "--dbpath", database, "--import", rpm_key])
        for name in rpm_packages:
            verdict(name, bad, succeeds(["rpmkeys", "--dbpath", database, "--checksig", published / name]))
    return remade

def main(arguments):
    global PROGRAM  # pylint: disable=global-statement
    # A PIN or passphrase is taken out of the environment, for no process to inherit.
    secrets_given = {name: os.environ.pop(name) for name in ("ZANDREL_PKCS11_PIN", "ZANDREL_KEY_PASSPHRASE")
                     if name in os.environ}
    if arguments[:1] == ["make"]:
        try:
            make_command(arguments[1:])
        except Failure as failure:
            print(f"release (in the root): {failure}", file=sys.stderr)
            sys.exit(failure.code)
        return
    parser = argparse.ArgumentParser(prog="release.py", description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    build = commands.add_parser("build", prog="scripts/release.sh")
    tools = build.add_mutually_exclusive_group()
    tools.add_argument("--host-tools", action="store_true")
    tools.add_argument("--packages", metavar="BUILDINFO")
    build.add_argument("--output", metavar="DIR")
    sign = commands.add_parser("sign", prog="scripts/sign-release.sh")
    sign.add_argument("--openpgp-key", metavar="FINGERPRINT", required=True)
    sign.add_argument("--address", metavar="URL", default=TABLE["address"])
    sign.add_argument("--authenticode-certificate", metavar="CHAIN.pem")
    sign.add_argument("--authenticode-key", metavar="KEY")
    sign.add_argument("--pkcs11-module", metavar="MODULE.so")
    sign.add_argument("--timestamp-url", metavar="URL", action="append")
    sign.add_argument("dist", metavar="DIST")
    check = commands.add_parser("check", prog="scripts/check-release.sh")
    check.add_argument("--rebuilt", metavar="DIST")
    check.add_argument("folder", metavar="FOLDER")
    options = parser.parse_args(arguments)
    PROGRAM = Path(commands.choices[options.command].prog).stem  # as the entry point is named
    if options.command == "sign" and (bool(options.authenticode_certificate) != bool(options.authenticode_key) or (
            not options.authenticode_certificate and (options.pkcs11_module or options.timestamp_url))):
        sign.error("the Authenticode certificate and key come together, and the other Authenticode options with them")
    os.chdir(TOP)
    chosen = {"build": build_command, "sign": lambda o: sign_command(o, secrets_given), "check": check_command}
    for stopping in STOPS:
        signal.signal(stopping, stopped)
    try:
        chosen[options.command](options)
    except Failure as failure:
        print(f"{PROGRAM}: {failure}", file=sys.stderr)
        sys.exit(failure.code)

if __name__ == "__main__":
    main(sys.argv[1:])
