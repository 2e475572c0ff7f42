# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
"""The RPM package of a Linux program, built by rpmbuild from
cmake/zandrel-rpm.in and the staged program, with the Debian package's
changelog entry, every time the release's, the build host named by no machine."""
import re
import shutil
import time
from pathlib import Path

from releasing.plan import TABLE
from releasing.runs import output, remove, run

def mtime_policy():
    """rpm 4.20 and later name the clamping of file times anew, and warn of the old name."""
    version = tuple(int(n) for n in re.findall(r"[0-9]+", output(["rpm", "--version"]))[:2])
    return {"build_mtime_policy": "clamp_to_source_date_epoch"} if version >= (4, 20) else \
        {"clamp_mtime_to_source_date_epoch": 1}

def make(maker, program, staged, build):
    maintainer = TABLE["maintainer"]
    day = time.strftime("%a %b %d %Y", time.gmtime(maker.epoch))
    entries = "".join("- " + line[4:] + "\n" for line in (build / "changelog").read_text().splitlines()
                      if line.startswith("  * "))
    recipe = maker.folder.path / "zandrel-rpm"
    recipe.write_text(Path("cmake/zandrel-rpm.in").read_text() +
                      f"\n%changelog\n* {day} {maintainer} - {maker.version}-1\n{entries}")
    top = maker.folder.path / "rpmbuild"
    remove(top)
    licence = (build / "licence").read_text().strip()
    defines = {"_topdir": top, "version": maker.version, "licence": licence, "packager": maintainer,
               "staged": staged, "_buildhost": "reproducible", "use_source_date_epoch_as_buildtime": 1,
               **mtime_policy(), "source_date_epoch_from_changelog": 0,
               "debug_package": "%{nil}", "__os_install_post": "%{nil}", "_build_id_links": "none"}
    run(["rpmbuild", "-bb", "--quiet", "--target", program["rpm"],
         *[word for key, value in defines.items() for word in ("--define", f"{key} {value}")], recipe], quiet=True)
    package = maker.registry.name("rpm_package", program)
    shutil.copy(top / "RPMS" / program["rpm"] / package, maker.out / package)
    maker.made.record(package, "usr/bin/Zandrel", staged / "bin/Zandrel", build)
