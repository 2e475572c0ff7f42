# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
"""The check of a published release that its user does not trust yet: its
folder held to what this project makes (inputs.py), the release made again
at its commit with the packages its BUILDINFO lists, every file compared
byte for byte, and each signature judged by the key the user gives, never by
one the release carries."""
import os
import re
import subprocess
import sys
from pathlib import Path

from releasing import authenticode, inputs, windows_zip
from releasing.inputs import buildinfo, release_folder, sums_of
from releasing.plan import MIRROR, TOP, at_release_commit, make_plan
from releasing.registry import APT, OPENPGP, RPM, Registry, place_of
from releasing.root import Root, make_release
from releasing.runs import Work, fail, output, publish, run, sha256, shown, stops_held, succeeds

def published_release(folder, into):
    """FOLDER's release copied into INTO once every field of its BUILDINFO, every
    line of its SHA256SUMS and every name in it has been found to be one this
    project makes (releasing.registry), none of it a link: its fields, sums,
    files and the names it holds, read from the copy."""
    release_folder(folder)
    files = Registry(buildinfo(folder / "BUILDINFO")["version"]).files()
    sums_of(folder, files=files)
    names = inputs.copy_release(folder, into, files)
    # Read again from the copy, which alone is used from here on: the folder may have changed meanwhile.
    fields = buildinfo(into / "BUILDINFO")
    files = Registry(fields["version"]).files()
    for name in names:
        if place_of(name, files) is None:
            fail(2, f"{shown(folder / name)} is no file a release of Zandrel {fields['version']} holds")
    return fields, sums_of(into, shown(folder / "SHA256SUMS"), files), files, names

class MaintainersKey:
    """The maintainers' public key as the user gives it (--key FILE, binary or
    armoured), in a folder of the check's own: a keyring of it alone for gpgv,
    armoured for rpmkeys, and the fingerprints of its primary keys."""

    def __init__(self, given, folder):
        self.given, self.env = Path(given), dict(os.environ, GNUPGHOME=str(folder / "gnupg"))
        (folder / "gnupg").mkdir(parents=True, mode=0o700)
        if not self.given.is_file():
            fail(2, f"no key file {shown(given)}")
        listing = output(["gpg", "--batch", "--with-colons", "--show-keys", "--", self.given.absolute()], code=None,
                         env=self.env, stderr=subprocess.DEVNULL, session=False)
        if any(line.startswith("sec:") for line in listing.splitlines()):
            fail(2, f"{shown(given)} holds a secret key: give the maintainers' public key alone")
        self.fingerprints = primary_fingerprints(listing)
        if not self.fingerprints:
            fail(2, f"{shown(given)} holds no OpenPGP public key")
        # gpgv and rpm judge a signature by a revoked or expired key good: each
        # key's state and end, by fingerprint, judge it here.
        self.keys = key_states(listing)
        if any(self.keys[fingerprint][0] == "r" for fingerprint in self.fingerprints):
            fail(1, f"the key given ({shown(given)}) is revoked: no signature by it is good")
        run(["gpg", "--batch", "--quiet", "--import", "--", self.given.absolute()], quiet=True, env=self.env,
            stderr=subprocess.DEVNULL, session=False)
        self.keyring, self.armoured = folder / "keyring.gpg", folder / "key.asc"
        for path, armour in ((self.keyring, []), (self.armoured, ["--armor"])):
            path.write_bytes(output(["gpg", "--batch", "--quiet", *armour, "--export"], text=False, env=self.env,
                                    session=False))

    def verified(self, *files, output_file=None):
        """Whether gpgv finds a good signature over FILES by this key alone, made
        by a key of it not revoked, before that key expired."""
        result = run(["gpgv", "--quiet", "--status-fd", "1", "--keyring", self.keyring,
                      *["--output", output_file] * bool(output_file), "--", *files], code=None, env=self.env,
                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, session=False)
        made = [line.split() for line in result.stdout.splitlines() if line.startswith("[GNUPG:] VALIDSIG ")]
        if result.returncode or len(made) != 1:
            return False
        fingerprint, when = made[0][2], int(made[0][4])
        state, end = self.keys.get(fingerprint, ("r", ""))
        return state != "r" and (not end or when < int(end))

    def close(self):
        """gpg's folder for its sockets, which it makes outside the check's own for each home."""
        for words in (["--kill", "all"], ["--remove-socketdir"]):
            run(["gpgconf", "--homedir", self.env["GNUPGHOME"], *words], code=None, quiet=True,
                stderr=subprocess.DEVNULL, session=False)

    def shown_keys(self):
        """The key as `gpg --show-keys` shows it, where users compare its fingerprint."""
        return output(["gpg", "--batch", "--show-keys", "--", self.given.absolute()], env=self.env,
                      stderr=subprocess.DEVNULL, session=False)

def keys_listed(listing):
    """Each key and subkey in gpg's --with-colons LISTING, as (pub or sub, its
    validity (r: revoked), its end (a time, or none), its fingerprint)."""
    rows, found = listing.splitlines(), []
    for row, following in zip(rows, rows[1:]):
        fields = row.split(":")
        if fields[0] in ("pub", "sub") and following.startswith("fpr:"):
            found.append((fields[0], fields[1], fields[6], following.split(":")[9]))
    return found

def key_states(listing):
    """Each key's and subkey's validity and end, by fingerprint."""
    return {fingerprint: (validity, end) for _, validity, end, fingerprint in keys_listed(listing)}

def primary_fingerprints(listing):
    """The fingerprint of each primary key in LISTING."""
    return sorted(fingerprint for kind, _, _, fingerprint in keys_listed(listing) if kind == "pub")

def check_command(options):
    folder = Path(options.folder).absolute()
    remade_folder = TOP / "build/check-release"
    if str(folder).startswith(str(remade_folder) + os.sep):
        fail(2, f"{shown(folder)} is inside {remade_folder}, which the check makes the release again in: "
                "copy it elsewhere first")
    work = Work(TOP / "build/check")
    published, root, key = work.path / "published", None, None
    try:
        if options.key:
            run([TOP / "scripts/install-packages.sh", "gpg"], quiet=True)
        key = MaintainersKey(options.key, work.path / "key") if options.key else None
        fields, sums, files, names = published_release(folder, published)
        rebuilt = None
        if options.rebuilt:
            published_release(Path(options.rebuilt).absolute(), work.path / "rebuilt")
            rebuilt = work.path / "rebuilt"
        signatures = {name: published / name for name in sums if place_of(name, files) == "signature"}
        for name, signature in signatures.items():
            if name not in names:
                fail(2, f"{shown(folder)} has no {name}, which the signed Windows program is made again with")
            if sha256(signature) != sums[name]:
                fail(1, f"DIFFERENT  {name}: not the signature SHA256SUMS names, so it cannot be attached")
            authenticode.only_signature(signature)
        if not options.rebuilt:
            at_release_commit(fields)
        plan = make_plan(fields)
        registry = Registry(plan["version"])
        sources = [name for name in registry.names("source") if name in sums]
        is_signed = "SHA256SUMS.asc" in names or any(place_of(n, files) == "repository" for n in sums)
        has_rpm = any(n.startswith("rpm/") for n in sums)
        needed = [name for row, name, signed in openpgp_signatures(registry, sources, has_rpm)] + \
            [f"apt/{APT['keyring']}", f"apt/{APT['sources']}", *[f"rpm/{RPM['key']}"] * has_rpm]
        # The signed RPM packages, from which the root makes the RPM repository again.
        needed += [name for _, name, _ in registry.signatures("rpm") if name in sums]
        for name in needed if is_signed else []:
            if name not in names:
                fail(2, f"a signed release, but {shown(folder)} has no {name}")
        tools = ["gpg", "gpgv", "rpm"] * (is_signed or bool(key)) + ["osslsigncode", "openssl"] * bool(signatures)
        if tools:
            run([TOP / "scripts/install-packages.sh", *tools], quiet=True)
        if options.rebuilt:
            if is_signed:
                root = Root(plan)
                root.give({p.name: p for p in rebuilt.iterdir() if p.is_file()}, into=root.folder.release)
        else:
            root = make_release(plan, signatures)
            publish(root.folder.out, remade_folder)
            print(f"== check: the release made again is in {remade_folder}")
            rebuilt = remade_folder
        differences, remade = [], {"SHA256SUMS": rebuilt / "SHA256SUMS"}

        def report(name, problem, words=("same", "DIFFERENT")):
            line = f"{words[1]:<10} {shown(name)}: {problem}" if problem else f"{words[0]:<10} {shown(name)}"
            print(line)
            if problem:
                differences.append(line)

        # Each signed RPM package, but for its signature, is the package made
        # again, before the root makes a repository of it.
        for _, name, package in registry.signatures("rpm") if is_signed else []:
            if name in sums and (rebuilt / package).is_file() and \
                    without_rpm_signature(published / name) != without_rpm_signature(rebuilt / package):
                fail(1, f"DIFFERENT  {name}: not the package made again, with a signature")
        if is_signed:
            remade.update(remake_repositories(root, registry, published, sums))
        print(f"\n== check: the release in {shown(folder)}, whole")
        for word, name, problem in inputs.completeness(files, sums, names, is_signed):
            report(name, problem, ("", word))
        for name in names:
            listed = name[:-len(".sha256")]
            if name.endswith(".sha256") and listed in sums and \
                    (published / name).read_bytes() != f"{sums[listed]}  {listed}\n".encode():
                report(name, "not the line SHA256SUMS gives its file")
        print(f"\n== check: each artefact against {shown(folder)}")
        comparison = Comparison(published, rebuilt, remade, sums, names)
        compared = absent = different = 0
        for name in ["SHA256SUMS", *sums]:
            shown_name, problem, words = comparison.verdict(name)
            report(shown_name, problem, words)
            absent += words[0] == "absent"
            compared += words[0] != "absent"
            different += bool(problem)
        if is_signed:
            check_signatures(key, registry, published, remade, rebuilt, openpgp_signatures(registry, sources, has_rpm),
                             sums, report)
        else:
            report("SHA256SUMS.asc", "the release is not signed" if key else None, ("unsigned", "UNSIGNED"))
        check_authenticode(rebuilt, registry, signatures, report, work.path)
        print(f"\n{compared - different} of {compared} files the same, byte for byte" +
              (f"; {absent} listed but not in {shown(folder)}, held to their sums alone" if absent else ""))
        if not key or not is_signed:
            print("No signature was checked" + (": --key FILE, the maintainers' public key, checks them." if is_signed
                                                 else ": the release is not signed."))
        if differences:
            fail(1, "not the release this commit makes:\n" + "\n".join(differences))
    finally:
        with stops_held():
            if root:
                root.close()
            if key:
                key.close()
            work.close()

class Comparison:
    """Each listed file against the release made again (REBUILT; REMADE: the
    repositories' files and SHA256SUMS, where the root made them again)."""

    def __init__(self, published, rebuilt, remade, sums, present):
        self.published, self.rebuilt, self.remade, self.sums = published, rebuilt, remade, sums
        self.present = set(present)
        # Another mirror, named on purpose, changes that line of the published BUILDINFO alone.
        self.mirror_named = "BUILDINFO" in sums and (rebuilt / "BUILDINFO").is_file() and \
            "BUILDINFO" in self.present and sha256(published / "BUILDINFO") == sums["BUILDINFO"] and len({tuple(
                line for line in (f / "BUILDINFO").read_text().splitlines() if not line.startswith("mirror: "))
                for f in (published, rebuilt)}) == 1

    def verdict(self, name):
        """NAME as reported, its problem or None, and the words for the two."""
        made, published = self.remade.get(name, self.rebuilt / name), self.published / name
        problem, words = None, ("same", "DIFFERENT")
        if not made.is_file():
            problem = "the rebuild made no such file"
        elif name == "SHA256SUMS":
            lines = made.read_text().splitlines(True)
            if self.mirror_named:  # BUILDINFO's line follows its bytes
                lines = [f"{self.sums['BUILDINFO']}  BUILDINFO\n" if line.endswith("  BUILDINFO\n") else line
                         for line in lines]
            if published.read_text() != "".join(lines):
                problem = "not the list of sums made again"
        elif sha256(made) != self.sums[name]:
            problem = "the rebuilt bytes are not those SHA256SUMS names"
        elif name not in self.present:
            words = ("absent", "")
        elif published.read_bytes() != made.read_bytes():
            problem = "the published file's bytes are not the rebuilt ones, nor those SHA256SUMS names"
        if name == "BUILDINFO" and problem and self.mirror_named:
            return name + " (but for the mirror it names)", None, words
        return name, problem, words

def remake_repositories(root, registry, published, sums):
    """Both repositories' indexes and SHA256SUMS made again in the root, from
    the rebuilt packages and the published signed RPM packages and public
    keys: where each was remade."""
    rpm_packages = [name for _, name, _ in registry.signatures("rpm") if name in sums]
    keyring = published / "apt" / APT["keyring"]
    root.give({Path(n).name: published / n for n in rpm_packages}, into=root.folder.rpm_packages)
    # A release without RPM packages has no RPM key: the apt keyring stands in for it.
    root.give({APT["keyring"]: keyring, RPM["key"]: published / "rpm" / RPM["key"] if rpm_packages else keyring},
              into=root.folder.keys)
    address = re.search(r"^URIs: (.*)/apt$", (published / "apt" / APT["sources"]).read_bytes().decode("utf-8", "replace"),
                        re.M)
    if address and not MIRROR.fullmatch(address.group(1)):
        fail(2, f"apt/{APT['sources']} names the address \"{shown(address.group(1))}\", which is no plain address")
    root.make_phase("repositories=" + (address.group(1) if address else ""))
    out = root.folder.out
    return {"SHA256SUMS": out / "SHA256SUMS", **{str(p.relative_to(out)): p for folder in ("apt", "rpm")
                                                 for p in (out / folder).rglob("*") if p.is_file()}}

def openpgp_signatures(registry, sources, has_rpm):
    """The OpenPGP signatures a signed release holds, as (row, name, what it signs):
    the source release's where it lists one, the RPM repository's where it has one."""
    return [(row, name, signed) for row, name, signed in registry.signatures(OPENPGP)
            if (row["of"] != "source" or signed in sources) and (row["of"] != "rpm" or has_rpm)]

# What gpg writes, and nothing else: gpgv passes over text before a signature,
# where apt and others refuse it.
ARMOUR = r"-----BEGIN PGP SIGNATURE-----\n(?:[A-Za-z0-9 ]+: [^\n]*\n)*\n(?:[A-Za-z0-9+/=]+\n)+-----END PGP SIGNATURE-----\n"
DETACHED = re.compile(ARMOUR)
CLEARTEXT = re.compile(r"-----BEGIN PGP SIGNED MESSAGE-----\nHash: [A-Z0-9]+\n\n(?:[^\n]*\n)+?" + ARMOUR)

def armoured_alone(path, form):
    return bool(form.fullmatch(path.read_bytes().decode("ascii", "replace")))

def check_signatures(key, registry, published, remade, rebuilt, signatures, sums, report):
    """Each OpenPGP signature of the release verified over the rebuilt bytes
    (SHA256SUMS: the published, held to the one made again) with KEY, the
    maintainers' key the user gives, alone; without it, none."""
    rpm_packages = [name for _, name, _ in registry.signatures("rpm") if name in sums]
    if not key:
        print("\n== check: the signatures: none checked, as no key was given (--key FILE)")
        for _, name, _ in signatures:
            report(name, None, ("unchecked", ""))
        for name in rpm_packages:
            report(f"{name} (its signature)", None, ("unchecked", ""))
        return
    print(f"\n== check: the signatures, with the key given ({shown(key.given)}) alone:")
    sys.stdout.write("".join("    " + shown(line) + "\n" if line.strip() else "\n" for line in key.shown_keys().splitlines()))
    bad = "not a good signature by the key given over the rebuilt bytes"

    def verdict(name, problem, good):
        report(name, None if good else problem, ("good", "BAD"))

    for name in [f"apt/{APT['keyring']}", *[f"rpm/{RPM['key']}"] * bool(rpm_packages)]:
        listing = output(["gpg", "--batch", "--with-colons", "--show-keys", "--", published / name], code=None,
                         env=key.env, stderr=subprocess.DEVNULL, session=False)
        verdict(name, "not the key given", primary_fingerprints(listing) == key.fingerprints)
    text = published.parent / "cleartext"
    for row, name, signed in signatures:
        over = published / signed if signed == "SHA256SUMS" else remade.get(signed, rebuilt / signed)
        if row["method"] == "openpgp-cleartext":  # it holds what it signs
            verdict(name, bad, armoured_alone(published / name, CLEARTEXT) and
                    key.verified(published / name, output_file=text) and text.read_bytes() == over.read_bytes())
        else:
            verdict(name, bad, armoured_alone(published / name, DETACHED) and key.verified(published / name, over))
    database = published.parent / "rpmdb"
    run(["rpmkeys", "--dbpath", database, "--import", "--", key.armoured], session=False)
    for name in rpm_packages:
        # A package with no signature at all passes rpm's plain --checksig.
        verdict(f"{name} (its signature)", "not signed by the key given", succeeds(
            ["rpmkeys", "--dbpath", database, "--define", "_pkgverify_level signature", "--checksig", "--",
             published / name], session=False))

def check_authenticode(rebuilt, registry, signatures, report, scratch):
    """The Authenticode signatures the rebuild attached, each verified over the
    bytes made again, with its signer and its certificate's fingerprint. The
    signer's certificate is the user's to judge: Linux holds none of the
    authorities Windows trusts."""
    if not signatures:
        return
    print("\n== check: the Authenticode signatures, attached to what was made again:")
    zip_name, msi_name = registry.names("windows_zip")[0], registry.names("windows_installer")[0]
    program_signature, msi_signature = (registry.signature_name(kind) for kind in ("windows_zip", "windows_installer"))
    program, certificates = scratch / "program.exe", scratch / "certificates.pem"
    program.write_bytes(windows_zip.program(rebuilt / zip_name))
    for name, signed in ((program_signature, program), (msi_signature, rebuilt / msi_name)):
        if name not in signatures:
            continue
        run(["openssl", "pkcs7", "-print_certs", "-in", signatures[name], "-out", certificates])
        blocks = re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----\n",
                            certificates.read_text(), re.S)
        signer = next((block for block in blocks if "Code Signing" in output(
            ["openssl", "x509", "-noout", "-ext", "extendedKeyUsage"], data=block, code=None,
            stderr=subprocess.DEVNULL)), blocks[0] if blocks else "")
        subject = output(["openssl", "x509", "-noout", "-subject", "-nameopt", "RFC2253"], data=signer,
                         code=None).strip().partition("=")[2]
        fingerprint = output(["openssl", "x509", "-noout", "-fingerprint", "-sha256"], data=signer,
                             code=None).strip().partition("=")[2]
        good = succeeds(["osslsigncode", "verify", "-CAfile", certificates, "-in", signed])
        report(f"{name}: {signed.name} signed by {shown(subject)}, certificate SHA-256 {fingerprint}",
               None if good else "does not verify over the bytes made again", ("good", "BAD"))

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
