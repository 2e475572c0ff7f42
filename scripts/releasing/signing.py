# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
"""Signing a release, on the machine that holds the keys: what the table of
signatures names (cmake/release.json's `signatures`, through the registry),
by its method: OpenPGP, detached or clear-signed, over what the root made;
each RPM package with rpmsign; Authenticode (authenticode.py). Every other
byte, the repositories' indexes included, comes out of the release root."""
import os
import shutil
import subprocess
import sys
import time

from releasing import authenticode, inputs, windows_zip
from releasing.inputs import buildinfo, release_folder, sums_of
from releasing.plan import TOP, at_release_commit, make_plan
from releasing.registry import APT, OPENPGP, RPM, Registry
from releasing.root import Root
from releasing.runs import Work, fail, output, publish, remove, run, sha256, shown, step, stops_held

def whole_release(dist, given):
    """DIST's BUILDINFO and the sums of its own artefacts, each of which must be
    a file of a release, with its bytes; DIST is a copy of the folder GIVEN."""
    sums = {name: digest for name, digest in sums_of(dist, shown(given / "SHA256SUMS")).items() if "/" not in name}
    dist_shown = shown(given)
    if not sums:
        fail(2, f"{dist_shown}/SHA256SUMS lists no artefact")
    fields = buildinfo(dist / "BUILDINFO")
    registry = Registry(fields["version"])
    files = registry.files()
    for name, expected in sums.items():
        if registry.kind_of(name, any_version=True) is None and files.get(name) != "signature":
            fail(2, f"{dist_shown}/SHA256SUMS lists {shown(name)}, which is no artefact of a release")
        if not (dist / name).is_file() or sha256(dist / name) != expected:
            fail(1, f"{shown(name)} is missing or differs from SHA256SUMS: {dist_shown} is not a whole release")
    if "tools" in fields:
        fail(2, f"{dist_shown} was made with --host-tools, not in a release root: it cannot be signed or made again")
    return fields, sums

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

def sign_command(options, secrets_given):
    given = release_folder(options.dist)
    work = Work(TOP / "build/signing")
    try:
        # All that is signed is read from a copy, made without following a link,
        # and checked: the folder may change as it is signed.
        dist = work.path / "release"
        inputs.copy_release(given, dist)
        signed_release(options, secrets_given, given, dist, work)
    finally:
        with stops_held():
            work.close()

def signed_release(options, secrets_given, given, dist, work):
    fields, artefacts = whole_release(dist, given)
    # The root makes the repositories with the release's own program.
    at_release_commit(fields)
    epoch = int(fields["SOURCE_DATE_EPOCH"])
    with_authenticode = options.authenticode_certificate
    tools = ["gpg", "gpg-agent", "rpm"] + (["osslsigncode", "openssl", "msitools"] if with_authenticode else [])
    if with_authenticode and options.authenticode_key.startswith("pkcs11:"):
        tools.append("libengine-pkcs11-openssl")
    run([TOP / "scripts/install-packages.sh", *tools], quiet=True)
    openpgp = OpenPGP(options.openpgp_key, epoch)
    root = None
    try:
        if with_authenticode:
            signing = authenticode.Authenticode(options, epoch, secrets_given, work.path)
        plan = make_plan(fields)
        registry = Registry(plan["version"])
        if with_authenticode:
            step("the Windows program, signed here")
            zip_name, msi_name = registry.names("windows_zip")[0], registry.names("windows_installer")[0]
            program_signature, msi_signature = (work.path / registry.signature_name(kind)
                                                for kind in ("windows_zip", "windows_installer"))
            (work.path / "Zandrel.exe").write_bytes(windows_zip.program(dist / zip_name))
            signing.sign(work.path / "Zandrel.exe", program_signature)
        root = Root(plan)
        out = root.folder.out
        # The release's own lines of SHA256SUMS (a signed one lists its repositories too).
        unsigned = work.path / "SHA256SUMS"
        unsigned.write_text("".join(f"{digest}  {artefact}\n" for artefact, digest in artefacts.items()))
        root.give({artefact: dist / artefact for artefact in artefacts} | {"SHA256SUMS": unsigned},
                  into=root.folder.release)
        if with_authenticode:
            step("the root makes the zip and the installer around the signed program")
            root.give({program_signature.name: program_signature})
            root.make_phase("signed-windows")
            (work.path / "signed.exe").write_bytes(windows_zip.program(out / zip_name))
            differences = authenticode.installer_as_released(dist / msi_name, out / msi_name, work.path / "signed.exe",
                                                             program_signature, work.path)
            if differences:
                fail(1, "refused to sign the installer the root handed out: " + "; ".join(differences))
            step("the installer, held to the release's and signed here")
            signing.sign(out / msi_name, msi_signature)
            root.give({msi_signature.name: msi_signature})
            root.make_phase("signed-windows", "sums")
        # The RPM packages signed here, and the public keys, for the root's repositories.
        (work.path / "rpm").mkdir()
        for _, _, package in registry.signatures("rpm", held=artefacts):
            shutil.copy(dist / package, work.path / "rpm" / package)
            openpgp.sign_rpm(work.path / "rpm" / package)
        root.give({p.name: p for p in sorted((work.path / "rpm").iterdir())}, into=root.folder.rpm_packages)
        (work.path / "keys").mkdir()
        for key, armour in ((APT["keyring"], False), (RPM["key"], True)):
            openpgp.export(work.path / "keys" / key, armour)
        root.give({p.name: p for p in sorted((work.path / "keys").iterdir())}, into=root.folder.keys)
        root.make_phase("repositories=" + options.address)
        step("the OpenPGP signatures")
        made = []
        for row, signature, signed in registry.signatures(OPENPGP):
            if (out / signed).is_file() and (row["of"] != "source" or signed in artefacts):
                how = ["--clearsign"] if row["method"] == "openpgp-cleartext" else ["--armor", "--detach-sign"]
                openpgp.sign(*how, "--output", out / signature, out / signed)
                made.append(signature)
        # The folder as it was copied, files of the maintainer's kept, with the signed release in the place of the last.
        for old in ("apt", "rpm", "SHA256SUMS.asc"):
            remove(dist / old)
        shutil.copytree(out, dist, dirs_exist_ok=True)
        publish(dist, given)
        sums = (given / "SHA256SUMS").read_text()
        detached = "".join(f"{name}, " for name in made if "/" not in name and name != "SHA256SUMS.asc")
        print(f"signed {given} with {options.openpgp_key} at {authenticode.utc(openpgp.time)}: SHA256SUMS.asc, "
              f"{detached}apt/ ({sums.count('  apt/')} files and InRelease, Release.gpg), rpm/ "
              f"({sums.count('  rpm/')} files, the packages signed, and repomd.xml.asc)" +
              (", the Windows program and installer (Authenticode)" if with_authenticode else ""))
    finally:
        with stops_held():
            if root:
                root.close()
