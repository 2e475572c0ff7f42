# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
"""The Windows installer of the staged program: wixl gives it its files,
folder and major upgrade (cmake/Zandrel.wxs); msibuild the system PATH ([~]
appended to, - taken off when uninstalled), which wixl cannot. Its product
and package codes follow from the version, its times are the release's."""
import os
import re
import shutil
import time
import uuid
from pathlib import Path

from releasing.runs import run

def make(maker, staged):
    wxs = Path("cmake/Zandrel.wxs").read_text()
    upgrade_code = uuid.UUID(re.search(r'UpgradeCode="([^"]+)"', wxs).group(1))
    product, package = (str(uuid.uuid5(upgrade_code, f"{code} {maker.version}")).upper()
                        for code in ("product", "package"))
    stage = staged.parent
    (stage / "Environment.idt").write_text(
        "Environment\tName\tValue\tComponent_\ns72\tl255\tL255\ts72\nEnvironment\tEnvironment\n"
        "PATH\t=-*PATH\t[~];[INSTALLDIR]\tProgram\n")
    # The cabinet holds each file's time, in local time.
    for path in staged.iterdir():
        os.utime(path, (maker.epoch, maker.epoch))
    clock = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(maker.epoch))
    # wixl takes the files from beside the source it is given.
    shutil.copy("cmake/Zandrel.wxs", stage / "Zandrel.wxs")
    msi = maker.out / maker.registry.name("windows_installer", maker.windows)
    msi.unlink(missing_ok=True)
    faked = ["env", "TZ=UTC", "faketime", "-f", clock]
    run([*faked, "wixl", "--arch", "x64", "-D", f"Version={maker.version}", "-D", f"ProductCode={product}",
         "-D", f"Folder={staged.name}", "-o", msi, stage / "Zandrel.wxs"])
    run([*faked, "msibuild", msi, "-i", stage / "Environment.idt",
         "-q", "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('RemoveEnvironmentStrings', 3300)",
         "-q", "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('WriteEnvironmentStrings', 5200)",
         "-s", f"Zandrel {maker.version}", "Zandrel developers", "x64;1033", "{" + package + "}"])
    return msi
