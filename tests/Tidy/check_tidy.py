#!/usr/bin/env python3
"""Runs clang-tidy with the project's .clang-tidy over our translation units in compile_commands.json.

By default only the sources changed since the merge base with main (on main itself, since the last commit
made four or more hours before the newest one), plus one includer of each changed header, are checked:
the whole tree takes tens of minutes on two cores.
A change to .clang-tidy or to this script, or a history without that base, checks everything, as does
--all. Generated sources under the build directory are left out, and so are the sources that include
libtorch, whose headers clang 14 cannot compile with GCC 12's C++20 library. Prints each finding once
and exits 1 when there is one.
"""
import argparse
import concurrent.futures
import json
import os
import pathlib
import re
import subprocess
import sys
import time

TREES = ("src", "engines", "tests", "bench")
HEADER_SUFFIXES = {".h", ".hpp"}
LIBTORCH = re.compile(r"^/usr/include/(torch|ATen|c10)/")
CONFIGURATION = {".clang-tidy", "tests/Tidy/check_tidy.py"}
FINDING = re.compile(r"^.+?:\d+:\d+: (warning|error): ")
GENERATED = re.compile(r"^\d+ (warning|error)s? (and \d+ errors? )?generated\.$")


def translation_units(source_dir, build_dir):
    entries = json.loads((build_dir / "compile_commands.json").read_text())
    units = set()
    for entry in entries:
        path = pathlib.Path(entry["directory"], entry["file"]).resolve()
        if path.is_relative_to(build_dir) or not path.is_relative_to(source_dir):
            continue
        if path.relative_to(source_dir).parts[0] in TREES:
            units.add(path)
    return units


def included_files(ninja, build_dir):
    """Each compiled source with every file it includes, from the dependencies Ninja recorded."""
    output = subprocess.run([ninja, "-C", str(build_dir), "-t", "deps"], check=True,
                            stdout=subprocess.PIPE, text=True).stdout
    includes = {}
    current = None
    for line in output.splitlines():
        if line and not line.startswith(" "):
            current = None
        elif line.strip():
            path = pathlib.Path(line.strip()).resolve()
            if current is None:
                current = includes.setdefault(path, set())
            else:
                current.add(path)
    return includes


def git(source_dir, *arguments):
    result = subprocess.run(["git", "-C", str(source_dir), *arguments], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    return result.stdout.strip() if result.returncode == 0 else None


def changed_files(source_dir):
    """Paths changed since the base, committed or not; None when there is no base to compare with."""
    head = git(source_dir, "rev-parse", "HEAD")
    base = None
    for branch in ("main", "origin/main"):
        base = git(source_dir, "merge-base", "HEAD", branch)
        if base:
            break
    if base == head:
        # On main itself: what the last session changed, as a session lasts at most a few hours.
        since = git(source_dir, "log", "-1", "--format=%ct", "HEAD")
        base = git(source_dir, "rev-list", "-1", f"--before={int(since) - 4 * 3600}", "HEAD") if since else None
    if not base:
        return None
    changed = git(source_dir, "diff", "--name-only", base)
    untracked = git(source_dir, "ls-files", "--others", "--exclude-standard")
    if changed is None or untracked is None:
        return None
    return {line for line in (changed + "\n" + untracked).splitlines() if line}


def select(units, includes, changed, source_dir):
    chosen = set()
    for relative in changed:
        path = (source_dir / relative).resolve()
        if path in units:
            chosen.add(path)
        elif path.suffix in HEADER_SUFFIXES:
            # Findings in a header show through any source that includes it; its own source is likeliest.
            includers = sorted((unit for unit in units if path in includes.get(unit, ())),
                               key=lambda unit: (unit.stem != path.stem, len(includes[unit]), unit))
            chosen.update(includers[:1])
    return chosen


def tidy(clang_tidy, build_dir, path):
    result = subprocess.run([clang_tidy, "--quiet", f"-p={build_dir}", str(path)],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return path, result.returncode, result.stdout


def split_findings(output):
    """Each warning or error line with the notes and source excerpt that follow it."""
    blocks = {}
    context = None
    for line in output.splitlines():
        if FINDING.match(line):
            context = blocks.setdefault(line, [])
        elif context is not None and not GENERATED.match(line):
            context.append(line)
    return blocks


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("source_dir", type=pathlib.Path)
    parser.add_argument("build_dir", type=pathlib.Path)
    parser.add_argument("--all", action="store_true", help="check every translation unit")
    parser.add_argument("--clang-tidy", default="clang-tidy")
    parser.add_argument("--ninja", default="ninja")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    args = parser.parse_args()
    source_dir = args.source_dir.resolve()
    build_dir = args.build_dir.resolve()

    includes = included_files(args.ninja, build_dir)
    units = {unit for unit in translation_units(source_dir, build_dir)
             if not any(LIBTORCH.match(str(path)) for path in includes.get(unit, ()))}
    if not units:
        print(f"tidy: no translation units of ours in {build_dir / 'compile_commands.json'}")
        return 2

    changed = None if args.all else changed_files(source_dir)
    if changed is None or changed & CONFIGURATION:
        selected, scope = units, "every translation unit"
    else:
        selected, scope = select(units, includes, changed, source_dir), "changed files"
    print(f"tidy: {scope}: {len(selected)} of {len(units)} translation units", flush=True)

    started = time.monotonic()
    findings = {}
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        runs = pool.map(lambda unit: tidy(args.clang_tidy, build_dir, unit), sorted(selected))
        for path, returncode, output in runs:
            if returncode == 0:
                continue
            failed.append(path)
            blocks = split_findings(output) or {f"{path}: clang-tidy exited with {returncode}": [output]}
            # A finding in a header shows once, however many sources include it.
            for heading, context in blocks.items():
                findings.setdefault(heading, context)

    for heading, context in findings.items():
        print(heading)
        for line in context:
            print(line)
    elapsed = time.monotonic() - started
    if failed:
        print(f"tidy: {len(findings)} findings through {len(failed)} translation units:")
        for path in failed:
            print(f"  {path.relative_to(source_dir)}")
        return 1
    print(f"tidy: clean in {elapsed:.0f} s with {args.jobs} jobs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
