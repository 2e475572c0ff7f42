# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
"""The Debian packages of a Linux program, one for each Debian architecture it
serves, made by CPack, with the source packages whose code the program holds
in Static-Built-Using."""
import os

from releasing.plan import target_env
from releasing.runs import fail, remove, run

def make(maker, program, staged, build):
    for architecture in program["debian"]:
        name = maker.registry.name("debian_packages", program, architecture)
        remove(build / "package")
        # CPack's folders and the modes in the package's own headers follow the umask.
        os.umask(0o022)
        run(["cpack", "--preset", program["preset"], "-D", f"CPACK_DEBIAN_PACKAGE_ARCHITECTURE={architecture}"],
            quiet=True, env=target_env(program))
        made = sorted(p.name for p in (build / "package").glob("*.deb"))
        if made != [name]:
            fail(2, f"CPack made {made}, where the table names {name}")
        unpacked = maker.folder.path / "package"
        remove(unpacked)
        run(["dpkg-deb", "-R", build / "package" / name, unpacked])
        control = unpacked / "DEBIAN/control"
        # CPack ends the paragraph with a blank line, which would start another.
        fields = [line for line in control.read_text().splitlines() if line]
        fields.append("Static-Built-Using: " + (build / "static-built-using").read_text().strip())
        control.write_text("\n".join(fields) + "\n")
        run(["dpkg-deb", "--root-owner-group", "-Zgzip", "-b", unpacked, maker.out / name], quiet=True)
        maker.made.record(name, "usr/bin/Zandrel", staged / "bin/Zandrel", build)
