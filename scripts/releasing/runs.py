# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
"""How a run of the release tool goes and ends: the commands it runs, each
ended with it; its folders, each beside a lock it holds while it lives; a
stop (Ctrl-C, SIGTERM) that ends it cleanly; a failure that ends it with an
exit code of the contract (scripts/lib.sh) and a message on standard error."""
import contextlib
import ctypes
import fcntl
import hashlib
import os
import secrets
import shutil
import signal
import subprocess
import sys
from pathlib import Path

STOPS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)  # what ends a run cleanly
# The command as its entry point is named, in messages.
COMMANDS = {"build": "release", "sign": "sign-release", "check": "check-release", "make": "release"}

class Failure(Exception):
    """Ends the run with CODE, the message on standard error."""

    def __init__(self, code, message):
        super().__init__(message)
        self.code = code

def fail(code, message):
    raise Failure(code, message)

def program():
    return COMMANDS.get(sys.argv[1] if len(sys.argv) > 1 else "", "release")

def shown(text):
    """TEXT as it may reach a terminal: every character that could move the
    cursor or colour a line written as an escape, and a byte that is no UTF-8
    (read from a file name) as \\xNN."""
    out = []
    for character in str(text):
        if 0xDC80 <= ord(character) <= 0xDCFF:  # os.fsdecode's stand-in for a byte
            out.append(f"\\x{ord(character) - 0xDC00:02x}")
        elif character == "\\" or not character.isprintable():
            out.append(character.encode("unicode_escape").decode("ascii"))
        else:
            out.append(character)
    return "".join(out)

def step(message):
    print(f"== {program()}: {message}", flush=True)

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

def ended(status, what):
    """A phase's exit code as the run's: a refusal 1, a missing version 3, else 2."""
    if status:
        fail(status if status in (1, 3) else 2, what)
