# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
"""The package cache a release root is made from, once mmdebstrap has copied
it in: every cached package whose SHA-256 is not the one the root's own
signed index gives it taken out again, before anything is fetched.

apt takes a package it finds in its cache with the right size as fetched,
and never hashes it again: a package left in the cache by anyone would be
installed. So this setup hook has apt read the signed indexes first (the
same update mmdebstrap then runs, in the same configuration). A user other
than root runs it in mmdebstrap's namespace, where the user's own files
cannot be read: its text comes in the environment.

    python3 -c "$ZANDREL_ARCHIVE_CHECK" ROOT     (ROOT: the hook's "$1")
"""
import hashlib
import os
import subprocess
import sys
from pathlib import Path

def apt_file_name(package, version, architecture):
    """The name apt gives a package it fetched: its fields, with ':' (an
    epoch's) and '_' written %3a and %5f."""
    def quoted(text, bad):
        return "".join(f"%{ord(c):02x}" if c in bad or c == "%" or not c.isprintable() or c == " " else c
                       for c in text)
    return f"{quoted(package, '_:')}_{quoted(version, '_:')}_{quoted(architecture, '_:.')}.deb"

def expected_sums(index_text):
    """Each package of a Packages index by the name apt stores it under, with its SHA-256."""
    sums = {}
    for paragraph in index_text.split("\n\n"):
        fields = {}
        for line in paragraph.splitlines():
            name, separator, value = line.partition(": ")
            if separator and not line[:1].isspace():
                fields[name] = value.strip()
        if all(name in fields for name in ("Package", "Version", "Architecture", "SHA256")):
            sums[apt_file_name(fields["Package"], fields["Version"], fields["Architecture"])] = fields["SHA256"]
    return sums

def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as opened:
        while block := opened.read(1 << 20):
            digest.update(block)
    return digest.hexdigest()

def verified(cache, expected):
    """The cached packages that EXPECTED names with their very bytes, and the others."""
    taken, others = [], []
    for path in sorted(Path(cache).glob("*.deb")):
        if path.is_file() and not path.is_symlink() and expected.get(path.name) == sha256(path):
            taken.append(path)
        else:
            others.append(path)
    return taken, others

def main(root):
    archives = Path(root) / "var/cache/apt/archives"
    apt = dict(os.environ, APT_CONFIG=os.environ["MMDEBSTRAP_APT_CONFIG"])
    subprocess.run(["apt-get", "update", "-q"], env=apt, check=True, stdout=subprocess.DEVNULL)
    indexes = subprocess.run(["apt-get", "indextargets", "--format", "$(FILENAME)", "Identifier: Packages"],
                             env=apt, check=True, stdout=subprocess.PIPE, text=True).stdout.split()
    expected = {}
    for index in indexes:
        if os.path.exists(index):
            expected.update(expected_sums(subprocess.run(["/usr/lib/apt/apt-helper", "cat-file", index], env=apt,
                                                         check=True, stdout=subprocess.PIPE, text=True).stdout))
    taken, others = verified(archives, expected)
    for path in others:
        path.unlink()
    print(f"archive cache: {len(taken)} packages kept, their SHA-256 the signed index's; {len(others)} taken out",
          file=sys.stderr)

if __name__ == "__main__":
    main(*sys.argv[1:])
