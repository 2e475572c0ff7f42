# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
"""Authenticode, for the Windows program and installer: on the machine that
holds the key (a key file or a PKCS#11 token), detached signatures, every
cause of a refusal found before anything is signed; in the root, each
attached to the bytes made again; and the installer the root hands out held
to the release's before it is signed."""
import calendar
import contextlib
import getpass
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

from releasing.runs import fail, output, program, remove, run, shown, succeeds

def signing_time(signature):
    """When an Authenticode signature says it was made (its signingTime)."""
    printed = output(["openssl", "pkcs7", "-print", "-in", signature])
    found = re.search(r"signingTime \(1\.2\.840\.113549\.1\.9\.5\)\s+set:\s+UTCTIME:(.+)", printed)
    with contextlib.suppress(ValueError):
        return openssl_time(found.group(1)) if found else fail(1, f"{signature.name} gives no signing time")
    fail(1, f"{signature.name} gives no signing time that can be read")

def openssl_time(text):
    return calendar.timegm(time.strptime(text.strip(), "%b %d %H:%M:%S %Y %Z"))

def only_signature(path):
    """What the root may be given for Authenticode: one PKCS#7 block in PEM."""
    text = Path(path).read_text(errors="replace")
    if "PRIVATE KEY" in text:
        fail(1, f"refused {path}: it holds a private key, and the release root takes signatures only")
    if not re.fullmatch(r"-----BEGIN PKCS7-----\n[A-Za-z0-9+/=\n]+-----END PKCS7-----\n", text):
        fail(1, f"refused {path}: the release root takes Authenticode signatures alone (one PKCS#7 block)")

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
        leaf, issuers, top = self.work / "leaf.pem", self.work / "issuers.pem", self.work / "top.pem"
        leaf.write_text(blocks[0])
        issuers.write_text("".join(blocks[1:]))
        top.write_text(blocks[-1])
        # Windows builds the chain from what the signature carries, up to a root it trusts.
        if not succeeds(["openssl", "verify", "-no_check_time", "-CAfile", top, top]):
            fail(1, f"{certificate} does not end in a self-signed root certificate" +
                 (": it holds the code-signing certificate alone" if len(blocks) == 1 else "") +
                 "; put the certificates of the authorities that issued it after it, up to the root")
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
            print(f"{program()}: no time stamp from {url}", file=sys.stderr)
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

def installer_as_released(released, handed, signed_program, signature, work):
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
        if files[1][name] != (Path(signed_program).read_bytes() if is_program else files[0][name]):
            differences.append(f"its {name} is not " + ("the signed program of the zip" if is_program else "the release's"))
    held, certificates = Path(work) / "held.pem", Path(work) / "certificates.pem"
    if not succeeds(["osslsigncode", "extract-signature", "-pem", "-in", signed_program, "-out", held]) or \
            held.read_bytes() != Path(signature).read_bytes():
        differences.append("the program in it does not carry the signature made here")
    run(["openssl", "pkcs7", "-print_certs", "-in", signature, "-out", certificates])
    if not succeeds(["osslsigncode", "verify", "-CAfile", certificates, "-in", signed_program]):
        differences.append("the program in it is not the one signed here (its digests are not its own)")
    return differences

def attach(maker, file, signature_name):
    """In the root: gives FILE, in place, the Authenticode signature the run was
    given for it, held to FILE and its own certificates (the root trusts no authority)."""
    signature = maker.folder.signature(signature_name)
    if not signature.exists():
        return
    certificates = maker.folder.path / "certificates.pem"
    run(["openssl", "pkcs7", "-print_certs", "-in", signature, "-out", certificates])
    signed = maker.folder.path / "signed"
    signed.unlink(missing_ok=True)
    result = run(["osslsigncode", "attach-signature", "-CAfile", certificates, "-TSA-CAfile", certificates,
                  "-time", signing_time(signature), "-sigin", signature, "-in", file, "-out", signed],
                 code=None, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode:
        sys.stderr.write(shown(result.stdout[-2000:]).replace("\\n", "\n"))
        fail(1, f"{signature_name} is not a signature of {file.name} as made here")
    os.replace(signed, file)
    shutil.copy(signature, maker.out / signature_name)
