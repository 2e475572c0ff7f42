# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
"""A release folder as someone who controls it would write it: every hostile
field, name and kind of file refused (exit 2) before anything runs; the
package cache taking only what the signed index names. No root, network or
mmdebstrap: python3 -m unittest discover -s tests/release -p 'test_*.py'"""
import hashlib
import json
import os
import sys
import tempfile
import unittest
from pathlib import Path

TOP = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(TOP / "scripts"))
from releasing import archive_cache, inputs, plan, registry, runs  # noqa: E402  pylint: disable=wrong-import-position

TABLE = json.loads((TOP / "cmake/release.json").read_text())
GOOD = """Zandrel 1.0.2, made by scripts/release.sh
commit: 65ab00541d83f137c124785aac61641c93fa301e
SOURCE_DATE_EPOCH: 1797150933
root: Debian 13.8, made by mmdebstrap
suite: trixie
architectures: amd64 arm64 armel
mirror: http://deb.debian.org/debian
packages:
  apt 3.0.4
  bsdutils 1:2.41.5-0+deb13u1
  libc6:arm64 2.41-12+deb13u5
"""


def refusal(test, call, *args):
    with test.assertRaises(runs.Failure) as raised:
        call(*args)
    test.assertEqual(raised.exception.code, 2)
    return str(raised.exception)


class Buildinfo(unittest.TestCase):
    def test_a_release_s_own(self):
        fields = plan.read_buildinfo(GOOD, TABLE)
        self.assertEqual((fields["version"], fields["suite"], fields["mirror"]),
                         ("1.0.2", "trixie", "http://deb.debian.org/debian"))
        self.assertEqual(fields["packages"], ["apt=3.0.4", "bsdutils=1:2.41.5-0+deb13u1", "libc6:arm64=2.41-12+deb13u5"])

    def test_hostile_lines_refused_naming_them(self):
        rows = [  # the line replaced, or added where OLD is None; what the refusal names
            ("mirror: http://deb.debian.org/debian", "mirror: --setup-hook=id >/tmp/owned", "mirror"),
            ("mirror: http://deb.debian.org/debian", "mirror: deb [trusted=yes] http://evil.example/ trixie main",
             "mirror"),
            ("mirror: http://deb.debian.org/debian", "mirror: file:///home/me/debs", "mirror"),
            ("mirror: http://deb.debian.org/debian", "mirror: http://x.example/$(id)", "mirror"),
            ("suite: trixie", "suite: --variant=extract", "suite"),
            ("suite: trixie", "suite: trixie main", "suite"),
            ("architectures: amd64 arm64 armel", "architectures: amd64 m68k", "architectures"),
            ("architectures: amd64 arm64 armel", "architectures: arm64 amd64", "architectures"),
            ("  apt 3.0.4", "  --dry-run 1", "Debian package's name"),
            ("  apt 3.0.4", "  apt,evil 1", "Debian package's name"),
            ("  libc6:arm64 2.41-12+deb13u5", "  libc6:m68k 2.41-12+deb13u5", "Debian package's name"),
            ("  apt 3.0.4", "  apt 3.0.4;id", "Debian package's version"),
            ("  apt 3.0.4", "  apt 3.0.4-", "Debian package's version"),  # apt would remove it
            ("  apt 3.0.4", "  apt 3.0.4 extra", "package and its version"),
            ("commit: 65ab00541d83f137c124785aac61641c93fa301e", "commit: 65ab005", "commit"),
            ("commit: 65ab00541d83f137c124785aac61641c93fa301e",
             "commit: 65ab00541d83f137c124785aac61641c93fa301e with changes not committed", "not committed"),
            ("SOURCE_DATE_EPOCH: 1797150933", "SOURCE_DATE_EPOCH: 1797150933; id", "SOURCE_DATE_EPOCH"),
            ("suite: trixie", "suite: trixie\nsuite: bookworm", "said twice"),
            ("suite: trixie", "suite: trixie\nkeyring: /tmp/mine.gpg", "no field"),
            ("suite: trixie", "suite: trix\x1bie", "suite"),
            ("Zandrel 1.0.2, made by scripts/release.sh", "Zandrel ../1, made by scripts/release.sh", "line 1"),
            ("packages:\n  apt 3.0.4\n  bsdutils 1:2.41.5-0+deb13u1\n  libc6:arm64 2.41-12+deb13u5\n", "", "release root"),
            ("root: Debian 13.8, made by mmdebstrap", "tools: this machine's own", "both"),
        ]
        for old, new, named in rows:
            with self.subTest(new):
                self.assertIn(old, GOOD)
                message = refusal(self, plan.read_buildinfo, GOOD.replace(old, new), TABLE)
                self.assertIn(named, message)
                self.assertNotIn("\x1b", message)


class Names(unittest.TestCase):
    files = registry.Registry("1.0.2").files()
    digest = "0" * 64

    def test_each_kind_of_name(self):
        for name, place in [("Zandrel-1.0.2.tar.gz", "artefact"), ("zandrel_1.0.2_armhf.deb.sha256", "beside"),
                            ("apt/pool/main/z/zandrel/zandrel_1.0.2_s390x.deb", "repository"),
                            ("apt/dists/stable/main/binary-ppc64el/Packages.xz", "repository"),
                            ("rpm/repodata/" + "ab" * 32 + "-primary.xml.gz", "repository"),
                            ("Zandrel-1.0.2-Windows-x86_64.exe.authenticode.pem", "signature"),
                            ("Zandrel-1.0.2.tar.gz.asc", "beside"), ("Zandrel-1.0.3.tar.gz", None),
                            ("rpm/repodata/../../x", None), ("apt/dists/stable/main/binary-m68k/Packages", None)]:
            with self.subTest(name):
                self.assertEqual(registry.place_of(name, self.files), place)

    def test_hostile_lists_refused(self):
        good = f"{self.digest}  BUILDINFO\n"
        for text, named in [(good + f"{self.digest}  ../../etc/passwd\n", "etc/passwd"),
                            (good + f"{self.digest}  /etc/passwd\n", "/etc/passwd"),
                            (good + f"{self.digest}  rpm/../../x.authenticode.pem\n", "x.authenticode.pem"),
                            (good + f"{self.digest}  notes.txt\n", "notes.txt"),
                            (good + f"{self.digest}  BUILD\x1b[2JINFO\n", "BUILD\\x1b[2JINFO"),
                            (good + good, "twice"), ("zz" * 32 + "  BUILDINFO\n", "not a list"),
                            (f"{self.digest} BUILDINFO\n", "not a list"), (good[:-1], "not ended")]:
            with self.subTest(text):
                message = refusal(self, inputs.read_sums, text, self.files)
                self.assertIn(named, message)
                self.assertNotIn("\x1b", message)

    def test_a_release_whole_or_each_gap_named(self):
        listed = {"BUILDINFO": self.digest}
        rows = [  # present, signed: what is named
            (["BUILDINFO", "SHA256SUMS"], False, {"MISSING"}),
            (["BUILDINFO", "SHA256SUMS", "Zandrel-1.0.2.tar.gz"], False, {"MISSING", "UNLISTED"}),
            (["BUILDINFO", "BUILDINFO.sha256", "SHA256SUMS.asc"], False, {"MISSING", "UNLISTED"}),
        ]
        for present, signed, words in rows:
            with self.subTest(present):
                found = inputs.completeness(self.files, listed, present, signed)
                self.assertEqual({word for word, _, _ in found}, words)
        everything = {name: self.digest for name, place in self.files.items() if place == "artefact"}
        present = [*everything, "SHA256SUMS", "SHA256SUMS.asc", *(f"{name}.sha256" for name in everything)]
        self.assertEqual(inputs.completeness(self.files, everything, present, True), [])


class Folder(unittest.TestCase):
    def test_links_and_strangers_refused_before_a_byte_is_copied(self):
        secret = tempfile.NamedTemporaryFile()  # pylint: disable=consider-using-with
        rows = [  # what the folder holds besides BUILDINFO, and what the refusal names
            (lambda f: os.symlink(secret.name, f / "BUILDINFO.sha256"), "is a link"),
            (lambda f: (f / "rpm").mkdir() or os.symlink(secret.name, f / "rpm/RPM-GPG-KEY-zandrel"), "is a link"),
            (lambda f: os.symlink("/etc", f / "apt"), "is a link"),
            (lambda f: os.mkfifo(f / "SHA256SUMS.asc"), "neither a file nor a folder"),
            (lambda f: (f / "notes\x1b[31m.txt").write_text("x"), "notes\\x1b[31m.txt"),
            (lambda f: (f / "rpm").mkdir() or (f / "rpm/evil").write_text("x"), "rpm/evil"),
            (lambda f: (f / "extra/empty").mkdir(parents=True), "no folder a release"),
            (lambda f: (f / "a/b/c/d/e/f/g/h").mkdir(parents=True), "deeper than any folder"),
            (lambda f: os.truncate(f / "BUILDINFO", 1 << 30), "a release's size"),
        ]
        for make, named in rows:
            with self.subTest(named), tempfile.TemporaryDirectory() as work:
                folder, into = Path(work) / "release", Path(work) / "copy"
                folder.mkdir()
                (folder / "BUILDINFO").write_text(GOOD)
                make(folder)
                self.assertIn(named, refusal(self, inputs.copy_release, folder, into, Names.files))
                self.assertFalse(into.exists())
        with tempfile.TemporaryDirectory() as work:
            (Path(work) / "release/apt").mkdir(parents=True)
            (Path(work) / "release/apt/zandrel.sources").write_text("Types: deb\n")
            self.assertEqual(inputs.copy_release(Path(work) / "release", Path(work) / "copy", Names.files),
                             ["apt/zandrel.sources"])
            self.assertEqual((Path(work) / "copy/apt/zandrel.sources").read_text(), "Types: deb\n")


class Shown(unittest.TestCase):
    def test_nothing_reaches_a_terminal_raw(self):
        for text, expected in [("same", "same"), ("a\x1b[2Jb", "a\\x1b[2Jb"), ("a\rb\nc", "a\\rb\\nc"),
                               ("\u202ename", "\\u202ename"), ("a\\x1b", "a\\\\x1b"), (os.fsdecode(b"\xff"), "\\xff")]:
            self.assertEqual(runs.shown(text), expected)

    def test_mirrors(self):
        for address, snapshot in [("http://deb.debian.org/debian", False), ("https://127.0.0.1:8080/debian/", False),
                                  ("http://snapshot.debian.org/archive/debian/20261209T000000Z/", True)]:
            self.assertEqual(plan.mirror(address, "ZANDREL_MIRROR"), address)
            self.assertEqual(plan.is_dated_snapshot(address), snapshot)
        refusal(self, plan.mirror, "http://x/ --keyring=/tmp/k", "ZANDREL_MIRROR")


class ArchiveCache(unittest.TestCase):
    def test_only_packages_the_signed_index_names_enter_a_root(self):
        good, poisoned = b"a Debian package", b"a package of the same size!!"[:16]
        index = "".join(f"Package: {name}\nVersion: {version}\nArchitecture: amd64\nFilename: pool/x.deb\n"
                        f"SHA256: {hashlib.sha256(good).hexdigest()}\n\n"
                        for name, version in (("bsdutils", "1:2.41"), ("apt", "3.0.4")))
        expected = archive_cache.expected_sums(index)
        self.assertEqual(sorted(expected), ["apt_3.0.4_amd64.deb", "bsdutils_1%3a2.41_amd64.deb"])
        with tempfile.TemporaryDirectory() as cache:
            (Path(cache) / "bsdutils_1%3a2.41_amd64.deb").write_bytes(good)
            (Path(cache) / "apt_3.0.4_amd64.deb").write_bytes(poisoned)
            (Path(cache) / "unknown_1_amd64.deb").write_bytes(good)
            os.symlink(Path(cache) / "bsdutils_1%3a2.41_amd64.deb", Path(cache) / "libc6_1_amd64.deb")
            taken, others = archive_cache.verified(cache, expected)
        self.assertEqual(([p.name for p in taken], len(others)), (["bsdutils_1%3a2.41_amd64.deb"], 3))


if __name__ == "__main__":
    unittest.main()
