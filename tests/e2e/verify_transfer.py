#!/usr/bin/env python3
"""Checks a finished transfer: every file of the old PC's five user folders
is on the new PC byte for byte, under its own name or, where the new PC held
a different file of that name before, under its "(From Old PC)" name; the
new PC's own files are unchanged; nothing else appeared but the expected
extras.

  verify_transfer.py OLD_PROFILE NEW_PROFILE [--collisions FILE]
                     [--before FILE] [--extra REL ...] [--json]

--collisions: the lines "KIND<TAB>REL" that sample_profile.py new-collisions
printed (KIND different, same-size or identical).
--before: a listing "SHA256<TAB>REL" of the new PC's five folders before the
transfer (see --listing); those files must be unchanged afterwards.
--extra: files the transfer itself adds beside the user files (the guide,
bookmark copies), relative to NEW_PROFILE.
Prints a summary; exit status 0 only when everything holds.

  verify_transfer.py --listing PROFILE    prints the listing of PROFILE
"""
import argparse
import hashlib
import json
import os
import sys

FOLDERS = ["Desktop", "Documents", "Pictures", "Music", "Videos"]
SKIPPED = {"desktop.ini", "thumbs.db"}


def files_of(profile):
    """{relative name with "/": path} for the five folders, as the old PC's
    scan lists them (desktop.ini and thumbs.db left out)."""
    found = {}
    for folder in FOLDERS:
        top = os.path.join(profile, folder)
        for here, _, names in os.walk(top):
            for name in names:
                if name.lower() in SKIPPED:
                    continue
                path = os.path.join(here, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                found[os.path.relpath(path, profile).replace(os.sep, "/")] = path
    return found


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def from_old_pc_name(rel):
    folder, _, name = rel.rpartition("/")
    dot = name.rfind(".")
    renamed = name[:dot] + " (From Old PC)" + name[dot:] if dot >= 0 else name + " (From Old PC)"
    return (folder + "/" if folder else "") + renamed


def listing(profile):
    return {rel: digest(path) for rel, path in sorted(files_of(profile).items())}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("old", nargs="?")
    parser.add_argument("new", nargs="?")
    parser.add_argument("--collisions")
    parser.add_argument("--before")
    parser.add_argument("--extra", action="append", default=[])
    parser.add_argument("--listing")
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()
    if args.listing:
        for rel, sha in listing(args.listing).items():
            print(f"{sha}\t{rel}")
        return 0

    collisions = {}
    if args.collisions:
        for line in open(args.collisions, encoding="utf-8"):
            if line.strip():
                kind, rel = line.rstrip("\n").split("\t", 1)
                collisions[rel] = kind
    before = {}
    if args.before:
        for line in open(args.before, encoding="utf-8"):
            if line.strip():
                sha, rel = line.rstrip("\n").split("\t", 1)
                before[rel] = sha

    old_files = files_of(args.old)
    new_files = files_of(args.new)
    problems = []
    expected_new = set(before) | set(args.extra)
    moved_bytes = 0
    for rel, path in sorted(old_files.items()):
        size = os.path.getsize(path)
        want = digest(path)
        kind = collisions.get(rel)
        target = rel
        if kind in ("different", "same-size"):
            target = from_old_pc_name(rel)
        expected_new.add(target)
        if target not in new_files:
            problems.append(f"missing on the new PC: {target}")
            continue
        if digest(new_files[target]) != want:
            problems.append(f"different bytes: {target}")
            continue
        moved_bytes += size
        if kind == "identical" and from_old_pc_name(rel) in new_files:
            problems.append(f"a copy of an identical file was made: {from_old_pc_name(rel)}")
    for rel, sha in before.items():
        if rel not in new_files:
            problems.append(f"the new PC's own file is gone: {rel}")
        elif digest(new_files[rel]) != sha:
            problems.append(f"the new PC's own file was changed: {rel}")
    unexpected = sorted(set(new_files) - expected_new)
    for rel in unexpected:
        problems.append(f"unexpected file on the new PC: {rel}")
    differs = sorted(rel for rel in new_files if rel not in old_files or
                     digest(new_files[rel]) != digest(old_files[rel]))

    result = {"old_files": len(old_files), "old_bytes": sum(os.path.getsize(p) for p in old_files.values()),
              "verified_bytes": moved_bytes, "new_differs": differs, "problems": problems}
    if args.json:
        print(json.dumps(result, ensure_ascii=False, indent=1))
    else:
        print(f"old PC files: {result['old_files']} ({result['old_bytes']} bytes); "
              f"verified on the new PC: {len(old_files) - sum(1 for p in problems if p.startswith(('missing', 'different bytes')))}")
        print("on the new PC and not the same on the old PC:")
        for rel in differs:
            print(f"  {rel}")
        for p in problems:
            print(f"PROBLEM: {p}")
        print("transfer verified" if not problems else f"{len(problems)} problem(s)")
    return 0 if not problems else 1


if __name__ == "__main__":
    sys.exit(main())
