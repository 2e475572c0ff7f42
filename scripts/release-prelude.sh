# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
# shellcheck shell=sh
# What the three release commands share, sourced by each: Python 3, which a
# bare Debian lacks, installed when run as root, or named as missing (exit 2)
# for another user; then scripts/release.py.
release_tool() { # command [argument...]
    command -v python3 >/dev/null 2>&1 || bash "$(dirname "$0")/install-packages.sh" python3 >&2 || exit 2
    exec python3 "$(dirname "$0")/release.py" "$@"
}
