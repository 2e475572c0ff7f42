# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
"""The release tool's command line: scripts/release.sh (build),
scripts/sign-release.sh (sign), scripts/check-release.sh (check), and the
root's own `release.py make`."""
import argparse
import os
import signal
import sys
from pathlib import Path

from releasing import maker
from releasing.check import check_command
from releasing.inputs import buildinfo, sums_of
from releasing.plan import TABLE, TOP, at_release_commit, make_plan, project_version
from releasing.registry import OPENPGP, Registry
from releasing.root import make_release
from releasing.runs import STOPS, Failure, fail, program, publish, shown, step, stopped
from releasing.signing import sign_command

def usable_output(folder):
    """An output folder must not exist, be empty, or hold a release this tool
    made (BUILDINFO, SHA256SUMS and what they name) and nothing else."""
    folder = Path(folder)
    if not folder.exists():
        return
    if not folder.is_dir():
        fail(2, f"refused --output {folder}: it is not a folder")
    others = sorted(str(p.relative_to(folder)) for p in folder.rglob("*") if not p.is_dir())
    if (folder / "BUILDINFO").is_file() and (folder / "SHA256SUMS").is_file():
        listed = set(sums_of(folder, f"refused --output {shown(folder)}: its SHA256SUMS"))
        # SHA256SUMS, what it lists, a .sha256 beside each, and what signing adds beside them.
        known = listed | {"SHA256SUMS"} | {f"{name}.sha256" for name in listed if "/" not in name}
        known |= {name for _, name, _ in Registry(project_version()).signatures(OPENPGP, held=listed)}
        others = [name for name in others if name not in known]
    if others:
        named = ", ".join(map(shown, others[:5])) + (f" and {len(others) - 5} more" if len(others) > 5 else "")
        fail(2, f"refused --output {shown(folder)}: it holds what is not a release made here ({named}); "
                "name a new or empty folder, or one holding a release")

def build_command(options):
    output_folder = Path(options.output or TOP / "dist").absolute()
    usable_output(output_folder)
    pinned = buildinfo(options.packages) if options.packages else None
    plan = make_plan(pinned, options.host_tools)
    if pinned:  # the programs are the work tree's: it must be the commit BUILDINFO names
        at_release_commit(pinned)
    made = make_release(plan, signatures={})
    try:
        usable_output(output_folder)  # again: it may have changed meanwhile
        publish(made.folder.out, output_folder)
    finally:
        made.close()
    step(f"done: {output_folder}")
    sys.stdout.write((output_folder / "SHA256SUMS").read_text())

class Unbroken:
    """Standard output that outlives its reader (check-release.sh | head): what
    follows goes nowhere, and the run ends with the exit code it would have had."""

    def __init__(self, stream):
        self.stream = stream

    def write(self, text):
        try:
            return self.stream.write(text)
        except BrokenPipeError:
            self.nowhere()
            return len(text)

    def flush(self):
        try:
            self.stream.flush()
        except BrokenPipeError:
            self.nowhere()

    def nowhere(self):
        # The commands it runs from now on write there too.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.__stdout__.fileno())
        self.stream = open(os.devnull, "w")  # pylint: disable=consider-using-with

def main(arguments):
    if arguments[:1] == ["make"]:
        maker.main(arguments[1:])
        return
    # A PIN or passphrase is taken out of the environment, for no process to inherit.
    secrets_given = {name: os.environ.pop(name) for name in ("ZANDREL_PKCS11_PIN", "ZANDREL_KEY_PASSPHRASE")
                     if name in os.environ}
    parser = argparse.ArgumentParser(prog="release.py", description="Makes, signs and checks Zandrel's releases.")
    commands = parser.add_subparsers(dest="command", required=True)
    build = commands.add_parser("build", prog="scripts/release.sh")
    tools = build.add_mutually_exclusive_group()
    tools.add_argument("--host-tools", action="store_true")
    tools.add_argument("--packages", metavar="BUILDINFO")
    build.add_argument("--output", metavar="DIR")
    sign = commands.add_parser("sign", prog="scripts/sign-release.sh")
    sign.add_argument("--openpgp-key", metavar="FINGERPRINT", required=True)
    sign.add_argument("--address", metavar="URL", default=TABLE["address"])
    sign.add_argument("--authenticode-certificate", metavar="CHAIN.pem")
    sign.add_argument("--authenticode-key", metavar="KEY")
    sign.add_argument("--pkcs11-module", metavar="MODULE.so")
    sign.add_argument("--timestamp-url", metavar="URL", action="append")
    sign.add_argument("dist", metavar="DIST")
    check = commands.add_parser("check", prog="scripts/check-release.sh")
    check.add_argument("--rebuilt", metavar="DIST")
    check.add_argument("--key", metavar="FILE")
    check.add_argument("folder", metavar="FOLDER")
    options = parser.parse_args(arguments)
    # Files named on the command line are the caller's, from where it stands.
    for option in ("folder", "rebuilt", "key", "dist", "output", "packages", "authenticode_certificate"):
        if getattr(options, option, None):
            setattr(options, option, os.path.abspath(getattr(options, option)))
    if getattr(options, "authenticode_key", None) and not options.authenticode_key.startswith("pkcs11:"):
        options.authenticode_key = os.path.abspath(options.authenticode_key)
    if options.command == "sign" and (bool(options.authenticode_certificate) != bool(options.authenticode_key) or (
            not options.authenticode_certificate and (options.pkcs11_module or options.timestamp_url))):
        sign.error("the Authenticode certificate and key come together, and the other Authenticode options with them")
    os.chdir(TOP)
    chosen = {"build": build_command, "sign": lambda o: sign_command(o, secrets_given), "check": check_command}
    for stopping in STOPS:
        signal.signal(stopping, stopped)
    sys.stdout = Unbroken(sys.stdout)
    try:
        chosen[options.command](options)
    except Failure as failure:
        print(f"{program()}: {failure}", file=sys.stderr)
        sys.exit(failure.code)
