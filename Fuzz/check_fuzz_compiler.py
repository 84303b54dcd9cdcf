#!/usr/bin/python3
"""Checks that the fuzzing compiler accepts every source the fuzz targets are built from.

    check_fuzz_compiler.py BUILD_DIR [--compiler clang++-14] [--jobs N] [--target Fuzz/FuzzReplay]

The normal build compiles with GCC, the fuzz targets (scripts/fuzz) with clang, and the two refuse
different code: a lambda that captures a structured binding builds with GCC 12 and not with clang 14, and
one such file in a library keeps every fuzz target from building. This reads what BUILD_DIR (a build of
any compiler, configured with CMake's compile_commands.json) compiles into the replay program FuzzReplay:
its own files and every object of the static libraries it links, as ninja knows them; then each fuzz
target's file compiled on its own, as the fuzz build compiles it. Each is checked by the fuzzing compiler
with the fuzz build's sanitizer options (they decide some preprocessor branches), without generating
code: templates are instantiated and every rule of the language checked, in some 200 s of processor time
for the 78 files, where generating even unoptimised code took 430 s. What a compiler refuses only while
generating code (a call into a function built for another processor, say) GCC refuses as well. Exit
status 0 when it accepts all, 1 when it refuses one (its messages are printed), 77 when the compiler is
missing.
"""

import argparse
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

# What the fuzz build adds (CMakeLists.txt, QUILLO_FUZZ): the sanitizers decide some preprocessor branches.
FUZZ_OPTIONS = ["-fsanitize=address,undefined,fuzzer-no-link", "-fno-sanitize-recover=undefined",
                "-fno-omit-frame-pointer"]
# GCC's own options, which clang does not know.
GCC_ONLY = {"-Wno-subobject-linkage"}


def ninja_inputs(build, target):
    """The inputs of `target`'s build edge (ninja -t query): its objects, and the libraries it links."""
    out = subprocess.run(["ninja", "-C", build, "-t", "query", target], check=True, capture_output=True,
                         text=True).stdout
    inputs, in_inputs = [], False
    for line in out.splitlines():
        stripped = line.strip()
        if stripped == "input:" or line.startswith("  input:"):
            in_inputs = True
            continue
        if line.startswith("  outputs:"):
            in_inputs = False
            continue
        if in_inputs and line.startswith("    ") and not stripped.startswith("|"):
            inputs.append(stripped)
        elif in_inputs and stripped.startswith("| "):
            inputs.append(stripped[2:])  # implicit inputs: the libraries linked
    return inputs


def objects_of(build, target):
    """Every object file `target` is linked from, through the static libraries of the build."""
    objects, seen, pending = [], set(), [target]
    while pending:
        current = pending.pop()
        for item in ninja_inputs(build, current):
            if item in seen or os.path.isabs(item):
                continue
            seen.add(item)
            if item.endswith(".o"):
                objects.append(item)
            elif item.endswith(".a"):
                pending.append(item)
    return objects


def output_of(arguments):
    return arguments[arguments.index("-o") + 1] if "-o" in arguments else None


def fuzz_command(arguments, compiler, source=None):
    """`arguments` (a compile command of the build) for the fuzzing compiler, checking only."""
    command = [compiler]
    skip = False
    for argument in arguments[1:]:
        if skip:
            skip = False
            continue
        if argument in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if argument in ("-c", "-MD", "-MMD") or argument in GCC_ONLY:
            continue
        if argument.startswith(("-fsanitize", "-fno-sanitize")):
            continue  # a sanitizer build's own, which may not go with the fuzz build's
        if source is not None and argument.endswith("ReplayTargets.cpp"):
            argument = source
        command.append(argument)
    return command + FUZZ_OPTIONS + ["-Wno-unknown-warning-option", "-fsyntax-only"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--compiler", default="clang++-14")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--target", default="Fuzz/FuzzReplay")
    options = parser.parse_args()

    compiler = shutil.which(options.compiler)
    if compiler is None:
        print(f"check_fuzz_compiler: {options.compiler} is missing (scripts/bootstrap installs it); not checked")
        return 77
    build = os.path.abspath(options.build)
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as file:
        database = json.load(file)
    commands = {}
    for entry in database:
        arguments = entry.get("arguments") or shlex.split(entry["command"])
        output = output_of(arguments)
        if output is not None:
            commands[os.path.normpath(output)] = (entry["directory"], arguments)

    jobs, missing = [], []
    replay = None
    for obj in objects_of(build, options.target):
        found = commands.get(os.path.normpath(obj))
        if found is None:
            missing.append(obj)
            continue
        directory, arguments = found
        source = arguments[-1]
        jobs.append((source, directory, fuzz_command(arguments, compiler)))
        if source.endswith("ReplayTargets.cpp"):
            replay = found
    if missing:
        print("check_fuzz_compiler: no compile command for " + ", ".join(missing))
        return 1
    if replay is None:
        print("check_fuzz_compiler: the replay program's targets file is not among " + options.target + "'s sources")
        return 1
    # Each fuzz target alone, as the fuzz build compiles it (the replay program compiles them as one file).
    with open(replay[1][-1], encoding="utf-8") as file:
        targets = re.findall(r'^#include "(.*/Fuzz[A-Za-z0-9]+\.cpp)"$', file.read(), re.MULTILINE)
    for source in targets:
        jobs.append((source, replay[0], fuzz_command(replay[1], compiler, source)))

    def run(job):
        source, directory, command = job
        result = subprocess.run(command, cwd=directory, capture_output=True, text=True, errors="replace")
        return source, result.returncode, result.stderr

    refused = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        for source, status, messages in pool.map(run, jobs):
            if status != 0:
                refused.append(source)
                print(f"--- {options.compiler} refuses {source}:\n{messages}")
    print(f"check_fuzz_compiler: {options.compiler} accepted {len(jobs) - len(refused)} of {len(jobs)} files"
          f" ({len(jobs) - len(targets)} of {options.target}, {len(targets)} fuzz targets alone)")
    return 1 if refused else 0


if __name__ == "__main__":
    sys.exit(main())
