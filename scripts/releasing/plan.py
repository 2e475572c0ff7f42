# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
"""The plan of a run, worked out once: the table of what a release holds
(cmake/release.json), the version, the commit, the time and the release
root, from the work tree or from a release's BUILDINFO; and BUILDINFO itself,
written from the plan and read back, every field held to what this tool
writes, as a release folder is hostile input."""
import json
import os
import re
import shutil
from pathlib import Path

from releasing.runs import fail, output, run, shown

TOP = Path(__file__).resolve().parents[2]
TABLE = json.loads((TOP / "cmake/release.json").read_text())

# Debian's own syntax (policy 5.6.1 and 5.6.12; dpkg-architecture) for what
# BUILDINFO names, and a mirror as a plain address, which no shell, apt line
# or option can be made of.
PACKAGE_NAME = re.compile(r"[a-z0-9][a-z0-9+.-]+")
# A version ends in a letter, digit or ~: apt reads a last + or - as an order to install or remove.
PACKAGE_VERSION = re.compile(r"([0-9]+:)?[0-9]([A-Za-z0-9.+~-]*[A-Za-z0-9~])?")
CODE_NAME = re.compile(r"[a-z]{2,20}")
MIRROR = re.compile(r"https?://[A-Za-z0-9.-]+(:[0-9]{1,5})?(/[A-Za-z0-9._~%+-]*)*")
# snapshot.debian.org's archive of a day: its Release files are past their
# Valid-Until, which apt then must be told to pass over.
DATED_SNAPSHOT = re.compile(r".*/[0-9]{8}T[0-9]{6}Z/?")
COMMIT = re.compile(r"[0-9a-f]{40}")
EPOCH = re.compile(r"[0-9]{1,12}")
VERSION = re.compile(r"[0-9]{1,4}(\.[0-9]{1,4}){2}")
NOT_COMMITTED = " with changes not committed"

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

def preset_packages(row):
    rows = [line.split() for line in (TOP / "cmake/preset-packages.txt").read_text().splitlines()]
    return next((fields[1:] for fields in rows if fields[:1] == [row]), [])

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

def target_env(program):
    """The environment that builds PROGRAM: CMake's presets take a cross-built program's target from it."""
    return dict(os.environ, ZANDREL_TARGET=program["name"] if program["preset"] == "cross" else "")

def the_root(table):
    """The release root the table asks for: Debian's packages for every build."""
    cross = [program for program in table["linux"] if program["preset"] == "cross"]
    packages = preset_packages("release") + table["root"]["packages"]
    for program in cross:
        packages += [f"g++-{program['triplet']}"] + [f"musl-dev:{program['debian'][0]}"] * bool(program.get("musl"))
    return {"suite": table["root"]["suite"], "mirror": table["root"]["mirror"], "variant": "essential",
            "architectures": ["amd64"] + [program["debian"][0] for program in cross], "packages": packages}

def plan_of(version, commit, epoch, root, host_tools=False):
    return {"version": version, "commit": commit, "time": int(epoch), "host_tools": host_tools, "root": root}

def pinned_root(fields):
    """The root a BUILDINFO names: every package at its version, nothing else."""
    return {"suite": fields["suite"], "mirror": fields["mirror"], "variant": "custom",
            "architectures": fields["architectures"].split(), "packages": fields["packages"]}

def make_plan(pinned=None, host_tools=False):
    """The run's facts: a release takes its commit's time, a rebuild that of
    its BUILDINFO's fields (PINNED), which must be of the version the work tree holds."""
    changes_written(project_version())
    if not shutil.which("git"):
        run([TOP / "scripts/install-packages.sh", "git"])
    if pinned:
        fields = pinned
        if "tools" in fields:
            fail(2, "BUILDINFO is of a release made with --host-tools, not in a release root: "
                    "it cannot be signed or made again")
        if fields["version"] != project_version():
            fail(2, f"BUILDINFO is of Zandrel {fields['version']}, the work tree of {project_version()}: "
                    f"git checkout {fields['commit']}")
        commit, epoch, root = fields["commit"], fields["SOURCE_DATE_EPOCH"], pinned_root(fields)
    else:
        commit = output(["git", "-C", TOP, "rev-parse", "HEAD"]).strip()
        if output(["git", "-C", TOP, "status", "--porcelain", "--untracked-files=no"]):
            print("note: tracked files have changes that are not committed; they go into the release too, "
                  "and such a release can be neither signed nor made again")
            commit += NOT_COMMITTED
        epoch = output(["git", "-C", TOP, "log", "-1", "--format=%ct"]).strip()
        root = the_root(TABLE)
    if "ZANDREL_MIRROR" in os.environ:
        root["mirror"] = mirror(os.environ["ZANDREL_MIRROR"], "ZANDREL_MIRROR")
    given = os.environ.get("SOURCE_DATE_EPOCH")
    if given is not None and given != epoch:
        print(f"note: SOURCE_DATE_EPOCH={given} is set here; a release takes the time of its "
              f"{'BUILDINFO' if pinned else 'commit'}, {epoch}, which BUILDINFO records")
    return plan_of(project_version(), commit, epoch, root, host_tools)

def buildinfo_text(plan, root_made=None, tools=None):
    """BUILDINFO: what made the release, enough to make the same root again.
    ROOT_MADE: the root's Debian version, architectures and packages (NAME
    VERSION, in byte order); TOOLS: the machine's name, for --host-tools."""
    lines = [f"Zandrel {plan['version']}, made by scripts/release.sh", f"commit: {plan['commit']}",
             f"SOURCE_DATE_EPOCH: {plan['time']}"]
    if plan["host_tools"]:
        lines.append(f"tools: this machine's own ({tools}), with --host-tools: not a published release")
    else:
        debian, architectures, packages = root_made
        lines += [f"root: Debian {debian}, made by mmdebstrap", f"suite: {plan['root']['suite']}",
                  f"architectures: {' '.join(architectures)}", f"mirror: {plan['root']['mirror']}", "packages:",
                  *(f"  {line}" for line in packages)]
    return "\n".join(lines) + "\n"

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

    def listed_architectures(value):
        named = value.split(" ")
        return named[0] == "amd64" and len(set(named)) == len(named) and all(a in architectures for a in named)

    checks = {
        "commit": COMMIT.fullmatch, "SOURCE_DATE_EPOCH": EPOCH.fullmatch, "tools": str.isprintable,
        "root": re.compile(r"Debian [A-Za-z0-9./+~-]{1,40}, made by mmdebstrap").fullmatch,
        "suite": CODE_NAME.fullmatch, "architectures": listed_architectures, "mirror": MIRROR.fullmatch,
        "packages": lambda value: value == "",
    }
    listing = False  # past "packages:", each line a package
    for number, line in enumerate(lines[1:-1], start=2):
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
        name, separator, value = line.partition(": ") if line != "packages:" else ("packages", ":", "")
        if not separator or name not in checks or (name in fields and name != "packages"):
            fail(2, f"{where} line {number}: \"{shown(line)}\" is no field of a release's BUILDINFO, or said twice")
        if name == "commit" and value.endswith(NOT_COMMITTED):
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

def at_release_commit(fields):
    """The work tree must be the release's commit, unchanged: it makes the release again."""
    commit = fields["commit"]
    head = output(["git", "-C", TOP, "rev-parse", "HEAD"]).strip()
    if head != commit:
        fail(2, f"the work tree is at {head}, the release was made at {commit}: git checkout {commit}")
    changed = output(["git", "-C", TOP, "status", "--short", "--untracked-files=no"])
    if changed:
        fail(2, f"tracked files have changes that the release does not have:\n{changed}")
