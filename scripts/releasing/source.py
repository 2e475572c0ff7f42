# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
"""The source release: the commit's files under one top folder, as a plain
git archive gives them from any clone, compressed without a name or time."""
from releasing.plan import TOP
from releasing.runs import output, run

def archive(registry, commit, tar):
    """On this machine: the commit's files into TAR, whatever this clone's or user's settings."""
    top = registry.names("source")[0][:-len(".tar.gz")]
    run(["git", "-C", TOP, "-c", "core.autocrlf=false", "-c", "core.eol=lf", "-c", "tar.umask=002", "archive",
         "--format=tar", f"--prefix={top}/", "-o", tar, commit])

def make(maker):
    """In the root: the archive this machine gave, compressed."""
    name = maker.registry.names("source")[0]
    (maker.out / name).write_bytes(output(["gzip", "-9n", "-c", maker.folder.source_tar], text=False))
    maker.made.record(name)
