# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
"""The release root: a minimal Debian that mmdebstrap makes from Debian's
signed packages, once for each set of packages, then entered by each run
that needs it; and the run's folder, the one agreement between this machine
and the root (RunFolder): what goes in and what comes out, each by name."""
import contextlib
import fcntl
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from releasing import archive_cache, source
from releasing.inputs import PLAIN_NAME
from releasing.registry import Registry
from releasing.plan import TOP, is_dated_snapshot
from releasing.runs import Work, ended, fail, output, remove, replace, run, shown, step, succeeds

DEBIAN_KEYRING = Path("/usr/share/keyrings/debian-archive-keyring.gpg")  # Debian's debian-archive-keyring

class RunFolder:
    """A run's folder, seen in the root at /build/run: the plan, the sources
    (src/), what this machine gives the root (in/) and what the root makes (out/)."""

    def __init__(self, path):
        self.path = Path(path)
        self.plan, self.src, self.given, self.out = (self.path / name for name in ("plan.json", "src", "in", "out"))
        self.source_tar = self.given / "source.tar"  # the commit's files, as git archive gives them
        self.release = self.given / "release"  # a release made before, to sign or check
        self.rpm_packages = self.given / "rpm"  # RPM packages signed here
        self.keys = self.given / "keys"  # the public keys the repositories publish
        self.stage, self.made = self.path / "stage", self.path / "made.tsv"  # the root's own
        self.tracked = self.path / "sources.tar"  # the work tree's tracked files, which src/ holds

    def signature(self, name):
        """An Authenticode signature made here, which the root attaches."""
        return self.given / name

    def lay_out(self, plan):
        for folder in (self.given, self.out, self.path / "home", self.path / "tmp"):
            folder.mkdir()
        self.plan.write_text(json.dumps(plan, indent=1))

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
        self.open_run(cache_folder() / "runs/run")

    def open_run(self, place):
        """The run's folder beside PLACE: the tracked sources, as they are here, and the plan."""
        self.work = Work(place)
        self.folder = RunFolder(self.work.path)
        try:
            files = output(["git", "-C", TOP, "ls-files", "-z"]).split("\0")
            present = "\0".join(f for f in files if f and os.path.lexists(TOP / f))  # not those deleted here
            run(["tar", "--null", "-T", "-", *tar_words(self.plan["time"]), "-cf", self.folder.tracked],
                data=present.encode(), cwd=TOP)
            self.folder.src.mkdir()
            run(["tar", "-xf", self.folder.tracked, "-C", self.folder.src])
            self.folder.lay_out(self.plan)
        except BaseException:  # stopped, or failed, as the run's folder is filled
            self.work.close()
            raise

    def give(self, files, into=None):
        """Hands FILES to the root, each under its name (in INTO, a folder of
        in/); build/release-root-input keeps all the root was given."""
        for name, path in files.items():
            if not PLAIN_NAME.fullmatch(name):
                fail(2, f"refused to hand the root {shown(name)}: not a plain name")
            target = (into or self.folder.given) / name
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(path, target)
        record = TOP / "build/release-root-input"
        kept = Work(record)
        try:
            shutil.copytree(self.folder.given, kept.path / "new")
            if self.folder.tracked.exists():
                shutil.copy(self.folder.tracked, kept.path / "new")
            replace(kept.path / "new", record)
        finally:
            kept.close()

    def make(self):
        wanted, log, archives = self.plan["root"], TOP / "build/release-root.log", cache_folder() / "archives"
        new = self.path.with_name(self.path.name + ".new")
        for folder in (self.path, new):
            remove(folder)
        for folder in (archives, log.parent):
            folder.mkdir(exist_ok=True)
        # Only Debian's own signatures count, whatever the mirror: its archive
        # keyring, and an empty folder for apt's trusted keys (the machine's own).
        if not DEBIAN_KEYRING.is_file():
            run([TOP / "scripts/install-packages.sh", "debian-archive-keyring"])
        untrusted = Path(tempfile.mkdtemp(prefix="zandrel-no-keys-"))
        keys = [f"--keyring={DEBIAN_KEYRING}", f"--keyring={untrusted}"]
        # A dated snapshot's index is past the date until which it counts as current.
        snapshot = ['--aptopt=Acquire::Check-Valid-Until "false"'] * is_dated_snapshot(wanted["mirror"])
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
        with open(cache_folder() / "archives.lock", "a") as cache_lock, contextlib.ExitStack() as cleanup:
            cleanup.callback(os.rmdir, untrusted)
            fcntl.flock(cache_lock, fcntl.LOCK_EX)
            with open(log, "w") as written:
                made = run([*making, f"--variant={wanted['variant']}",
                            "--architectures=" + ",".join(wanted["architectures"]),
                            "--include=" + ",".join(wanted["packages"]), *keys, *snapshot, "--skip=essential/unlink",
                            "--dpkgopt=force-unsafe-io", '--setup-hook=mkdir -p "$1/var/cache/apt/archives"',
                            f"--setup-hook=sync-in {archives} /var/cache/apt/archives",
                            '--setup-hook=python3 -c "$ZANDREL_ARCHIVE_CHECK" "$1"',
                            f"--customize-hook=sync-out /var/cache/apt/archives {archives}",
                            # Where each run's folders are seen; and made whole.
                            '--customize-hook=mkdir -p "$1/build/run" "$1/build/zandrel" && touch "$1/.made"',
                            "--", wanted["suite"], target, wanted["mirror"]], code=None, stdout=written,
                           stderr=subprocess.STDOUT,
                           env=dict(os.environ, ZANDREL_ARCHIVE_CHECK=Path(archive_cache.__file__).read_text()))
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
            sys.stderr.write("".join(shown(line) + "\n" for line in text.splitlines()[-25:]))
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

class HostTools(Root):
    """The same phases with this machine's tools, for trying a change; BUILDINFO
    says so. Its builds are in its own folder too, removed with it."""

    def __init__(self, plan):  # pylint: disable=super-init-not-called
        self.plan = plan
        self.open_run(TOP / "build/host-tools")

    def make_phase(self, *args):
        ended(run([sys.executable, self.folder.src / "scripts/release.py", "make", self.work.path, *args], code=None,
                  cwd=self.folder.src).returncode, f"could not make {args[0]}")

def make_release(plan, signatures):
    """The whole release made in its root (or with this machine's tools), the
    Authenticode SIGNATURES given attached; the root is left open for further phases."""
    root = (HostTools if plan["host_tools"] else Root)(plan)
    try:
        source.archive(Registry(plan["version"]), plan["commit"].split()[0], root.folder.source_tar)
        root.give(signatures)
        root.make_phase("release")
    except BaseException:
        root.close()
        raise
    return root
