#!/usr/bin/env python3
"""Runs the shell examples of the documents, so that they keep working as written.

    doc_examples_test.py BIN_DIR MAKE_DEMO_BANK DOCUMENT...

An example is a command of a code block (fenced, or indented by four blanks) that starts with
"sb0 " or "sb0decode ", with or without a "$ " prompt; in a block with prompts only the prompted
lines are commands, the others are their output. A usage line (a placeholder such as BANK, an
optional [part] or a choice "| --option") is not an example. Each document's examples run in
order, through bash with pipefail, in a scratch directory of their own, with BIN_DIR first on
PATH. Each must exit 0, or with the status that the document shows right after it as

    $ echo $?
    2

and an sb0decode example must not print its failure message (its exit status is always 0). Every
bank an example names without a directory, and that does not exist yet, is a copy of the
demo bank (written by MAKE_DEMO_BANK) with its stream file beside it; a bank in a directory must
have been made by an earlier example. The entries and input files that the demo bank does not
have are given below, as are the few examples that cannot run here, each with its reason.
"""
import math
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

# Entry names of the documents' banks, and the demo bank's entry each stands for.
ENTRY_NAMES = {"door.wav": "beep.wav"}

# Input files that the documents make with other tools (sox), written here instead: 16-bit mono
# at 22050 Hz, the format of the demo bank's sounds, so that a replaced part keeps its group.
INPUT_WAVS = ("door-new.wav", "music-new.wav")

# (document file name, command as written): why it cannot run here.
CANNOT_RUN = {
    ("README.md", "sb0 check level1.sb0"):
        "shows the findings on a damaged bank (a name the system refuses, a stream file of the "
        "wrong letter case); the demo bank has none",
    ("sb0.md", "sb0 check level1.sb0"):
        "shows the findings on a damaged bank and their exit status 2; the demo bank has none",
    ("README.md", "sb0 extract -o wav --manifest wav/manifest.json game/sound/*.sb0"):
        "needs a game's directory of 212 banks",
    ("README.md", "sb0 cat game/sound/level1.sb0 door.wav | play -"):
        "needs a game's directory and a sound player (play)",
    ("sb0.md", "sb0 check mod/level1.sb0"):
        "checks the bank a repack of sox's edits writes; this test runs no sox, so the repack "
        "finds nothing changed and writes no mod/",
    ("sb0.md", "sb0 check mod/level2.sb0"):
        "checks the bank a repack of sox's edits writes (see the check above it)",
    ("sb0.md", "sb0decode mod/level2.sb0 listen"):
        "reads the bank a repack of sox's edits writes (see the checks above it)",
    ("sb0.md", "sb0 replace game/level1.sb0 level1_1.2.wav music-new.wav -o mods/new "
               "--allow-outside-streams"):
        "needs a bank whose stream name leaves its directory; the demo bank's do not (the "
        "replace process tests run this case)",
}

PROMPT = "$ "
SHELL_LANGUAGES = {"", "sh", "bash", "shell", "console"}


def code_blocks(text):
    """Yields the lines of each shell code block: fenced ones, and ones indented by 4 blanks."""
    lines = text.splitlines()
    i = 0
    previous_blank = True
    while i < len(lines):
        line = lines[i]
        fence = re.match(r"^\s*```\s*(\S*)", line)
        if fence:
            block = []
            i += 1
            while i < len(lines) and not re.match(r"^\s*```\s*$", lines[i]):
                block.append(lines[i])
                i += 1
            if fence.group(1).lower() in SHELL_LANGUAGES:
                yield block
            i += 1
            previous_blank = False
            continue
        if previous_blank and line.startswith("    ") and line.strip():
            block = []
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                block.append(lines[i][4:])
                i += 1
            yield block
            previous_blank = True
            continue
        previous_blank = not line.strip()
        i += 1


def examples(block):
    """Yields (command, expected exit status) for the sb0 and sb0decode commands of a block."""
    prompted = any(line.startswith(PROMPT) for line in block)
    commands = []  # [command, status]
    lines = iter(block)
    for line in lines:
        if prompted:
            if not line.startswith(PROMPT):
                continue
            line = line[len(PROMPT):]
            if line.strip() == "echo $?":
                status = next(lines, "").strip()
                if commands and status.isdigit():
                    commands[-1][1] = int(status)
                continue
        while line.endswith("\\"):
            line = line[:-1] + " " + next(lines, "").strip()
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        commands.append([line, 0])
    for command, status in commands:
        if command.split()[0] in ("sb0", "sb0decode") and not is_usage(command):
            yield command, status


def is_usage(command):
    """A usage line: a placeholder (BANK, NEW.wav, N), an optional [part] or a choice | --x."""
    words = re.sub(r"'[^']*'|\"[^\"]*\"", "''", command).split()
    for at, word in enumerate(words):
        if re.fullmatch(r"[\[(]*[A-Z][A-Z0-9_]*(\.\.\.|\.[a-z0-9]+)?[\])]*(\.\.\.)?", word):
            return True
        if re.match(r"\[\S", word):
            return True
        if word == "|" and at + 1 < len(words) and words[at + 1].startswith("-"):
            return True
    return False


def substitute_entries(command):
    for name, demo in ENTRY_NAMES.items():
        command = re.sub(r"(?<![\w.-])" + re.escape(name) + r"(?![\w.-])", demo, command)
    return command


def write_tone(path):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(22050)
        out.writeframes(b"".join(
            struct.pack("<h", int(9000 * math.sin(2 * math.pi * 523.25 * i / 22050)))
            for i in range(11025)))


def provide_banks(command, scratch, demo):
    """Writes the demo bank under each bank name of COMMAND that has no directory and no file."""
    try:
        words = shlex.split(command, comments=True)
    except ValueError:
        words = command.split()
    for word in words:
        if (word.lower().endswith(".sb0") and "/" not in word and not re.search(r"[*?\[]", word)
                and not os.path.exists(os.path.join(scratch, word))):
            shutil.copyfile(os.path.join(demo, "demo.sb0"), os.path.join(scratch, word))
            if not os.path.exists(os.path.join(scratch, "demo.str")):
                shutil.copyfile(os.path.join(demo, "demo.str"), os.path.join(scratch, "demo.str"))


def run_document(path, bin_dir, make_demo_bank, seen):
    """Runs the examples of one document; returns (ran, failures)."""
    doc = os.path.basename(path)
    with open(path, encoding="utf-8") as f:
        found = [example for block in code_blocks(f.read()) for example in examples(block)]
    ran, failures = 0, []
    with tempfile.TemporaryDirectory(prefix="sb0-doc-examples-") as work:
        demo = os.path.join(work, "demo-bank")
        scratch = os.path.join(work, "run")
        os.makedirs(demo)
        os.makedirs(scratch)
        subprocess.run([make_demo_bank, demo], check=True)
        for name in INPUT_WAVS:
            write_tone(os.path.join(scratch, name))
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
        for command, want in found:
            reason = CANNOT_RUN.get((doc, command))
            if reason is not None:
                seen.add((doc, command))
                print(f"{doc}: not run: {command}\n    ({reason})")
                continue
            runnable = substitute_entries(command)
            provide_banks(runnable, scratch, demo)
            result = subprocess.run(["bash", "-o", "pipefail", "-c", runnable], cwd=scratch,
                                    env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                    timeout=120)
            ran += 1
            shown = command if runnable == command else f"{command}    (run as: {runnable})"
            # sb0decode exits 0 also after a failed run: its failure shows only on the console.
            failed_run = command.startswith("sb0decode ") and re.search(
                rb"Something really wrong|Bad sb0 file", result.stdout)
            if result.returncode == want and not failed_run:
                print(f"{doc}: ok (exit {want}): {shown}")
            else:
                what = ("reports a failed run" if failed_run else
                        f"exits {result.returncode}, the document says {want}")
                failures.append(f"{doc}: FAIL: {shown}\n    {what}"
                                f"\n    stdout: {result.stdout.decode(errors='replace')}"
                                f"\n    stderr: {result.stderr.decode(errors='replace')}")
                print(failures[-1])
    if ran == 0:
        failures.append(f"{doc}: FAIL: no example found to run")
        print(failures[-1])
    return ran, failures


def main():
    if len(sys.argv) < 4:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    bin_dir, make_demo_bank = (os.path.abspath(p) for p in sys.argv[1:3])
    documents = sys.argv[3:]
    seen = set()
    ran, failures = 0, []
    for path in documents:
        r, f = run_document(path, bin_dir, make_demo_bank, seen)
        ran += r
        failures += f
    documented = {os.path.basename(d) for d in documents}
    for doc, command in sorted(set(CANNOT_RUN) - seen):
        if doc in documented:
            failures.append(f"{doc}: FAIL: the example \"{command}\" listed as not runnable is "
                            "no longer in the document: take it off the list")
            print(failures[-1])
    print(f"{ran} examples run, {len(seen)} not run, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
