#!/bin/sh
# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
exec python3 "$(dirname "$0")/release.py" build "$@"
