#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
"""Makes, signs and checks Zandrel's releases from one table of what a
release holds (cmake/release.json), as doc/releasing.md tells: the entry of
scripts/release.sh, sign-release.sh and check-release.sh, and of the
release root's `release.py make`. Its parts are the package releasing/."""
import sys

from releasing.cli import main

if __name__ == "__main__":
    main(sys.argv[1:])
