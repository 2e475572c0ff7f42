#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
"""Runs the built program on every case of the table and compares the exact
bytes of its standard output, its standard error (always empty) and its exit
code. The same table runs natively and, with --wine, against the Windows
executable, where every line feed is expected as CR LF. With --manual-page,
every example transcript in the README and in the rendered manual page is
run too and must match byte for byte."""

import argparse
import os
import pty
import re
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

HELP = (
    b"\n\n\n"
    b"Check sum Read and Compare Utility   V1.00.02, 2022/05/19\n"
    b"Copyright (C) 2022. All rights reserved.\n"
    b"\n"
    b"       Usage: Zandrel /r:[4|8] FileName\n"
    b"              Zandrel /c:[4|8] FileName data \n"
    b"\n"
    b"/r:  Read Check sum data.\n"
    b"/c:4 Compare Check sum data 4 bit.\n"
    b"/c:8 Compare Check sum data 8 bit.\n"
    b"\n\n"
    b"Return Code:\n"
    b"1   Failure\n"
    b"0   Success\n"
)
INVALID = b"Invalid argument(s)!!! \nPlease type 'Zandrel /?' for help.\n"
OPEN_FAIL = b"open file fail"
BUFFER_FAIL = b"buffer fail"
READ_FAIL = b"read file fail"
PASS = b"Check sum compare pass!"
FAIL = b"Check sum compare fail!"


def announced(name):
    if isinstance(name, str):
        name = name.encode()
    return b"- open file   " + name + b"\n"


def data(text):
    return b"data : " + text.encode() + b" \n"


UNICODE_NAME = "ユニ.bin"
CYRILLIC_NAME = "Данные.bin"
SUPPLEMENTARY_NAME = "\U0001F600.bin"  # outside the Basic Multilingual Plane: a surrogate pair in UTF-16
LONG_FOLDER = "/".join(["p" * 100] * 3)
LONG_PATH_NAME = LONG_FOLDER + "/long.bin"  # with the folder, past Windows' 260
# Where the Windows form of the run's folder goes (Z:\tmp\...), in a name.
FOLDER = "<FOLDER>"
# The folder some cases run in: the shortest from which a bare NUL would pass
# 260 units if the program made its full path itself.
DEEP_FOLDER_UNITS = 256
NEWLINE_NAME = "two\nlines.bin"
PERCENT_NAME = "100%s%n%x.bin"
BLANK_NAME = "name with blanks.bin"
LONG_NAME = "n" * 300  # beyond every file system's 255-byte name limit
HUGE_ARGUMENT = "a" * (100 * 1024)
SUM_1ABCD = bytes([0xFF] * 429 + [0x7A])  # 429 * 255 + 0x7a = 0x1abcd
LONGER_THAN_A_REQUEST = bytes(range(256)) * 1025  # past the first 64 KiB request: the processor is asked

# Files every case can name, relative to the folder the program runs in.
FIXTURES = {
    "abc.bin": b"abc",
    "empty.bin": b"",
    "sum1abcd.bin": SUM_1ABCD,
    "crlf.bin": b"\r\n\x1a",
    "long.bin": LONGER_THAN_A_REQUEST,
    BLANK_NAME: b"abc",
    PERCENT_NAME: b"abc",
    UNICODE_NAME: b"abc",
    CYRILLIC_NAME: b"abc",
    SUPPLEMENTARY_NAME: b"abc",
    LONG_PATH_NAME: b"abc",
    LONG_FOLDER + "/G": b"G",
    LONG_FOLDER + "/G.": b"G.",  # one Windows never opens by that name
}
POSIX_ONLY_FIXTURES = {NEWLINE_NAME: b"abc"}


@dataclass
class Case:
    label: str
    args: list
    stdout: bytes  # None: not captured (stdout goes elsewhere)
    code: int
    stdout_target: str = "pipe"  # "pipe", "full" (/dev/full), "closed" or "console" (a terminal)
    native_only: bool = False  # cannot be expressed on Windows
    windows_only: bool = False  # a name only Windows resolves so
    in_deep_folder: bool = False  # run from the folder of DEEP_FOLDER_UNITS
    wine_stdout: bytes = None  # where Windows rightly differs
    env: dict = field(default_factory=dict)
    needs_alloc_failure: bool = False


def read_output(name, digits):
    return announced(name) + data(digits)


def compare(name, measured, expected, verdict):
    return announced(name) + data(measured) + data(expected) + verdict


CASES = [
    # Help and invalid arguments.
    Case("help", ["/?"], HELP, 1),
    Case("help, switch merely begins with /?", ["/?x"], HELP, 1),
    Case("help with a further argument", ["/?", "abc.bin"], INVALID, 1),
    Case("help with two further arguments", ["/?", "abc.bin", "1"], INVALID, 1),
    Case("no arguments", [], INVALID, 1),
    Case("read switch alone", ["/r:8"], INVALID, 1),
    Case("compare switch alone", ["/c:4"], INVALID, 1),
    Case("empty switch", ["", "abc.bin"], INVALID, 1),
    Case("switch cut short", ["/r:", "abc.bin"], INVALID, 1),
    Case("dash instead of slash", ["-r:4", "abc.bin"], INVALID, 1),
    Case("no slash", ["r:4", "abc.bin"], INVALID, 1),
    Case("unknown width", ["/r:6", "abc.bin"], INVALID, 1),
    Case("compare without a value", ["/c:8", "abc.bin"], INVALID, 1),
    Case("unknown switch with three arguments", ["/x:8", "abc.bin", "1"], INVALID, 1),
    # Reads.
    Case("16-bit read", ["/r:4", "abc.bin"], read_output("abc.bin", "0126"), 0),
    Case("32-bit read", ["/r:8", "abc.bin"], read_output("abc.bin", "00000126"), 0),
    Case("upper-case switch", ["/R:8", "abc.bin"], read_output("abc.bin", "00000126"), 0),
    Case("switch with a tail", ["/r:8zz", "abc.bin"], read_output("abc.bin", "00000126"), 0),
    Case("read ignores a third argument", ["/r:4", "abc.bin", "zz"], read_output("abc.bin", "0126"), 0),
    Case("empty file, 16 bits", ["/r:4", "empty.bin"], read_output("empty.bin", "0000"), 0),
    Case("empty file, 32 bits", ["/r:8", "empty.bin"], read_output("empty.bin", "00000000"), 0),
    Case("16-bit read keeps the low bits", ["/r:4", "sum1abcd.bin"], read_output("sum1abcd.bin", "abcd"), 0),
    Case("32-bit read keeps all bits", ["/r:8", "sum1abcd.bin"], read_output("sum1abcd.bin", "0001abcd"), 0),
    Case("CR, LF and 0x1A count as stored", ["/r:8", "crlf.bin"], read_output("crlf.bin", "00000031"), 0),
    Case("file longer than one request", ["/r:8", "long.bin"],
         read_output("long.bin", f"{sum(LONGER_THAN_A_REQUEST):08x}"), 0),
    Case("name with blanks", ["/r:8", BLANK_NAME], read_output(BLANK_NAME, "00000126"), 0),
    Case("name with % conversions", ["/r:8", PERCENT_NAME], read_output(PERCENT_NAME, "00000126"), 0),
    Case("name outside ASCII", ["/r:8", UNICODE_NAME], read_output(UNICODE_NAME, "00000126"), 0),
    Case("Cyrillic name", ["/c:4", CYRILLIC_NAME, "126"], compare(CYRILLIC_NAME, "0126", "0126", PASS), 0),
    Case("name outside the BMP", ["/r:8", SUPPLEMENTARY_NAME], read_output(SUPPLEMENTARY_NAME, "00000126"), 0),
    Case("path longer than 260", ["/r:4", LONG_PATH_NAME], read_output(LONG_PATH_NAME, "0126"), 0),
    # Names resolved as Windows resolves them, a long one too: trailing dots
    # and blanks dropped, device and \\?\ forms and NUL understood. Wine
    # cannot show the rest: it opens plain paths past 260 units anyway, starts
    # no program from a folder of 260 or more, stores no unpaired surrogate,
    # and a drive-relative name (D:name) would need a second drive.
    Case("long path, trailing dot", ["/r:8", LONG_PATH_NAME + "."], read_output(LONG_PATH_NAME + ".", "00000126"), 0,
         windows_only=True),
    Case("long path, trailing blank", ["/r:8", LONG_PATH_NAME + " "], read_output(LONG_PATH_NAME + " ", "00000126"),
         0, windows_only=True),
    Case("long path, folder ending in a dot", ["/r:8", LONG_PATH_NAME.replace("/", "./", 1)],
         read_output(LONG_PATH_NAME.replace("/", "./", 1), "00000126"), 0, windows_only=True),
    Case("long path, G beside a literal G.", ["/r:8", LONG_FOLDER + "/G."],
         read_output(LONG_FOLDER + "/G.", "00000047"), 0, windows_only=True),
    Case("long path, trailing backslash", ["/r:8", LONG_PATH_NAME + "\\"], announced(LONG_PATH_NAME + "\\") + OPEN_FAIL,
         1, windows_only=True),
    Case("long device path", ["/r:8", f"\\\\.\\{FOLDER}\\{LONG_PATH_NAME}"],
         read_output(f"\\\\.\\{FOLDER}\\{LONG_PATH_NAME}", "00000126"), 0, windows_only=True),
    Case("long //?/ path", ["/r:8", f"//?/{FOLDER}/{LONG_PATH_NAME}"],
         read_output(f"//?/{FOLDER}/{LONG_PATH_NAME}", "00000126"), 0, windows_only=True),
    Case("NUL from a deep folder", ["/r:8", "NUL"], read_output("NUL", "00000000"), 0, windows_only=True,
         in_deep_folder=True),
    Case("259 units and a trailing dot", ["/r:8", "ab."], read_output("ab.", "000000c3"), 0, windows_only=True,
         in_deep_folder=True),
    Case("name with a line feed", ["/r:8", NEWLINE_NAME], read_output(NEWLINE_NAME, "00000126"), 0,
         native_only=True),
    # Compares.
    Case("16-bit compare passes", ["/c:4", "sum1abcd.bin", "abcd"],
         compare("sum1abcd.bin", "abcd", "abcd", PASS), 0),
    Case("upper-case digits", ["/c:4", "sum1abcd.bin", "ABCD"],
         compare("sum1abcd.bin", "abcd", "abcd", PASS), 0),
    Case("upper-case F, 16 bits", ["/c:4", "abc.bin", "FFFF"], compare("abc.bin", "0126", "ffff", FAIL), 1),
    Case("upper-case F, 32 bits", ["/c:8", "abc.bin", "0XFFFFFFFF"],
         compare("abc.bin", "00000126", "ffffffff", FAIL), 1),
    Case("the printed digits pasted back, 16 bits", ["/c:4", "abc.bin", "0126"],
         compare("abc.bin", "0126", "0126", PASS), 0),
    Case("the printed digits pasted back, 32 bits", ["/c:8", "abc.bin", "00000126"],
         compare("abc.bin", "00000126", "00000126", PASS), 0),
    Case("x after a digit other than 0", ["/c:8", "abc.bin", "1x5"],
         compare("abc.bin", "00000126", "00000001", FAIL), 1),
    Case("0x prefix", ["/c:4", "sum1abcd.bin", "0xabcd"], compare("sum1abcd.bin", "abcd", "abcd", PASS), 0),
    Case("0X prefix", ["/c:4", "sum1abcd.bin", "0XABCD"], compare("sum1abcd.bin", "abcd", "abcd", PASS), 0),
    Case("16-bit compare drops the high digit", ["/c:4", "sum1abcd.bin", "1abcd"],
         compare("sum1abcd.bin", "abcd", "abcd", PASS), 0),
    Case("32-bit compare passes", ["/c:8", "abc.bin", "126"], compare("abc.bin", "00000126", "00000126", PASS), 0),
    Case("32-bit compare fails", ["/c:8", "abc.bin", "127"], compare("abc.bin", "00000126", "00000127", FAIL), 1),
    Case("32-bit compare sees the high digit", ["/c:8", "sum1abcd.bin", "abcd"],
         compare("sum1abcd.bin", "0001abcd", "0000abcd", FAIL), 1),
    Case("16-bit compare fails", ["/c:4", "abc.bin", "127"], compare("abc.bin", "0126", "0127", FAIL), 1),
    Case("only the last eight digits count", ["/c:8", "abc.bin", "123456789"],
         compare("abc.bin", "00000126", "23456789", FAIL), 1),
    Case("-1, 32 bits", ["/c:8", "abc.bin", "-1"], compare("abc.bin", "00000126", "ffffffff", FAIL), 1),
    Case("-1, 16 bits", ["/c:4", "abc.bin", "-1"], compare("abc.bin", "0126", "ffff", FAIL), 1),
    Case("digits then junk", ["/c:8", "abc.bin", "126zz"], compare("abc.bin", "00000126", "00000126", PASS), 0),
    Case("12zz", ["/c:8", "abc.bin", "12zz"], compare("abc.bin", "00000126", "00000012", FAIL), 1),
    Case("no digits fails against a non-zero sum", ["/c:8", "abc.bin", "zz"],
         compare("abc.bin", "00000126", "00000000", FAIL), 1),
    Case("no digits passes against an empty file", ["/c:4", "empty.bin", "zz"],
         compare("empty.bin", "0000", "0000", PASS), 0),
    Case("empty value", ["/c:8", "empty.bin", ""], compare("empty.bin", "00000000", "00000000", PASS), 0),
    Case("compare ignores a fourth argument", ["/c:8", "abc.bin", "126", "127"],
         compare("abc.bin", "00000126", "00000126", PASS), 0),
    Case("upper-case compare switch", ["/C:4", "abc.bin", "126"], compare("abc.bin", "0126", "0126", PASS), 0),
    # Files that cannot be summed.
    Case("missing file", ["/r:8", "missing.bin"], announced("missing.bin") + OPEN_FAIL, 1),
    Case("missing file in a compare", ["/c:8", "missing.bin", "0"], announced("missing.bin") + OPEN_FAIL, 1),
    Case("empty name", ["/r:4", ""], announced("") + OPEN_FAIL, 1),
    Case("name too long", ["/r:8", LONG_NAME], announced(LONG_NAME) + OPEN_FAIL, 1),
    Case("name of 100 KiB", ["/r:8", HUGE_ARGUMENT], announced(HUGE_ARGUMENT) + OPEN_FAIL, 1,
         native_only=True),  # longer than a Windows command line may be
    Case("wildcards are not expanded", ["/r:8", "*.bin"], announced("*.bin") + OPEN_FAIL, 1),
    # A directory opens on POSIX but cannot be read; Windows refuses the open.
    Case("directory", ["/r:8", "."], announced(".") + READ_FAIL, 1, wine_stdout=announced(".") + OPEN_FAIL),
    Case("directory in a compare", ["/c:8", ".", "0"], announced(".") + READ_FAIL, 1,
         wine_stdout=announced(".") + OPEN_FAIL),
    Case("buffer cannot be allocated", ["/r:8", "abc.bin"], announced("abc.bin") + BUFFER_FAIL, 1,
         needs_alloc_failure=True),
    Case("buffer cannot be allocated in a compare", ["/c:4", "abc.bin", "126"],
         announced("abc.bin") + BUFFER_FAIL, 1, needs_alloc_failure=True),
    # Output that cannot be written is a failure, whatever the operation said.
    Case("read to a full disk", ["/r:8", "abc.bin"], None, 1, stdout_target="full"),
    Case("passing compare to a full disk", ["/c:8", "abc.bin", "126"], None, 1, stdout_target="full"),
    Case("help to a full disk", ["/?"], None, 1, stdout_target="full"),
    Case("read to a closed standard output", ["/r:8", "abc.bin"], None, 1, stdout_target="closed"),
    # A terminal shows the name as typed; on Windows, whatever the console's code page.
    Case("name shown at a console", ["/r:8", UNICODE_NAME], UNICODE_NAME.encode(), 0, stdout_target="console"),
    # Bytes above 0x7F: never a switch, and a name like any other.
    Case("switch with a high byte", [b"/r:\xb8", "abc.bin"], INVALID, 1, native_only=True),
    Case("high bytes in a name", ["/r:8", b"caf\xe9.bin"], announced(b"caf\xe9.bin") + OPEN_FAIL, 1,
         native_only=True),
    Case("huge switch argument", ["/r:8" + HUGE_ARGUMENT, "abc.bin"], read_output("abc.bin", "00000126"), 0,
         native_only=True),
]

# With --large: a sparse file beyond 4 GiB, whose bytes on both sides of 2^32
# catch a size or offset kept in 32 bits anywhere between program and disk.
LARGE_NAME = "sparse-beyond-4GiB.bin"
LARGE_BYTES = {0: 0x11, (1 << 32) - 1: 0x22, 1 << 32: 0x33, (1 << 32) + 4097: 0x44}
LARGE_CASE = Case("sparse file beyond 4 GiB", ["/r:8", LARGE_NAME],
                  read_output(LARGE_NAME, f"{sum(LARGE_BYTES.values()):08x}"), 0)


# Documents whose example transcripts are run: the README as it stands, and
# the manual page rendered at a width of so many columns.
DOCUMENTS = [("README", None), ("manual page", 60), ("manual page", 80)]
README = Path(__file__).resolve().parents[2] / "README.md"
# A prompt, then Zandrel or echo; it may follow a text with no line feed.
PROMPT = re.compile(r"\$ ((?:Zandrel|echo) [^\n]*)\n")
# From a prompt at the start of a line to the last line with at least the
# same indent.
TRANSCRIPT = re.compile(r"^( *)\$ .*\n(?:\1(?!```) *\S.*\n)*", re.MULTILINE)


def document_transcripts(columns, manual_page):
    if columns is None:
        text = README.read_text(encoding="utf-8")
    else:
        env = dict(os.environ, MANWIDTH=str(columns), LC_ALL="C.UTF-8")
        text = subprocess.run(["man", "-l", manual_page], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, check=True).stdout.decode()
    return [re.sub(f"(?m)^{found.group(1)}", "", found.group(0)) for found in TRANSCRIPT.finditer(text)]


def run_transcript(transcript, env, folder):
    """Runs each command in the shell, after the status the previous one left
    (for an echo $?), and returns where the output differs from the text."""
    commands = list(PROMPT.finditer(transcript))
    problems = [] if commands and commands[0].start() == 0 else ["no command at the start"]
    status = 0
    for number, command in enumerate(commands):
        end = commands[number + 1].start() if number + 1 < len(commands) else len(transcript)
        shown = transcript[command.end():end].encode()
        completed = subprocess.run(["sh", "-c", f"(exit {status}); {command.group(1)}"], cwd=folder, env=env,
                                   stdin=subprocess.DEVNULL, capture_output=True)
        status = completed.returncode
        if completed.stdout != shown or completed.stderr:
            problems.append(f"$ {command.group(1)}: printed {completed.stdout!r} {completed.stderr!r}, "
                            f"shown {shown!r}")
    return problems


def check_documents(exe, manual_page, folder):
    """The count of transcripts run, and of those that failed."""
    (folder / "bin").mkdir()
    (folder / "bin" / "Zandrel").symlink_to(exe)
    env = dict(os.environ, PATH=f"{folder / 'bin'}{os.pathsep}{os.environ['PATH']}")
    ran = failures = 0
    for label, columns in DOCUMENTS:
        transcripts = document_transcripts(columns, manual_page) or [""]  # none found is a failure
        for transcript in transcripts:
            ran += 1
            problems = run_transcript(transcript, env, folder)
            if problems:
                failures += 1
                print(f"FAIL {label} ({columns or 'as written'}): {transcript.partition(chr(10))[0]!r}")
                print("   ", "\n    ".join(problems))
    return ran, failures


def windows_folder(folder):
    """The folder as a Windows program under wine sees it: on drive Z:."""
    return "Z:" + str(folder).replace("/", "\\")


def deep_folder(folder):
    """A folder in `folder` whose Windows path is DEEP_FOLDER_UNITS long."""
    return "q" * (DEEP_FOLDER_UNITS - len(windows_folder(folder)) - 1)


def make_fixtures(folder, wine):
    fixtures = dict(FIXTURES)
    if not wine:
        fixtures.update(POSIX_ONLY_FIXTURES)
    fixtures[deep_folder(folder) + "/ab"] = b"ab"
    for name, content in fixtures.items():
        # Names as UTF-8 bytes, whatever the locale says.
        path = os.path.join(os.fsencode(folder), name.encode())
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as fixture:
            fixture.write(content)


def make_large_fixture(folder):
    with open(os.path.join(folder, LARGE_NAME), "wb") as fixture:
        for offset, value in LARGE_BYTES.items():
            fixture.seek(offset)
            fixture.write(bytes([value]))


# A run that has not ended by then hangs. The slowest case, the file past
# 4 GiB under qemu-user's emulation of a small processor, takes some tens of
# seconds on an idle core; a machine busy with other jobs has made it pass
# 60 s, so the limit leaves ten times that.
HANG_LIMIT_SECONDS = 600


def terminals_here():
    """Whether a pseudo-terminal can be opened: a build chroot may have no /dev/pts."""
    try:
        for end in pty.openpty():
            os.close(end)
        return True
    except OSError:
        return False


def run_case(case, command_prefix, folder, wine, alloc_failure_library):
    named_folder = windows_folder(folder).encode()
    args = [(a if isinstance(a, bytes) else a.encode()).replace(FOLDER.encode(), named_folder) for a in case.args]
    if case.in_deep_folder:
        folder = folder / deep_folder(folder)
    env = dict(os.environ)
    env.update(case.env)
    if case.needs_alloc_failure:
        env["LD_PRELOAD"] = alloc_failure_library
    preexec = None
    stdout_file = None
    if case.stdout_target == "console":
        # The terminal's own control sequences come between the program's
        # texts (wine's console moves the cursor for each blank): only the
        # expected bytes are looked for.
        terminal, program_side = pty.openpty()
        completed = subprocess.run(command_prefix + args, cwd=folder, env=env, stdin=program_side,
                                   stdout=program_side, stderr=program_side, timeout=HANG_LIMIT_SECONDS)
        os.close(program_side)
        shown = b""
        try:
            while chunk := os.read(terminal, 65536):  # EIO once all is read and the program gone
                shown += chunk
        except OSError:
            pass
        os.close(terminal)
        if completed.returncode == case.code and case.stdout in shown:
            return []
        return [f"exit code {completed.returncode}, terminal showed {shown[:400]!r}, expected {case.stdout!r} in it"]
    if case.stdout_target == "pipe":
        stdout = subprocess.PIPE
    elif case.stdout_target == "full":
        stdout_file = open("/dev/full", "wb")
        stdout = stdout_file
    else:
        stdout = subprocess.DEVNULL
        preexec = lambda: os.close(1)  # noqa: E731
    try:
        completed = subprocess.run(command_prefix + args, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                   stdout=stdout, stderr=subprocess.PIPE, preexec_fn=preexec, timeout=HANG_LIMIT_SECONDS)
    except subprocess.TimeoutExpired:
        return [f"no exit within {HANG_LIMIT_SECONDS} s"]
    finally:
        if stdout_file:
            stdout_file.close()

    expected = case.wine_stdout if (wine and case.wine_stdout is not None) else case.stdout
    if wine and expected is not None:
        expected = expected.replace(b"\n", b"\r\n").replace(FOLDER.encode(), named_folder)
    problems = []
    if completed.returncode != case.code:
        problems.append(f"exit code {completed.returncode}, expected {case.code}")
    if expected is not None and completed.stdout != expected:
        problems.append(f"stdout {completed.stdout[:400]!r}\n      expected {expected[:400]!r}")
    if completed.stderr:
        problems.append(f"stderr {completed.stderr[:400]!r}, expected nothing")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--exe", required=True, help="the program to test")
    parser.add_argument("--wine", help="run the program under this wine loader")
    parser.add_argument("--fail-buffer-alloc", help="preload library that makes the buffer allocation fail")
    parser.add_argument("--wrapper", default="", help="command to run the program under, such as valgrind")
    parser.add_argument("--large", action="store_true", help="also sum a sparse file beyond 4 GiB")
    parser.add_argument("--manual-page", help="also run the example transcripts of the README and of this page")
    options = parser.parse_args()

    exe = str(Path(options.exe).resolve())
    wine = options.wine is not None
    command_prefix = options.wrapper.split() + ([options.wine, exe] if wine else [exe])
    alloc_failure_library = options.fail_buffer_alloc and str(Path(options.fail_buffer_alloc).resolve())
    failures = 0
    ran = 0
    skipped = 0
    terminals = terminals_here()
    if not terminals:
        print("no pseudo-terminal can be opened here: the cases on a terminal are skipped")
    with tempfile.TemporaryDirectory(prefix="zandrel-e2e-") as temp:
        folder = Path(temp)
        make_fixtures(folder, wine)
        if options.large:
            make_large_fixture(folder)
        for case in CASES + ([LARGE_CASE] if options.large else []):
            if (wine and case.native_only) or (not wine and case.windows_only) or (case.needs_alloc_failure and
                                               (wine or not alloc_failure_library)) or \
                    (case.stdout_target == "console" and not terminals):
                skipped += 1
                continue
            ran += 1
            problems = run_case(case, command_prefix, folder, wine, alloc_failure_library)
            if problems and wine:
                # Wine now and then loses a pipe's output or hangs at a start
                # (5 times in some 8,000 case runs here, with this program and with
                # earlier builds alike); the case must pass whole again.
                print(f"retried under wine: {case.label}: {problems[0]}"[:300])
                problems = run_case(case, command_prefix, folder, wine, alloc_failure_library)
            if problems:
                failures += 1
                print(f"FAIL {case.label}: {case.args!r}"[:300])
                for problem in problems:
                    print("   ", problem)
        if options.manual_page:
            documents = check_documents(exe, options.manual_page, folder)
            ran, failures = ran + documents[0], failures + documents[1]
    print(f"{ran - failures} passed, {failures} failed, {skipped} skipped")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
