#!/usr/bin/env python3
"""Holds every #include under src/ and engines/ to the layers in cmake/layers.txt.

A file may include headers of its own folder and of folders on earlier lines of the layer file; engine
code includes neither Qt nor anything under src/, and src/ reaches the engines only through the worker
process. Prints each offending include as file:line and exits 1 when there is one.
"""
import argparse
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
TREES = ("src", "engines")
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc"}


def read_layers(layer_file):
    ranks = {}
    for line in layer_file.read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        rank = len(set(ranks.values()))
        for folder in line.split():
            ranks[folder] = rank
    return ranks


def folder_of(relative_path, ranks):
    """The listed folder that holds a path, the deepest one if folders nest."""
    parts = pathlib.PurePosixPath(relative_path).parts
    for depth in range(len(parts) - 1, 0, -1):
        candidate = "/".join(parts[:depth])
        if candidate in ranks:
            return candidate
    return None


def resolve(root, including_file, include):
    """The including file's folder first, as the compiler looks for a quoted include, then the trees."""
    beside = (including_file.parent / include).resolve()
    if beside.is_file() and beside.is_relative_to(root):
        return beside.relative_to(root).as_posix()
    for tree in TREES:
        if (root / tree / include).is_file():
            return f"{tree}/{include}"
    return None


def check(root, layer_file):
    ranks = read_layers(layer_file)
    problems = []
    for folder in ranks:
        if not (root / folder).is_dir():
            problems.append(f"{layer_file}: lists {folder}, which does not exist")
    checked = 0
    for tree in TREES:
        for path in sorted((root / tree).rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            relative = path.relative_to(root).as_posix()
            own = folder_of(relative, ranks)
            if own is None:
                problems.append(f"{relative}: its folder is in no layer of {layer_file.name}")
                continue
            for number, text in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(text)
                if not match:
                    continue
                checked += 1
                include = match.group(2)
                where = f"{relative}:{number}"
                target = resolve(root, path, include)
                if target is None:
                    if match.group(1) == '"':
                        problems.append(f"{where}: includes {include}, which is not in the tree")
                    elif tree == "engines" and re.match(r"(Q[A-Za-z]|Qt|q[a-z0-9_]+\.h$)", include):
                        problems.append(f"{where}: engine code includes Qt ({include})")
                    continue
                target_folder = folder_of(target, ranks)
                if target_folder is None:
                    problems.append(f"{where}: includes {include}, which is in no layer")
                elif target_folder.split("/")[0] != tree:
                    problems.append(f"{where}: includes {include} from {target_folder}, across from {tree}/")
                elif target_folder != own and ranks[target_folder] >= ranks[own]:
                    problems.append(f"{where}: includes {include} from {target_folder} (layer "
                                    f"{ranks[target_folder] + 1}), not below {own} (layer {ranks[own] + 1})")
    return problems, checked


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("root", type=pathlib.Path, help="the project's top folder")
    parser.add_argument("--layers", type=pathlib.Path, help="the layer file (default cmake/layers.txt)")
    arguments = parser.parse_args()
    layer_file = arguments.layers or arguments.root / "cmake" / "layers.txt"
    problems, checked = check(arguments.root, layer_file)
    for problem in problems:
        print(problem)
    print(f"layering: {checked} includes checked, {len(problems)} out of layer")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
