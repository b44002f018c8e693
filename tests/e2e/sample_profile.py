#!/usr/bin/env python3
"""Writes the end-to-end sample data: an old PC's five user folders, its
browsers' bookmark files, and the new PC's own files that collide with
incoming names.

  sample_profile.py old-profile DIR [--big-mb N] [--small N]
      DIR/{Desktop,Documents,Pictures,Music,Videos}: nested folders,
      non-ASCII names, empty files, one large file (default 120 MB) and many
      small files (default 3,000).
  sample_profile.py flat-profile DIR --big-mb N --count N --min-size B --max-size B
      DIR's five folders holding one large file of N MiB (none for 0) and
      COUNT files of MIN to MAX bytes, in folders of 500 (for benchmarks).
  sample_profile.py bookmarks DIR --size N
      DIR/Bookmarks: a browser bookmark file of N bytes.
  sample_profile.py new-collisions OLD NEW
      Puts into NEW (a new PC's profile) files with the names of three of
      OLD's files (those OLD has): one with other content and another
      size, one of the same size with other bytes, one identical. Prints their names, one per line,
      with the kind: "different", "same-size", "identical".

The content is pseudo-random from a fixed seed, so two runs write the same
bytes and a misplaced block cannot match by accident.
"""
import argparse
import json
import os
import random

FOLDERS = ["Desktop", "Documents", "Pictures", "Music", "Videos"]

# Names of the old PC's files that the new PC also holds.
COLLIDING = {
    "Documents/Letters/Résumé.docx": "different",
    "Documents/budget 2024.xlsx": "same-size",
    "Pictures/cat.jpg": "identical",
}


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def old_profile(root, big_mb, small_count):
    rng = random.Random(20261212)
    for folder in FOLDERS:
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    files = {
        "Desktop/Shopping list.txt": rng.randbytes(700),
        "Desktop/empty.txt": b"",
        "Desktop/Projects/Garden/plan v2.pdf": rng.randbytes(48_000),
        "Desktop/Projects/Garden/Ünïcödé ñame.txt": "Grüße aus München\r\n".encode("utf-8"),
        "Documents/Letters/Résumé.docx": rng.randbytes(23_456),
        "Documents/budget 2024.xlsx": rng.randbytes(16_384),
        "Documents/Taxes/2023/receipts/a/b/c/deep.txt": rng.randbytes(1_234),
        "Documents/東京 旅行/メモ.txt": "東京タワー\n".encode("utf-8"),
        "Documents/README": rng.randbytes(99),
        "Documents/Empty folder file/zero": b"",
        "Pictures/cat.jpg": rng.randbytes(65_536),
        "Pictures/2019.trip/IMG_0001": rng.randbytes(300_000),
        "Pictures/2019.trip/IMG_0002.jpg": rng.randbytes(262_144),  # exactly one chunk
        "Pictures/2019.trip/IMG_0003.jpg": rng.randbytes(262_145),  # one byte past it
        "Music/Ærøskøbing – live.mp3": rng.randbytes(2_000_000),
        "Music/.hidden-settings": rng.randbytes(10),
    }
    for name, data in files.items():
        write(os.path.join(root, name), data)
    # Many small files, spread over a few folders.
    for i in range(small_count):
        folder = ["Pictures/Camera Roll", "Documents/Notes", "Desktop/Inbox"][i % 3]
        size = 1 + (i * 7919) % 8192
        write(os.path.join(root, folder, f"{i // 500:02d}", f"note-{i:05d}.txt"), rng.randbytes(size))
    # The large file, written in pieces.
    big = os.path.join(root, "Videos", "Holiday 2024", "Family video.mp4")
    os.makedirs(os.path.dirname(big), exist_ok=True)
    with open(big, "wb") as f:
        for _ in range(big_mb):
            f.write(rng.randbytes(1 << 20))
        f.write(rng.randbytes(12_345))  # not a whole number of chunks


def flat_profile(root, big_mb, count, min_size, max_size):
    rng = random.Random(20261213)
    for folder in FOLDERS:
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    span = max_size - min_size + 1
    for i in range(count):
        folder = FOLDERS[i % len(FOLDERS)]
        size = min_size + (i * 7919) % span
        write(os.path.join(root, folder, f"set-{i // 500:02d}", f"file-{i:05d}.bin"), rng.randbytes(size))
    if big_mb:
        with open(os.path.join(root, "Videos", "large.bin"), "wb") as f:
            for _ in range(big_mb):
                f.write(rng.randbytes(1 << 20))


def bookmarks(folder, size):
    """A bookmark file of exactly `size` bytes (at least about 150)."""
    doc = {"checksum": "", "roots": {"bookmark_bar": {"children": [
        {"name": "Talvo", "type": "url", "url": "https://www.talvo.co.uk/"}],
        "name": "Bookmarks bar", "type": "folder"}}, "version": 1, "padding": ""}
    doc["padding"] = "x" * max(size - len(json.dumps(doc).encode()), 0)
    write(os.path.join(folder, "Bookmarks"), json.dumps(doc).encode())


def new_collisions(old_root, new_root):
    rng = random.Random(7)
    for name, kind in COLLIDING.items():
        if not os.path.isfile(os.path.join(old_root, name)):
            continue  # a profile of the user's own: no collision fixture for this name
        with open(os.path.join(old_root, name), "rb") as f:
            original = f.read()
        if kind == "different":
            data = rng.randbytes(len(original) + 1000)
        elif kind == "same-size":
            data = rng.randbytes(len(original))
        else:
            data = original
        write(os.path.join(new_root, name), data)
        print(f"{kind}\t{name}")


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("old-profile")
    p.add_argument("dir")
    p.add_argument("--big-mb", type=int, default=120)
    p.add_argument("--small", type=int, default=3000)
    p = sub.add_parser("flat-profile")
    p.add_argument("dir")
    p.add_argument("--big-mb", type=int, required=True)
    p.add_argument("--count", type=int, required=True)
    p.add_argument("--min-size", type=int, required=True)
    p.add_argument("--max-size", type=int, required=True)
    p = sub.add_parser("bookmarks")
    p.add_argument("dir")
    p.add_argument("--size", type=int, required=True)
    p = sub.add_parser("new-collisions")
    p.add_argument("old")
    p.add_argument("new")
    args = parser.parse_args()
    if args.command == "old-profile":
        old_profile(args.dir, args.big_mb, args.small)
    elif args.command == "flat-profile":
        flat_profile(args.dir, args.big_mb, args.count, args.min_size, args.max_size)
    elif args.command == "bookmarks":
        bookmarks(args.dir, args.size)
    else:
        new_collisions(args.old, args.new)


if __name__ == "__main__":
    main()
