#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
# A plain build's tests need CMake, a compiler and GoogleTest alone: without
# each other tool in turn (named where there is none) it builds and passes
# ctest, the tests needing the tool skipped and named at configure and by
# ctest; without GoogleTest it builds, with no tests.  tests/missing_tools.sh [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=../scripts/lib.sh
source scripts/lib.sh
build=${1:-build/missing-tools}
present=(-DPython3_EXECUTABLE="$(command -v python3)" -DZANDREL_VALGRIND="$(command -v valgrind)"
    -DZANDREL_MAN="$(command -v man)")
mkdir -p "$build"
# package missing, the cache entry naming its tool, the tests skipped (sorted)
while read -r package entry skipped; do
    log=$build/without-$package.log
    { cmake -S . -B "$build" "${present[@]}" "-D$entry=/nonexistent/$package" &&
        cmake --build "$build" --parallel "$(nproc)" && ctest --test-dir "$build" --label-exclude large; } \
        </dev/null >"$log" 2>&1 || { tail -n 20 "$log"; die 1 "without $package: failed"; }
    configured=$(sed -n "s/^-- Zandrel: the test \(.*\) is skipped: it needs Debian's $package$/\1/p" "$log" | sort)
    tested=$(sed -n 's/^\t *[0-9]* - \(.*\) (Skipped)$/\1/p' "$log" | sort)
    [[ $(xargs <<<"$configured") == "$skipped" && $(xargs <<<"$tested") == "$skipped" ]] || die 1 "without" \
        "$package, $skipped are skipped; configuring named $(xargs <<<"$configured"), ctest $(xargs <<<"$tested")"
    echo "ok   without $package: configured, built and tested, $skipped skipped and named"
done <<'ROWS'
python3  Python3_EXECUTABLE end_to_end end_to_end_memcheck
valgrind ZANDREL_VALGRIND   end_to_end_memcheck
man-db   ZANDREL_MAN        document_examples
ROWS
bare=$build-without-googletest log=$build/without-googletest.log
{ cmake -S . -B "$bare" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON && cmake --build "$bare" --parallel "$(nproc)" &&
    ctest --test-dir "$bare" -N; } >"$log" 2>&1 || { tail -n 20 "$log"; die 1 "without GoogleTest: failed"; }
[[ $(grep -c -e '^-- Zandrel: no tests, as GoogleTest was not found' -e '^Total Tests: 0$' "$log") == 2 ]] ||
    die 1 "without GoogleTest: tests configured all the same ($log)"
echo "ok   without GoogleTest: configured and built, no tests"
