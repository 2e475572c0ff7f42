# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
"""Every file a release holds, named once, from the table: the artefacts of
each kind, the signatures that signing adds (the table's `signatures`, one
row for each thing signed, keyed by the kind it signs), the repositories'
files. Each maker asks it for its names and records what it made there; the
sums, the bill of materials, the output folder's rule and the check read it."""
import re
from pathlib import Path

from releasing.plan import TABLE, debian_architectures
from releasing.runs import fail, sha256

APT, RPM = TABLE["repositories"]["apt"], TABLE["repositories"]["rpm"]
RELEASE = f"apt/dists/{APT['suite']}/Release"
POOL = f"apt/pool/{APT['component']}/z/zandrel"
# The table's ways of signing with OpenPGP: detached, and clear-signed (InRelease).
OPENPGP = ("openpgp", "openpgp-cleartext")
# createrepo_c names its metadata by its own SHA-256.
REPODATA = re.compile(r"rpm/repodata/[0-9a-f]{64}-(primary|filelists|other)\.xml\.gz")

class Registry:
    """The artefacts of a release at VERSION, by kind, in the table's order."""

    def __init__(self, version, table=TABLE):
        self.version, self.table, self.artefacts = version, table, []
        for row in table["artefacts"]:
            programs = [table["windows"]] if row["kind"].startswith("windows") else table["linux"]
            for program in programs if re.search(r"\{(name|debian|rpm)\}", row["name"]) else [{}]:
                for debian in program.get("debian", [None]) if "{debian}" in row["name"] else [None]:
                    self.artefacts.append({"kind": row["kind"], "name": self.named(row["name"], program, debian)})
        # Each kind's names at any version, for kind_of.
        programs = table["linux"] + [table["windows"]]
        values = {"version": r"[0-9]+(\.[0-9]+)*", "name": "|".join(re.escape(p["name"]) for p in programs),
                  "rpm": "|".join(re.escape(p["rpm"]) for p in table["linux"]),
                  "debian": "|".join(re.escape(a) for p in table["linux"] for a in p["debian"])}
        self.patterns = [(row["kind"], re.compile("".join(
            f"({values[part[1:-1]]})" if part.startswith("{") else re.escape(part)
            for part in re.split(r"(\{[a-z]+\})", row["name"])))) for row in table["artefacts"]]

    def named(self, pattern, program=None, debian=None, artefact=None):
        program = program or {}
        return pattern.format(version=self.version, name=program.get("name"), debian=debian, rpm=program.get("rpm"),
                              artefact=artefact, suite=APT["suite"])

    def names(self, kind):
        return [a["name"] for a in self.artefacts if a["kind"] == kind]

    def name(self, kind, program=None, debian=None):
        """The one artefact of KIND made of PROGRAM (for DEBIAN, a Debian architecture)."""
        pattern = next(row["name"] for row in self.table["artefacts"] if row["kind"] == kind)
        name = self.named(pattern, program, debian)
        if name not in self.names(kind):
            fail(2, f"{name} is no {kind} the table names")
        return name

    def kind_of(self, name, any_version=False):
        """The kind of the artefact NAME; with ANY_VERSION, of a release of any version."""
        if not any_version:
            return next((a["kind"] for a in self.artefacts if a["name"] == name), None)
        return next((kind for kind, pattern in self.patterns if pattern.fullmatch(name)), None)

    def signatures(self, methods=None, of=None, held=None):
        """Each signature signing adds (by one of METHODS, a method or a tuple of
        them, where given), as (row, its name, what it signs): for
        each artefact of the row's kind (of those HELD, names of a release, if
        given), or once for a repository's or the sums'. The Windows program's
        name fills in the rows that name it."""
        found = []
        for row in self.table["signatures"]:
            if (methods and row["method"] not in (methods if isinstance(methods, tuple) else (methods,))) or \
                    (of and row["of"] != of):
                continue
            if held is not None and any(r["kind"] == row["of"] for r in self.table["artefacts"]):
                artefacts = [name for name in held if self.kind_of(name, any_version=True) == row["of"]]
            else:
                artefacts = self.names(row["of"]) or [None]
            found += [(row, self.named(row["name"], self.table["windows"], artefact=a),
                       self.named(row["signed"], self.table["windows"], artefact=a)) for a in artefacts]
        return found

    def signature_name(self, of):
        """The name of the one signature of kind OF (a Windows artefact's)."""
        (_, name, _), = self.signatures(of=of)
        return name

    def files(self):
        """Every file a release of this version can hold, by name, with its place:
        `artefact`; `signature` (Authenticode, listed like the artefacts);
        `repository` (apt/ and rpm/, listed once signed); `sums` (SHA256SUMS);
        `beside` (beside the list: a listed file's `.sha256`, an OpenPGP signature)."""
        files = {a["name"]: "artefact" for a in self.artefacts}
        files.update({name: "signature" for _, name, _ in self.signatures("authenticode")})
        files.update({name: "repository" for name in [
            f"apt/{APT['keyring']}", f"apt/{APT['sources']}", RELEASE,
            *(f"{POOL}/{n}" for n in self.names("debian_packages")),
            *(f"apt/dists/{APT['suite']}/{APT['component']}/binary-{a}/Packages{ending}"
              for a in debian_architectures(self.table) for ending in ("", ".gz", ".xz")),
            *(name for _, name, _ in self.signatures("rpm")), f"rpm/{RPM['key']}", f"rpm/{RPM['repository']}",
            "rpm/repodata/repomd.xml"]})
        files.update({f"{name}.sha256": "beside" for name in list(files) if "/" not in name})
        files.update({name: "beside" for _, name, _ in self.signatures(OPENPGP)})
        files["SHA256SUMS"] = "sums"
        return files

def place_of(name, files):
    """NAME's place in a release (Registry.files), or None for a name no release holds."""
    return files.get(name) or ("repository" if REPODATA.fullmatch(name) else None)

class Made:
    """What the makers in a run made, in the run's folder (FILE), read by the
    bill of materials: each artefact, the program in it and where it was built."""

    def __init__(self, registry, file):
        self.registry, self.file = registry, Path(file)

    def record(self, artefact, inside="", program_file="", build=""):
        if self.registry.kind_of(artefact) is None:
            fail(2, f"{artefact} was made, but the table names no such artefact")
        with open(self.file, "a") as rows:
            rows.write(f"{artefact}\t{inside}\t{program_file}\t{build}\n")

    def rows(self):
        return [line.split("\t") for line in self.file.read_text().splitlines()]

def sums_lines(folder, names):
    """SHA256SUMS's lines for NAMES in FOLDER, in byte order of their names."""
    return {name: f"{sha256(Path(folder) / name)}  {name}\n" for name in sorted(names, key=str.encode)}
