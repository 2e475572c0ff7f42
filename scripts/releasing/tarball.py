# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
"""The tarball of a Linux program: its staged folder, in name order, every
owner 0, every time the release's, compressed without a name or time."""
from releasing.root import tar_words
from releasing.runs import output

def make(maker, program, staged, build):
    name = maker.registry.name("tarball", program)
    archive = output(["tar", *tar_words(maker.epoch), "-C", staged.parent, "-cf", "-", staged.name], text=False)
    (maker.out / name).write_bytes(output(["gzip", "-9n"], data=archive, text=False))
    maker.made.record(name, f"{staged.name}/bin/Zandrel", staged / "bin/Zandrel", build)
