# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
"""Whose code each program holds, and on which terms: from the linker's map
(each archive it took a member of, each object it loaded) and dpkg, which
names the root's package of each, the program's THIRD-PARTY-NOTICES.txt,
the Debian package's copyright file and Static-Built-Using field, its
licence field and libraries.json, which the bill of materials reads."""
import json
import os
import re
import subprocess
import textwrap
from pathlib import Path

from releasing.plan import TOP
from releasing.runs import fail, output

# What the linker cannot say of a library: its licence as an SPDX expression,
# and who made it, by the start of its Debian source package's name.
LIBRARIES = [
    (("musl",), "MIT", "musl contributors", "https://musl.libc.org/"),
    (("mingw-w64",), "ZPL-2.1", "The mingw-w64 project", "https://www.mingw-w64.org/"),
    (("gcc",), "GPL-3.0-or-later WITH GCC-exception-3.1", "Free Software Foundation", "https://gcc.gnu.org/"),
    # glibc, where a Debian release has no musl for the target (12's riscv64),
    # and Debian's cross-built copies of it.
    (("glibc", "cross-toolchain-base"), "LGPL-2.1-or-later", "The GNU C Library contributors",
     "https://www.gnu.org/software/libc/"),
]

DEBIAN = {"name": "Debian", "url": ["https://www.debian.org/"]}

ZANDREL_LICENCE = "BSD-2-Clause"  # LICENSE.txt's, as SPDX names it

ZANDREL_TERMS = TOP / "LICENSE.txt"  # read where it is written out, not at every start

ZANDREL = {"name": "Zandrel developers", "url": ["https://zandrel.example.org/"]}

def library_facts(source):
    for starts, licence, creator, url in LIBRARIES:
        if any(source == start or source.startswith(start + "-") for start in starts):
            return licence, creator, url
    fail(2, f"the program holds code of the Debian source package {source}, whose licence and maker "
            "scripts/releasing/notices.py does not know: add them to LIBRARIES")

def linked_files(build):
    """The files of others that the linker took (archives, objects), outside the build folder."""
    files, section = [], None
    map_file = build / "Zandrel.map"
    for line in map_file.read_text(errors="replace").splitlines():
        if line.startswith("Archive member included"):
            section = "archives"
        elif line.startswith(("Discarded input sections", "Memory Configuration", "Allocating common")):
            section = None
        elif line.startswith("Linker script and memory map"):
            section = "loaded"
        elif section == "archives" and line.startswith("/"):
            files.append(line.split("(", 1)[0])
        elif section == "loaded" and line.startswith("LOAD /") and line.rstrip().endswith(".o"):
            files.append(line[5:].strip())
    taken = list(dict.fromkeys(f for f in files if not os.path.realpath(f).startswith(f"{build.resolve()}{os.sep}")))
    if not taken:
        fail(2, f"{map_file} names no file the program was linked from")
    return taken

def owner(path):
    """The Debian package that holds the file, as dpkg names it."""
    for candidate in (path, os.path.realpath(path)):
        for line in output(["dpkg", "-S", candidate], code=None, stderr=subprocess.DEVNULL).splitlines():
            package, _, owned = line.partition(": ")
            if owned == candidate:
                return package.split(", ")[0]
    fail(2, f"no Debian package holds {path}, which the program was linked from")

def libraries(build):
    packages = {}
    for path in linked_files(build):
        packages.setdefault(owner(path), []).append(os.path.basename(path))
    found = []
    for package in sorted(packages):
        fields = ["binary:Package", "Version", "Architecture", "source:Package", "source:Version"]
        shown = output(["dpkg-query", "-W", "-f=" + "\t".join("${%s}" % f for f in fields), package])
        facts = dict(zip(["package", "version", "architecture", "source", "source_version"], shown.split("\t")))
        facts["files"] = sorted(set(packages[package]))
        facts["licence"], facts["creator"], facts["url"] = library_facts(facts["source"])
        found.append(facts)
    return found

def copyright_file(package):
    path = Path(f"/usr/share/doc/{package.split(':')[0]}/copyright")
    if not path.exists():
        fail(2, f"{package} has no {path}")
    return path

def common_licences(text):
    """Each text in /usr/share/common-licenses that a copyright file names, once (GPL is GPL-3)."""
    named = re.findall(r"/usr/share/common-licenses/([A-Za-z0-9.+-]*[A-Za-z0-9+])", text)
    paths = [os.path.realpath(f"/usr/share/common-licenses/{n}") for n in named]
    return [path for path in dict.fromkeys(paths) if os.path.isfile(path)]

def notices(found, version, processor, program):
    parts = [f"Zandrel {version} for {processor}: whose code {program} holds, and on which terms\n\n"
             f"{program} is linked statically. Besides Zandrel's own code, under the licence below, it\n"
             "holds code of these libraries, each from the Debian package named, in the release root\n"
             "that made it (BUILDINFO lists its every package):\n\n"]
    parts += [f"  {library['source']} {library['source_version']} ({library['licence']}): "
              f"{', '.join(library['files'])}, from {library['package']} {library['version']}\n" for library in found]
    parts.append("\nEach package's copyright file follows whole, then each licence text that these files\n"
                 "name in /usr/share/common-licenses.\n")
    parts.append("\n==== Zandrel\n\n" + ZANDREL_TERMS.read_text(encoding="utf-8"))
    licences = []
    for library in found:
        path = copyright_file(library["package"])
        text = path.read_text(encoding="utf-8")
        parts.append(f"\n==== {library['package']} {library['version']}: {path}\n\n{text}")
        licences += [name for name in common_licences(text) if name not in licences]
    parts += [f"\n==== {path}\n\n" + Path(path).read_text(encoding="utf-8") for path in licences]
    return "".join(parts)

def copyright_lines(text, maker):
    """A library's copyright lines, each once: its machine-readable copyright
    file's for every file, or else the file's lines that name its maker."""
    lines = [line for line in text.splitlines() if re.search(r"Copyright (\(C\)|©) [0-9]", line) and maker in line]
    for block in re.split(r"\n\s*\n", text) if text.startswith("Format:") else []:
        fields, name = {}, None
        for line in block.splitlines():
            if line[:1] in (" ", "\t") and name:
                fields[name] += "\n" + line
            elif ":" in line:
                name, _, value = line.partition(":")
                fields[name] = value.strip()
        if fields.get("Files", "").split() == ["*"] and "Copyright" in fields:
            lines = fields["Copyright"].splitlines()
            break
    lines = [re.sub(r"^[\s#*/;]*(Copyright (\(C\)|©) )?", "", line).strip() for line in lines]
    return list(dict.fromkeys(line for line in lines if line))

def indented(text):
    return "\n".join(" " + line if line.strip() else " ." for line in text.rstrip("\n").splitlines())

def wrapped(text):
    return indented("\n".join(textwrap.wrap(text, 78)))

def debian_copyright(found, program):
    """The Debian package's machine-readable copyright file: Zandrel's terms
    for all of it, and for the program the libraries' too."""
    own = [re.sub(r"^Copyright (\(C\) )?(.*?)\.?( All rights reserved\.)?$", r"\2", line)
           for line in ZANDREL_TERMS.read_text(encoding="utf-8").splitlines() if line.startswith("Copyright")]
    held = ", ".join(f"{library['source']} {library['source_version']} (the package {library['package']})"
                     for library in found)
    lines = own + [line for library in found for line in copyright_lines(
        copyright_file(library["package"]).read_text(encoding="utf-8"), library["creator"])]
    short_names = [ZANDREL_LICENCE] + list(dict.fromkeys(library["licence"] for library in found))
    paragraphs = [
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
        "Upstream-Name: Zandrel\n"
        "Comment:\n" + wrapped(
            f"{program} is linked statically: besides Zandrel's own code, it holds code of {held}. "
            "THIRD-PARTY-NOTICES.txt, beside this file, holds the copyright file of each of those "
            "packages whole, and the licence texts they name."),
        "Files: *\nCopyright: " + "\n           ".join(own) + "\nLicense: " + ZANDREL_LICENCE,
        f"Files: {program}\nCopyright: " + "\n           ".join(lines) + "\nLicense: " + " and ".join(short_names),
        f"License: {ZANDREL_LICENCE}\n" + indented(ZANDREL_TERMS.read_text(encoding="utf-8")),
    ]
    for library in found:
        if library["licence"] in short_names[1:]:
            short_names.remove(library["licence"])
            path = copyright_file(library["package"])
            named = common_licences(path.read_text(encoding="utf-8"))
            paragraphs.append(f"License: {library['licence']}\n" + wrapped(
                f"The terms of {library['source']}, as its Debian package {library['package']} gives them in "
                f"{path}. THIRD-PARTY-NOTICES.txt holds that file whole" +
                (f", and the licence texts it names: {', '.join(named)}." if named else ".")))
    return "\n\n".join(paragraphs) + "\n"

def program_contents(build, version, processor):
    """Into BUILD: libraries.json (the Debian packages the linker took files of),
    the notices, and for Linux the packages' copyright and licence fields."""
    found = libraries(build)
    (build / "libraries.json").write_text(json.dumps(found, indent=2) + "\n", encoding="utf-8")
    windows = processor.startswith("Windows")
    (build / "THIRD-PARTY-NOTICES.txt").write_text(
        notices(found, version, processor, "Zandrel.exe" if windows else "bin/Zandrel"), encoding="utf-8")
    if not windows:
        (build / "copyright").write_text(debian_copyright(found, "usr/bin/Zandrel"), encoding="utf-8")
        sources = dict.fromkeys(f"{library['source']} (= {library['source_version']})" for library in found)
        (build / "static-built-using").write_text(", ".join(sources) + "\n")
        (build / "licence").write_text(
            " AND ".join(dict.fromkeys([ZANDREL_LICENCE] + [library["licence"] for library in found])) + "\n")
