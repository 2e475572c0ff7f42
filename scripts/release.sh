#!/bin/sh
# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
. "$(dirname "$0")/release-prelude.sh"
release_tool build "$@"
