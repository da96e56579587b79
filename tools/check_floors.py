#!/usr/bin/env python3
"""Fails when a source file includes a header from a floor above its own.

The code stands in floors: each folder may include its own floor and the ones below, never
one above, so that a lower part never depends on what is built on it. Usage:
tools/check_floors.py [SOURCE_ROOT]
"""

import pathlib
import re
import sys

# Lowest first. Folders on one line share a floor and may include one another.
FLOORS = [
    ["core/common"],
    ["core/volume", "core/settings", "core/codec", "core/update"],
    ["core/catalogue", "core/signature"],
    ["core/ntfs", "core/fat", "core/exfat", "core/carving"],
    ["core/scan", "core/recovery", "core/imaging"],
    ["core/preview"],
    ["cli", "gui"],
]
FLOOR_OF = {folder: level for level, folders in enumerate(FLOORS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCES = (".h", ".hpp", ".cpp", ".cc")


def floor_of(path):
    """The floor of a path relative to the source root, or None outside the floors."""
    parts = pathlib.PurePosixPath(path).parts
    for depth in (2, 1):
        key = "/".join(parts[:depth])
        if key in FLOOR_OF:
            return key, FLOOR_OF[key]
    return None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    faults = []
    unplaced = []
    for top in ("core", "cli", "gui"):
        for source in sorted((root / top).rglob("*")):
            if source.suffix not in SOURCES or not source.is_file():
                continue
            relative = source.relative_to(root).as_posix()
            own = floor_of(relative)
            if own is None:
                unplaced.append(relative)
                continue
            text = source.read_text(encoding="utf-8", errors="replace")
            for number, line in enumerate(text.splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                included = floor_of(match.group(1))
                if included is not None and included[1] > own[1]:
                    faults.append(f"{relative}:{number}: {own[0]} includes {match.group(1)}, "
                                  f"from the higher floor {included[0]}")
    for path in unplaced:
        print(f"{path}: its folder has no floor; add it to FLOORS in {sys.argv[0]}")
    for fault in faults:
        print(fault)
    return 1 if faults or unplaced else 0


if __name__ == "__main__":
    sys.exit(main())
