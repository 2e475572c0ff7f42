# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
"""In the release root (or here, with --host-tools): `release.py make RUN
PHASE...` makes every byte of a release but the signatures into RUN/out,
from the sources in RUN/src, as RUN/plan.json says; one module for each kind
of artefact (KINDS), each naming what it makes by the registry."""
import json
import os
import platform
import shutil
import sys
from pathlib import Path

from releasing import (authenticode, bill_of_materials, debian_packages, notices, plan, repositories,
                       rpm_package, source, tarball, windows_installer, windows_zip)
from releasing.plan import TABLE, target_env
from releasing.registry import Made, Registry, sums_lines
from releasing.root import RunFolder, installed
from releasing.runs import Failure, fail, remove, run, step

class Maker:
    """What one run makes, and where: the plan, the registry, the run's folder."""

    def __init__(self, run_folder):
        self.folder = RunFolder(run_folder)
        self.plan = json.loads(self.folder.plan.read_text())
        self.version, self.epoch = self.plan["version"], self.plan["time"]
        self.registry = Registry(self.version)
        self.made = Made(self.registry, self.folder.made)
        self.out, self.stage, self.windows = self.folder.out, self.folder.stage, TABLE["windows"]
        self.stage.mkdir(exist_ok=True)
        os.environ["SOURCE_DATE_EPOCH"] = str(self.epoch)  # for the tools that read it

    def build(self, program):
        """The program, built and staged as its archive holds it: the build folder and the staged one."""
        preset, env = program["preset"], target_env(program)
        build = Path("build") / (env["ZANDREL_TARGET"] or preset)
        processor = ("Windows-" if program is self.windows else "Linux-") + program["name"]
        step(f"{processor}: build the program")
        # Only the program and its documents: no tests, whose tools the root lacks.
        run(["cmake", "--preset", preset, "-DBUILD_TESTING=OFF", "-DZANDREL_BUILD_TESTS=OFF", "-DZANDREL_BUILD_BENCH=OFF"],
            quiet=True, env=env)
        targets = ["Zandrel"] + ([] if program is self.windows else ["zandrel_compressed_documents"])
        run(["cmake", "--build", "--preset", preset, "--target", *targets], quiet=True, env=env)
        staged = self.stage / f"Zandrel-{self.version}-{processor}"
        notices.program_contents(build.resolve(), self.version, processor)
        remove(staged)
        run(["cmake", "--install", build, "--prefix", staged], quiet=True)
        return build.resolve(), staged

    def programs(self):
        """Every program and what is made of it but the Windows zip and installer,
        in the bill of materials' order: x86-64 Linux, Windows, the cross-built."""
        self.folder.made.unlink(missing_ok=True)
        linux = TABLE["linux"]
        for program in [linux[0], self.windows, *linux[1:]]:
            build, staged = self.build(program)
            if program is self.windows:
                for kind, inside in (("windows_zip", f"{staged.name}/Zandrel.exe"), ("windows_installer", "Zandrel.exe")):
                    self.made.record(self.registry.name(kind, program), inside, staged / "Zandrel.exe", build)
                continue
            step(f"Linux-{program['name']}: the tarball, the Debian packages and the RPM package")
            for kind in ("rpm_package", "tarball", "debian_packages"):
                KINDS[kind](self, program, staged, build)

    def windows_artefacts(self, staged):
        """The zip and the installer around the staged Windows program, each
        signed where the run was given its signature."""
        step(f"Windows-{self.windows['name']}: the zip and the installer")
        authenticode.attach(self, staged / "Zandrel.exe", self.registry.signature_name("windows_zip"))
        KINDS["windows_zip"](self, staged)
        msi = KINDS["windows_installer"](self, staged)
        authenticode.attach(self, msi, self.registry.signature_name("windows_installer"))

    def finish(self):
        """BUILDINFO, the bill of materials, a .sha256 beside each artefact and SHA256SUMS."""
        step("BUILDINFO and the bill of materials")
        KINDS["buildinfo"](self)
        KINDS["bill_of_materials"](self)
        self.sums()

    def sums(self):
        step("sums")
        expected = [a["name"] for a in self.registry.artefacts]
        expected += [name for _, name, _ in self.registry.signatures("authenticode") if (self.out / name).exists()]
        missing = [name for name in expected if not (self.out / name).is_file()]
        if missing:
            fail(2, f"the release lacks {', '.join(missing)}")
        lines = sums_lines(self.out, expected)
        for name, line in lines.items():
            (self.out / f"{name}.sha256").write_text(line)
        (self.out / "SHA256SUMS").write_text("".join(lines.values()))

    def take_given(self):
        """The release given (in/release), where this run has not made it again."""
        for path in sorted(self.folder.release.glob("*")):
            if not (self.out / path.name).exists():
                shutil.copy(path, self.out / path.name)

    def signed_windows(self):
        """The release given in in/release, its Windows artefacts signed."""
        zip_name = self.registry.name("windows_zip", self.windows)
        staged = windows_zip.unpack(self.folder.release / zip_name, self.stage)
        self.windows_artefacts(staged)
        self.take_given()
        program = staged / "Zandrel.exe"
        bill_of_materials.updated(self.out / self.registry.names("bill_of_materials")[0], {
            zip_name: program, self.registry.name("windows_installer", self.windows): program})

def buildinfo(maker):
    """What made the release, from the plan and the root's own packages."""
    if maker.plan["host_tools"]:
        text = plan.buildinfo_text(maker.plan, tools=platform.freedesktop_os_release()["PRETTY_NAME"])
    else:
        architectures, packages = installed()
        text = plan.buildinfo_text(maker.plan, (Path("/etc/debian_version").read_text().strip(), architectures, packages))
    (maker.out / maker.registry.names("buildinfo")[0]).write_text(text)

# The module that makes each kind of artefact the table names.
KINDS = {"source": source.make, "tarball": tarball.make, "rpm_package": rpm_package.make,
         "debian_packages": debian_packages.make, "windows_zip": windows_zip.make,
         "windows_installer": windows_installer.make, "buildinfo": buildinfo,
         "bill_of_materials": bill_of_materials.make}

def make_command(arguments):
    """release.py make RUN PHASE...: each phase in turn."""
    maker = Maker(arguments[0])
    for phase in arguments[1:]:
        if phase == "release":
            for signature in maker.folder.given.glob("*.authenticode.pem"):
                authenticode.signing_time(signature)  # refused before anything is built
            maker.programs()
            KINDS["source"](maker)
            maker.windows_artefacts(maker.stage / maker.registry.name("windows_zip", maker.windows)[:-len(".zip")])
            maker.finish()
        elif phase == "signed-windows":
            maker.signed_windows()
        elif phase == "sums":
            maker.sums()
        elif phase.startswith("repositories="):
            repositories.make(maker, phase.partition("=")[2])
        else:
            fail(2, f"no phase {phase}")

def main(arguments):
    try:
        make_command(arguments)
    except Failure as failure:
        print(f"release (in the root): {failure}", file=sys.stderr)
        sys.exit(failure.code)
