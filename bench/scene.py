#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""procbox-scene beside the programs it is measured against.

Times, in alternating runs, procbox-scene on 100,000 one-line requests
against procbox answering the same lines through a pipe that cat drains;
on a scene of about 100 MB that is mostly geometry, with 1,000 procedurals
among it, against cat; and on the same scene gzip-compressed against
gzip -dc; and on that scene in binary RIB against its ASCII twin. Prints
the median wall time of each and their ratio. Then prints
procbox-scene's peak resident memory on those three and on inputs made to
need much: a 200 MB comment after a Procedural, a 200 MB string outside a
request and inside one, and a gzip file of 1 GB of zero bytes. Prints
figures and never fails on them.

Build first with: cmake --workflow --preset bench
"""

import argparse
import gzip
import os
import random
import statistics
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from run import makestream, shortstream, value  # noqa: E402  (the request stream of run.py)

ROOT = os.path.dirname(HERE)


def encodedstring(text):
    data = text.encode()
    if len(data) < 16:
        return bytes([0x90 + len(data)]) + data
    return bytes([0xA0, len(data)]) + data


def encodedfloats(values):
    count = len(values)
    head = bytes([0xC8, count]) if count < 256 else bytes([0xC9, count >> 8, count & 0xFF])
    return head + struct.pack(">%df" % count, *values)


def geometry(path, size, procedurals):
    """A scene of about size bytes: objects with large point arrays, and
    procedurals spread evenly among them; and, in path.bin, its twin in
    binary RIB: the same requests with their strings and arrays encoded.
    Each array is a stretch of a pool of numbers larger than gzip's window,
    so that the scene packs about as well as real geometry does."""
    rng = random.Random(5)
    pool = [value(rng) for _ in range(200000)]
    floats = [float(v) for v in pool]
    every = max(1, size // procedurals)
    with open(path, "w") as f, open(path + ".bin", "wb") as b:
        f.write("##RenderMan RIB\nversion 3.04\nWorldBegin\n")
        b.write(b"##RenderMan RIB\nversion 3.04\n" + bytes([0xCC, 1]) + encodedstring("Procedural") + b"WorldBegin\n")
        written, next_procedural, i = 0, 0, 0
        while written < size:
            if written >= next_procedural:
                bound = [value(rng) for _ in range(6)]
                name = "trees/tree%06d.rib" % i
                text = ('AttributeBegin\n  Procedural "DelayedReadArchive" ["%s"] [%s]\n'
                        'AttributeEnd\n' % (name, " ".join(bound)))
                b.write(b"AttributeBegin\n  " + bytes([0xA6, 1]) + encodedstring("DelayedReadArchive") + b"[" +
                        encodedstring(name) + b"]" + encodedfloats([float(v) for v in bound]) + b"\nAttributeEnd\n")
                next_procedural += every
                i += 1
            else:
                start = rng.randrange(len(pool) - 3000)
                text = 'AttributeBegin\n  Patch "bilinear" "P" [%s]\nAttributeEnd\n' % " ".join(pool[start:start + 3000])
                b.write(b"AttributeBegin\n  Patch" + encodedstring("bilinear") + encodedstring("P") +
                        encodedfloats(floats[start:start + 3000]) + b"\nAttributeEnd\n")
            f.write(text)
            written += len(text)
        f.write("WorldEnd\n")
        b.write(b"WorldEnd\n")


def bigtoken(path, size, kind):
    """A scene around one token of size bytes: a comment after a
    Procedural, or a string outside a request or inside one."""
    request = 'Procedural "DelayedReadArchive" ["a.rib"] [0 1 0 1 0 1]\n'
    with open(path, "w") as f:
        if kind == "comment":
            f.write(request + "# ")
        elif kind == "string":
            f.write('Attribute "user" "string notes" ["')
        else:
            f.write('Procedural "DynamicLoad" ["plugin.so" "')
        block = "x" * (1 << 20)
        for _ in range(size >> 20):
            f.write(block)
        f.write("\n" if kind == "comment" else '"]' if kind == "string" else '"] [0 1 0 1 0 1]')
        f.write("\n" + request)


def zeros(path, size):
    with gzip.open(path, "wb", compresslevel=1) as f:
        block = bytes(1 << 20)
        for _ in range(size >> 20):
            f.write(block)


def once(path, maker, *args):
    """Makes a file, and whatever maker writes beside it, once; a later run
    with the same maker and arguments reuses them."""
    tag = path + ".made"
    made = repr((maker.__name__,) + args)
    if os.path.exists(path) and os.path.exists(tag) and open(tag).read() == made:
        return path
    maker(path, *args)
    with open(tag, "w") as f:
        f.write(made)
    return path


def wall(argv):
    with open(os.devnull, "rb") as empty, open(os.devnull, "wb") as null:
        start = time.perf_counter()
        subprocess.run(argv, stdin=empty, stdout=null, check=True)
        return time.perf_counter() - start


def peak(argv, build):
    """Peak resident memory in KiB of one run, from GNU time: a child of this
    Python process would count Python's pages in its peak."""
    report = os.path.join(build, "streams", "scene.rss")
    with open(os.devnull, "wb") as null:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + argv, stdout=null, check=True)
    with open(report) as r:
        return int(r.read().split()[-1])


def side(name, ours, theirs, theirname, rounds, ourname="procbox-scene"):
    times = {"ours": [], "theirs": []}
    for r in range(rounds):
        for k in (["ours", "theirs"] if r % 2 == 0 else ["theirs", "ours"]):
            times[k].append(wall(ours if k == "ours" else theirs))
    a, b = statistics.median(times["ours"]), statistics.median(times["theirs"])
    print("%-34s %-13s %7.3f s  %-18s %7.3f s  ratio %.2f" % (name, ourname, a, theirname, b, a / b), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"), help="the bench build directory")
    parser.add_argument("--rounds", type=int, default=5, help="alternating runs of each program")
    parser.add_argument("--quick", action="store_true", help="a smoke run: small inputs, one round")
    args = parser.parse_args()
    requests, scene, procedurals, big, zero = 100000, 100 << 20, 1000, 200 << 20, 1 << 30
    if args.quick:
        requests, scene, procedurals, big, zero, args.rounds = 2000, 2 << 20, 20, 2 << 20, 16 << 20, 1

    procbox = os.path.join(args.build, "procbox")
    boxscene = [os.path.join(args.build, "procbox-scene"), "--procbox", procbox, "--quiet"]
    data = os.path.join(args.build, "streams")
    os.makedirs(data, exist_ok=True)
    lines = os.path.join(data, "scene-requests.rib")
    makestream(lines, requests, shortstream)
    rib = once(os.path.join(data, "scene-geometry.rib"), geometry, scene, procedurals)
    packed = rib + ".gz"
    if not os.path.exists(packed) or os.path.getmtime(packed) < os.path.getmtime(rib):
        subprocess.run("gzip -6 -c '%s' > '%s'" % (rib, packed), shell=True, check=True)

    print("median of %d alternating runs, output to /dev/null" % args.rounds, flush=True)
    side("%d one-line requests" % requests, boxscene + [lines],
         ["sh", "-c", "'%s' < '%s' | cat > /dev/null" % (procbox, lines)], "procbox | cat", args.rounds)
    side("scene of %d MB, %d procedurals" % (os.path.getsize(rib) // 1000000, procedurals), boxscene + [rib],
         ["cat", rib], "cat", args.rounds)
    side("the same, gzip-compressed", boxscene + [packed], ["gzip", "-dc", packed], "gzip -dc", args.rounds)
    twin = rib + ".bin"
    side("its twin in binary RIB, %d MB" % (os.path.getsize(twin) // 1000000), boxscene + [twin], boxscene + [rib],
         "ASCII twin", args.rounds, "binary")

    inputs = [
        ("one-line requests", lines),
        ("mostly geometry", rib),
        ("mostly geometry, gzip", packed),
        ("mostly geometry, binary", twin),
        ("a comment after a Procedural", once(os.path.join(data, "scene-comment.rib"), bigtoken, big, "comment")),
        ("a string outside a request", once(os.path.join(data, "scene-string.rib"), bigtoken, big, "string")),
        ("a string inside a Procedural", once(os.path.join(data, "scene-argument.rib"), bigtoken, big, "argument")),
        ("gzip of zero bytes", once(os.path.join(data, "scene-zeros.rib.gz"), zeros, zero)),
    ]
    for name, path in inputs:
        size = os.path.getsize(path) if not path.endswith(".gz") else None
        what = "%d MB" % (size // 1000000) if size is not None else "%d MB packed" % (os.path.getsize(path) // 1000000)
        print("peak resident memory, %-30s %-14s %6.2f MiB" % (name, what, peak(boxscene + [path], args.build) / 1024),
              flush=True)


if __name__ == "__main__":
    main()
