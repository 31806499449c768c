#!/usr/bin/env python3
"""Builds the benchmark trees once (a marker file records that a tree is complete).

map/   about 200,000 small files in 20 x 50 folders, two levels deeper in part
dups/  unique 2 MiB files, groups of three true copies, and pairs of equal size that differ
       in one byte outside the sampled regions (not copies)
"""
import os
import random
import sys

root = sys.argv[1]
rng = random.Random(7)


def done(path):
    return os.path.exists(os.path.join(path, ".complete"))


def mark(path):
    open(os.path.join(path, ".complete"), "w").close()


def make_map(path):
    if done(path):
        return
    for top in range(20):
        for mid in range(50):
            folder = os.path.join(path, f"top{top:02}", f"mid{mid:02}")
            if mid % 5 == 0:
                folder = os.path.join(folder, "deeper", "still")
            os.makedirs(folder, exist_ok=True)
            for n in range(200):
                with open(os.path.join(folder, f"f{n:03}.dat"), "wb") as out:
                    out.write(b"m" * rng.randrange(0, 2048))
    mark(path)


def make_dups(path):
    if done(path):
        return
    size = 2 * 1024 * 1024
    for n in range(300):
        folder = os.path.join(path, "unique", f"u{n % 10}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"unique{n:03}.bin"), "wb") as out:
            out.write(os.urandom(size))
    for g in range(100):
        content = os.urandom(size)
        for copy in range(3):
            folder = os.path.join(path, "copies", f"c{copy}", f"g{g % 10}")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, f"group{g:03}.bin"), "wb") as out:
                out.write(content)
    for p in range(100):
        content = bytearray(os.urandom(size))
        folder = os.path.join(path, "near", f"n{p % 10}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"pair{p:03}-a.bin"), "wb") as out:
            out.write(content)
        content[200000] ^= 0x5A
        with open(os.path.join(folder, f"pair{p:03}-b.bin"), "wb") as out:
            out.write(content)
    mark(path)


make_map(os.path.join(root, "map"))
make_dups(os.path.join(root, "dups"))
