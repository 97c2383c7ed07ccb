#!/usr/bin/env python3
"""Fails when a file under src/<folder>/ includes a header of a folder that its
library does not depend on: a higher layer or a sibling.

Every library exports all of src/ as its include path, so a header-only include
outside the library's dependencies compiles and links; only this check catches it. The
allowed layers come from src/CMakeLists.txt itself (the DEPENDS of each
norvex_library, the norvex_* targets a library links later, and main_deps for
the program), closed transitively, so the check follows the build's graph.

Usage: scripts/check_layers.py [SRC_DIR]   (default: src/ of this repository)
"""
import os
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')


def read_graph(cmake_file):
    """Returns {folder: set of folders it links directly}."""
    text = "\n".join(line.split("#", 1)[0] for line in cmake_file.read_text().splitlines())
    deps = {}
    for name, args in re.findall(r"\bnorvex_library\(\s*([\w/]+)([^)]*)\)", text):
        words = args.split()
        deps[name] = set(words[words.index("DEPENDS") + 1:]) if "DEPENDS" in words else set()
    if not deps:
        sys.exit(f"check_layers: no norvex_library(...) call found in {cmake_file}")
    by_target = {"norvex_" + name.replace("/", "_"): name for name in deps}
    # Project libraries linked after the norvex_library call.
    for target, args in re.findall(r"\btarget_link_libraries\(\s*(norvex_\w+)([^)]*)\)", text):
        if target in by_target:
            deps[by_target[target]] |= set(args.split())
    # The program (src/main) links main_deps, set once per platform.
    deps["main"] = set()
    for args in re.findall(r"\bset\(\s*main_deps\b([^)]*)\)", text):
        deps["main"] |= set(args.split())
    # Keep only the project's own libraries, as folder names.
    return {name: {by_target[d] for d in linked if d in by_target} for name, linked in deps.items()}


def closure(graph):
    allowed = {}
    for name in graph:
        seen, todo = {name}, [name]
        while todo:
            for dep in graph[todo.pop()]:
                if dep not in seen:
                    seen.add(dep)
                    todo.append(dep)
        allowed[name] = seen
    return allowed


def folder_of(rel, folders):
    """The deepest library folder holding the src-relative path, or None."""
    parts = rel.split("/")
    for n in range(len(parts) - 1, 0, -1):
        candidate = "/".join(parts[:n])
        if candidate in folders:
            return candidate
    return None


def main():
    src = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "src").resolve()
    allowed = closure(read_graph(src / "CMakeLists.txt"))
    folders = set(allowed)
    faults = []
    checked = 0
    for path in sorted(p for p in src.rglob("*") if p.is_file() and p.parent != src):
        rel = path.relative_to(src).as_posix()
        here = folder_of(rel, folders)
        if here is None:
            faults.append(f"src/{rel}: folder is not a library of src/CMakeLists.txt")
            continue
        checked += 1
        try:
            lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
        except OSError as e:
            faults.append(f"src/{rel}: {e}")
            continue
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            quoted, angled = m.group(1), m.group(2)
            name = quoted or angled
            # As the compiler looks: a quoted name next to the file first, then src/.
            target = None
            if quoted and (path.parent / name).is_file():
                target = Path(os.path.normpath(path.parent / name))
            elif (src / name).is_file() or (quoted and "/" in name and (src / name.split("/")[0]).is_dir()):
                target = Path(os.path.normpath(src / name))
            if target is None:
                continue  # a system or third-party header
            try:
                target_rel = target.relative_to(src).as_posix()
            except ValueError:
                faults.append(f"src/{rel}:{number}: {line.strip()}: leaves src/")
                continue
            there = folder_of(target_rel, folders)
            if there is None:
                faults.append(f"src/{rel}:{number}: {line.strip()}: not in a library folder")
            elif there not in allowed[here]:
                faults.append(f"src/{rel}:{number}: {line.strip()}: {here} may not include {there} "
                              f"(it links {', '.join(sorted(allowed[here] - {here})) or 'nothing'})")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"check_layers: {len(faults)} fault(s) against the layers of src/CMakeLists.txt", file=sys.stderr)
        return 1
    print(f"check_layers: {checked} files, {len(folders)} folders, no include climbs a layer")
    return 0


if __name__ == "__main__":
    sys.exit(main())
