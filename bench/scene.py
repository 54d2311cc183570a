#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""procbox-scene beside the ping-pong host, and on scenes of growing size.

Times procbox-scene on a file of one-line Procedural requests against
procbox_pingpong sending the same number of requests to procbox, the two
runs alternating, and prints the median wall time of each and their ratio.
Then times procbox-scene on scenes of 1, 2 and 4 MB, mixed requests with
procedurals among them, and prints the time per megabyte of each beyond the
time of an empty scene (the start of Python and procbox), which stays level
when the time is linear in the size. Prints figures and never fails on
them.

Build first with: cmake --workflow --preset bench
"""

import argparse
import os
import random
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from run import makestream, shortstream, value  # noqa: E402  (the request stream of run.py)



def scenefile(path, size):
    """A scene of about size bytes: objects of a few requests each, with
    comments, geometry arrays over several lines, and procedurals: one per
    line, broken over lines, with comments between tokens and Procedural2."""
    rng = random.Random(5)
    out = ["##RenderMan RIB\nversion 3.04\nWorldBegin\n"]
    total = len(out[0])
    i = 0
    while total < size:
        bound = " ".join(value(rng) for _ in range(6))
        kind = i % 4
        if kind == 0:
            request = 'Procedural "DelayedReadArchive" ["trees/tree%06d.rib"] [%s]\n' % (i, bound)
        elif kind == 1:
            request = 'Procedural "DynamicLoad" ["grass.so"  # the plugin\n      "density %d"]\n    [%s]\n' % (i, bound)
        elif kind == 2:
            request = ('Procedural2 "DelayedReadArchive2" "SimpleBound" "string filename" ["rocks%06d.rib"]\n'
                       '    "float[6] bound" [%s]\n' % (i, bound))
        else:
            points = "\n      ".join(" ".join(value(rng) for _ in range(12)) for _ in range(4))
            request = 'Patch "bilinear" "P" [%s]\n' % points
        text = ('AttributeBegin  # object %d\n  Translate %s %s %s\n  Surface "plastic" "Kd" [0.5]\n  %s'
                'AttributeEnd\n' % (i, value(rng), value(rng), value(rng), request))
        out.append(text)
        total += len(text)
        i += 1
    out.append("WorldEnd\n")
    with open(path, "w") as f:
        f.write("".join(out))


def wall(argv, stdin):
    with open(stdin, "rb") as f, open(os.devnull, "wb") as null:
        start = time.perf_counter()
        subprocess.run(argv, stdin=f, stdout=null, check=True)
        return time.perf_counter() - start


def median(argv, rounds):
    return statistics.median(wall(argv, os.devnull) for _ in range(rounds))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"), help="the bench build directory")
    parser.add_argument("--requests", type=int, default=100000, help="one-line requests in the request file")
    parser.add_argument("--rounds", type=int, default=5, help="alternating runs of each program")
    parser.add_argument("--quick", action="store_true", help="a smoke run: few requests, small scenes, one round")
    args = parser.parse_args()
    sizes = [1 << 20, 2 << 20, 4 << 20]
    if args.quick:
        args.requests, args.rounds, sizes = 2000, 1, [1 << 16, 2 << 16]

    procbox = os.path.join(args.build, "procbox")
    pingpong = os.path.join(args.build, "bench", "procbox_pingpong")
    data = os.path.join(args.build, "streams")
    os.makedirs(data, exist_ok=True)
    requests = os.path.join(data, "scene-requests.rib")
    makestream(requests, args.requests, shortstream)

    # procbox_pingpong sends each request to two procbox processes in turn,
    # after warm-up rounds of a tenth of its rounds (at most 1,000): half
    # the requests as rounds in all make the same number of requests.
    half = args.requests // 2
    rounds = next(r for r in range(half, 0, -1) if r + min(r // 10 + 1, 1000) <= half)
    warmup = min(rounds // 10 + 1, 1000)
    command = [os.path.join(args.build, "procbox-scene"), "--procbox", procbox]
    argvs = {
        "procbox-scene": command + ["--quiet", requests],
        "ping-pong": [pingpong, requests, str(rounds), "--", procbox, "--", procbox],
    }
    times = {name: [] for name in argvs}
    for r in range(args.rounds):
        for name in (list(argvs) if r % 2 == 0 else list(reversed(argvs))):
            times[name].append(wall(argvs[name], os.devnull))
    scene, host = statistics.median(times["procbox-scene"]), statistics.median(times["ping-pong"])
    print("%d one-line requests, median of %d alternating runs: procbox-scene %.2f s, ping-pong host %.2f s, "
          "ratio %.2f" % (2 * (warmup + rounds), args.rounds, scene, host, scene / host), flush=True)

    start = median(command + ["--quiet", os.devnull], args.rounds)
    print("empty scene: procbox-scene %.3f s" % start, flush=True)
    for size in sizes:
        path = os.path.join(data, "scene-%d.rib" % size)
        scenefile(path, size)
        summary = subprocess.run(command + [path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                 check=True).stderr.strip()
        t = median(command + ["--quiet", path], args.rounds)
        mb = os.path.getsize(path) / 1e6
        print("scene of %.2f MB: procbox-scene %.2f s, %.3f s per MB beyond the empty scene (%s)"
              % (mb, t, (t - start) / mb, summary.split(": ", 1)[1]), flush=True)


if __name__ == "__main__":
    main()
