# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
"""Both repositories of a signed release, but their signatures, made in the
root from the release in out/ and the signed RPM packages and public keys
this machine gave: an apt repository (pool/, each architecture's Packages,
Release) and an RPM repository (createrepo_c's metadata). SHA256SUMS then
lists their files too."""
import os
import shutil
import time

from releasing.registry import APT, POOL, RELEASE, RPM, sums_lines
from releasing.runs import output, run, step

def make(maker, address):
    step("the apt and RPM repositories' indexes")
    maker.take_given()
    out, epoch = maker.out, maker.epoch
    apt, rpm, pool = out / "apt", out / "rpm", out / POOL
    pool.mkdir(parents=True)
    # Every Debian package the release holds, of whichever version.
    for package in sorted(out.iterdir()):
        if maker.registry.kind_of(package.name, any_version=True) == "debian_packages":
            shutil.copy(package, pool)
    architectures = sorted({output(["dpkg-deb", "-f", p, "Architecture"]).strip() for p in pool.glob("*.deb")})
    release = out / RELEASE
    for architecture in architectures:
        index = release.parent / APT["component"] / f"binary-{architecture}"
        index.mkdir(parents=True)
        packages = output(["apt-ftparchive", "--arch", architecture, "packages", "pool"], cwd=apt)
        (index / "Packages").write_text(packages)
        # One thread: xz 5.6 and later would otherwise write another container.
        for compressor, suffix in ((["gzip", "-9n"], ".gz"), (["xz", "-T1", "-9"], ".xz")):
            (index / f"Packages{suffix}").write_bytes(output([*compressor, "-c", index / "Packages"], text=False))
    date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(epoch))
    release_options = {"Origin": "Zandrel", "Label": "Zandrel", "Suite": APT["suite"], "Codename": APT["suite"],
                       "Components": APT["component"], "Architectures": " ".join(architectures), "Date": date}
    release.write_text(output(["apt-ftparchive", *[w for k, v in release_options.items()
                                                   for w in ("-o", f"APT::FTPArchive::Release::{k}={v}")],
                               "release", release.parent.relative_to(apt)], cwd=apt))
    (apt / APT["sources"]).write_text(
        f"Types: deb\nURIs: {address}/apt\nSuites: {APT['suite']}\nComponents: {APT['component']}\n"
        f"Signed-By: /etc/apt/keyrings/{APT['keyring']}\n")
    shutil.copy(maker.folder.keys / APT["keyring"], apt / APT["keyring"])
    rpm.mkdir()
    for package in sorted(maker.folder.rpm_packages.glob("*.rpm")):
        shutil.copy(package, rpm)
        os.utime(rpm / package.name, (epoch, epoch))
    # createrepo_c records each package file's time too.
    run(["createrepo_c", "--quiet", "--revision", epoch, "--set-timestamp-to-revision", "--no-database",
         "--general-compress-type=gz", rpm])
    shutil.copy(maker.folder.keys / RPM["key"], rpm / RPM["key"])
    (rpm / RPM["repository"]).write_text(
        f"[zandrel]\nname=Zandrel\ntype=rpm-md\nbaseurl={address}/rpm\nenabled=1\ngpgcheck=1\n"
        f"repo_gpgcheck=1\ngpgkey={address}/rpm/{RPM['key']}\n")
    # Signed here and there after, the repositories' signatures are not among them yet.
    files = [str(p.relative_to(out)) for folder in (apt, rpm) for p in folder.rglob("*") if p.is_file()]
    unsigned = (out / "SHA256SUMS").read_text()
    (out / "SHA256SUMS").write_text(unsigned + "".join(sums_lines(out, files).values()))
