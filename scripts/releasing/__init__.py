# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
"""The parts of the release tool (scripts/release.py) that stand alone."""
