# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
"""The Windows zip: the staged program's folder, entries in name order, each
dated the release's time and marked with its Unix mode."""
import os
import time
import zipfile

from releasing.runs import remove

ZIP_EPOCH = 315532800  # zip dates start in 1980

def make(maker, staged):
    stamp = time.gmtime(max(maker.epoch, ZIP_EPOCH))[:6]
    with zipfile.ZipFile(maker.out / maker.registry.name("windows_zip", maker.windows), "w") as zipped:
        paths = [staged, *staged.rglob("*")]
        for entry in sorted(str(p.relative_to(staged.parent)) + "/" * p.is_dir() for p in paths):
            info = zipfile.ZipInfo(entry, stamp)
            info.create_system = 3  # Unix, so that the modes below count
            if entry.endswith("/"):
                info.external_attr = (0o40755 << 16) | 0x10
                zipped.writestr(info, b"")
                continue
            path = staged.parent / entry
            info.external_attr = (0o100755 if os.access(path, os.X_OK) else 0o100644) << 16
            zipped.writestr(info, path.read_bytes(), zipfile.ZIP_DEFLATED, 9)

def unpack(zip_path, stage):
    """The program's folder as a release's zip holds it, staged again, its modes too."""
    staged = stage / zip_path.name[:-len(".zip")]
    remove(staged)
    with zipfile.ZipFile(zip_path) as archive:
        archive.extractall(stage)
        for entry in archive.infolist():  # the modes, which extractall leaves out
            (stage / entry.filename).chmod((entry.external_attr >> 16) & 0o777)
    return staged

def program(zip_path):
    """The Windows program's bytes in a release's zip."""
    with zipfile.ZipFile(zip_path) as archive:
        return archive.read(f"{zip_path.name[:-len('.zip')]}/Zandrel.exe")
