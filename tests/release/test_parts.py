# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
"""The release tool's parts that need no root: the plan to BUILDINFO and back,
the registry against the table, the check's verdicts, the bill's update, and
the refusals that come before anything is made."""
import hashlib
import json
import os
import sys
import tempfile
import unittest
from pathlib import Path

TOP = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(TOP / "scripts"))
# pylint: disable=wrong-import-position
from releasing import bill_of_materials, check, inputs, maker, plan, registry, root  # noqa: E402
from test_inputs import refusal as refused  # noqa: E402

VERSION = plan.project_version()
ROOT_MADE = ("13.8", ["amd64", "arm64"], ["apt 3.0.4", "libc6:arm64 2.41-12+deb13u5"])

class Plan(unittest.TestCase):
    def test_to_buildinfo_and_back(self):
        made_in_root = plan.plan_of(VERSION, "a" * 40, 1797150933, plan.the_root(plan.TABLE))
        fields = plan.read_buildinfo(plan.buildinfo_text(made_in_root, ROOT_MADE), plan.TABLE)
        self.assertEqual((fields["version"], fields["commit"], int(fields["SOURCE_DATE_EPOCH"])),
                         (VERSION, "a" * 40, 1797150933))
        self.assertEqual(plan.pinned_root(fields), {
            "suite": "trixie", "mirror": plan.TABLE["root"]["mirror"], "variant": "custom",
            "architectures": ["amd64", "arm64"], "packages": ["apt=3.0.4", "libc6:arm64=2.41-12+deb13u5"]})
        host_tools = plan.plan_of(VERSION, "a" * 40, 1, None, host_tools=True)
        self.assertIn("tools", plan.read_buildinfo(plan.buildinfo_text(host_tools, tools="Debian 12"), plan.TABLE))
        changed = plan.plan_of(VERSION, "a" * 40 + plan.NOT_COMMITTED, 1, plan.the_root(plan.TABLE))
        self.assertIn("not committed", refused(self, plan.read_buildinfo, plan.buildinfo_text(changed, ROOT_MADE),
                                                plan.TABLE))

    def test_refused_before_anything_is_made(self):
        with tempfile.TemporaryDirectory() as work:
            other = plan.plan_of("9.9.9", "a" * 40, 1, plan.the_root(plan.TABLE))
            (Path(work) / "BUILDINFO").write_text(plan.buildinfo_text(other, ROOT_MADE))
            # Signing or rebuilding a release of another version than the work tree's.
            self.assertIn("is of Zandrel 9.9.9", refused(self, plan.make_plan, inputs.buildinfo(Path(work) / "BUILDINFO")))
        # --packages, sign and check: the work tree must be the release's commit.
        self.assertIn("the work tree is at", refused(self, plan.at_release_commit, {"commit": "0" * 40}))

class Registry(unittest.TestCase):
    registry = registry.Registry(VERSION)

    def test_every_kind_has_its_maker_and_every_name_is_made_once(self):
        self.assertEqual(set(maker.KINDS), {row["kind"] for row in plan.TABLE["artefacts"]})
        names = [a["name"] for a in self.registry.artefacts]
        self.assertEqual(len(names), len(set(names)))
        programs = plan.TABLE["linux"]
        for kind, made in [("tarball", [(p, None) for p in programs]), ("rpm_package", [(p, None) for p in programs]),
                           ("debian_packages", [(p, a) for p in programs for a in p["debian"]]),
                           ("windows_zip", [(plan.TABLE["windows"], None)])]:
            with self.subTest(kind):
                self.assertEqual(sorted(self.registry.name(kind, p, a) for p, a in made), sorted(self.registry.names(kind)))
        with tempfile.TemporaryDirectory() as work:
            made = registry.Made(self.registry, Path(work) / "made.tsv")
            self.assertIn("no such artefact", refused(self, made.record, "Zandrel.exe"))

    def test_one_table_of_signatures(self):
        kinds = {row["kind"] for row in plan.TABLE["artefacts"]} | {"sums", "apt", "rpm"}
        for row in plan.TABLE["signatures"]:
            self.assertIn(row["of"], kinds)
            self.assertIn(row["method"], {"openpgp", "openpgp-cleartext", "rpm", "authenticode"})
        files = self.registry.files()
        for _, name, signed in self.registry.signatures():
            self.assertIsNotNone(registry.place_of(name, files), name)
        self.assertEqual(self.registry.kind_of("zandrel_9.1.0_armhf.deb", any_version=True), "debian_packages")
        self.assertIsNone(self.registry.kind_of("zandrel_9.1.0_armhf.deb"))

class Verdicts(unittest.TestCase):
    def test_each_file_against_the_release_made_again(self):
        buildinfo = b"Zandrel 1.0.2, made by scripts/release.sh\nmirror: http://deb.debian.org/debian\n"
        elsewhere = buildinfo.replace(b"deb.debian.org", b"mirror.example")
        rows = [  # name, published bytes (None: absent), rebuilt bytes (None: not made), listed bytes: verdict
            ("a.deb", b"same", b"same", b"same", ("same", None)),
            ("a.deb", None, b"same", b"same", ("absent", None)),
            ("a.deb", b"changed", b"same", b"same", ("DIFFERENT", "the published file's bytes")),
            ("a.deb", b"same", b"other", b"same", ("DIFFERENT", "the rebuilt bytes")),
            ("a.deb", b"same", None, b"same", ("DIFFERENT", "made no such file")),
            ("BUILDINFO", elsewhere, buildinfo, elsewhere, ("same", None)),  # a mirror named on purpose
            ("BUILDINFO", elsewhere.replace(b"1.0.2", b"1.0.3"), buildinfo, elsewhere.replace(b"1.0.2", b"1.0.3"),
             ("DIFFERENT", "the rebuilt bytes")),
        ]
        for name, published, rebuilt, listed, (word, problem) in rows:
            with self.subTest(f"{name} {published} {rebuilt}"), tempfile.TemporaryDirectory() as work:
                sides = {"published": (Path(work) / "published", published), "rebuilt": (Path(work) / "rebuilt", rebuilt)}
                sums = {name: hashlib.sha256(listed).hexdigest()}
                for folder, content in sides.values():
                    folder.mkdir()
                    if content is not None:
                        (folder / name).write_bytes(content)
                    (folder / "SHA256SUMS").write_text(f"{hashlib.sha256(content or b'').hexdigest()}  {name}\n")
                (sides["published"][0] / "SHA256SUMS").write_text(f"{sums[name]}  {name}\n")
                comparison = check.Comparison(sides["published"][0], sides["rebuilt"][0],
                                              {"SHA256SUMS": sides["rebuilt"][0] / "SHA256SUMS"}, sums,
                                              [name] * (published is not None))
                _, found, words = comparison.verdict(name)
                self.assertEqual(words[bool(found)], word)
                self.assertIn(problem or "", found or "")
                # The list itself: the same but for a mirror named on purpose.
                self.assertEqual(comparison.verdict("SHA256SUMS")[1] is None,
                                 listed == rebuilt or (name == "BUILDINFO" and word == "same"))

class Armour(unittest.TestCase):
    def test_a_signature_file_is_what_gpg_writes_and_nothing_more(self):
        detached = "-----BEGIN PGP SIGNATURE-----\n\niQGzBAAB+/=\n=abcd\n-----END PGP SIGNATURE-----\n"
        cleartext = "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA512\n\nSuite: stable\n" + detached
        for text, form, alone in [(detached, check.DETACHED, True), ("junk\n" + detached, check.DETACHED, False),
                                  (detached + "\x1b[2J", check.DETACHED, False), (cleartext, check.CLEARTEXT, True),
                                  ("Suite: evil\n" + cleartext, check.CLEARTEXT, False)]:
            with self.subTest(text), tempfile.NamedTemporaryFile() as signature:
                Path(signature.name).write_text(text)
                self.assertEqual(check.armoured_alone(Path(signature.name), form), alone)

class Bill(unittest.TestCase):
    def test_signing_updates_each_program_by_its_reference(self):
        with tempfile.TemporaryDirectory() as work:
            (Path(work) / "app.zip").write_bytes(b"signed zip")
            (Path(work) / "Zandrel.exe").write_bytes(b"signed program")
            stale = [{"alg": "SHA-256", "content": "0"}]
            bom = {"components": [{"name": "app.zip", "bom-ref": "app.zip", "hashes": stale, "components": [
                {"bom-ref": "app.zip/README.md", "hashes": stale}, {"bom-ref": "app.zip/Zandrel.exe", "hashes": stale}]}],
                "dependencies": [{"ref": "app.zip", "dependsOn": ["app.zip/Zandrel.exe"]}]}
            (Path(work) / "bill.json").write_text(json.dumps(bom))
            bill_of_materials.updated(Path(work) / "bill.json", {"app.zip": Path(work) / "Zandrel.exe"})
            inner = json.loads((Path(work) / "bill.json").read_text())["components"][0]["components"]
        self.assertEqual([c["hashes"][0]["content"] for c in inner],
                         ["0", hashlib.sha256(b"signed program").hexdigest()])

class HostTools(unittest.TestCase):
    def test_builds_in_a_folder_of_its_own_removed_with_it(self):
        made = root.HostTools(plan.plan_of(VERSION, "a" * 40, 1, None, host_tools=True))
        try:
            self.assertTrue((made.folder.src / "CMakeLists.txt").is_file())
            self.assertFalse(made.folder.src.is_symlink())
            self.assertFalse(str(made.folder.src).startswith(str(TOP / "build/release")))
        finally:
            made.close()
        self.assertFalse(made.work.path.exists())

if __name__ == "__main__":
    os.chdir(TOP)
    unittest.main()
