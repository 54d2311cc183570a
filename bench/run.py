#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""End-to-end benchmarks of procbox beside the floor responder.

Generates request streams, then runs procbox and procbox_floor on each in
turn, several rounds, and prints the median wall time of each, their ratio
and the peak resident memory of each; then measures ping-pong round trips
with procbox_pingpong. With --against, the procbox of another bench build
(a previous commit's) takes its turn in the same rounds, its ratio to this
one taken round by round, and its ping-pong is measured beside this one's. Prints figures and never fails on them.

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

# Every request of the short stream has this prefix and differs only in its
# bound, so each reply's size is a fixed part plus a part per byte of line.
PREFIX = 'Procedural "DelayedReadArchive" ["models/tree%06d.rib"] ['
LONGLINE = 999999

ALLELEMENTS = ["replace", "0",
               "linewidth", "0.01", "linecolor", "1", "0", "0",
               "cornerwidth", "0.05", "corneralpha", "0.5",
               "cornercolor", "0.5", "0.5", "0.5",
               "boxalpha", "0.25", "boxcolor", "0", "0", "1"]


def value(rng):
    """A bound value as a scene file might write it."""
    kind = rng.randrange(4)
    if kind == 0:
        return str(rng.randint(-100, 100))
    if kind == 1:
        return "%.*f" % (rng.randint(1, 4), rng.uniform(-1000, 1000))
    if kind == 2:
        return "%g" % rng.uniform(-50, 50)
    return "%.3e" % rng.uniform(-1e5, 1e5)


def shortstream(path, count):
    rng = random.Random(4)
    with open(path, "w") as f:
        for i in range(count):
            f.write(PREFIX % (i % 1000000) + " ".join(value(rng) for _ in range(6)) + "]\n")


def longstream(path, count):
    # 999,999 bytes with the line feed: one piece each. The argument array
    # makes the length, so procbox searches and splits the whole line.
    head = 'Procedural "DelayedReadArchive" ["'
    tail = '"] [-1 1 -2 2 0 3]\n'
    with open(path, "w") as f:
        for i in range(count):
            f.write(head + chr(ord("a") + i % 26) * (LONGLINE - len(head) - len(tail)) + tail)


def makestream(path, count, write):
    """Writes a stream once; a later run with the same count reuses it."""
    tag = path + ".count"
    if os.path.exists(path) and os.path.exists(tag) and open(tag).read() == str(count):
        return
    write(path, count)
    with open(tag, "w") as f:
        f.write(str(count))


def replysizes(program, words, lines):
    out = subprocess.run([program] + words, input=b"".join(lines), stdout=subprocess.PIPE, check=True).stdout
    replies = out[len(b"Procedural\n"):].split(b"\xff")[:-1]
    return [len(r) for r in replies]


def fitfloor(program, words, stream):
    """base and perbyte that make the floor's replies procbox's size."""
    with open(stream, "rb") as f:
        lines = [f.readline() for _ in range(20)]
    lines = [l for l in lines if l]
    sizes = replysizes(program, words, lines)
    short = min(range(len(lines)), key=lambda i: len(lines[i]))
    long = max(range(len(lines)), key=lambda i: len(lines[i]))
    span = len(lines[long]) - len(lines[short])
    perbyte = (sizes[long] - sizes[short]) // span if span else 0
    base = sizes[short] - perbyte * len(lines[short])
    for line, size in zip(lines, sizes):
        if base + perbyte * len(line) != size:
            sys.exit("procbox's reply sizes on %s are not base + perbyte * length" % stream)
    return [str(base), str(perbyte)]


def bytesout(argv, stream):
    with open(stream, "rb") as f:
        p = subprocess.Popen(argv, stdin=f, stdout=subprocess.PIPE)
        total = 0
        while True:
            chunk = p.stdout.read(1 << 20)
            if not chunk:
                break
            total += len(chunk)
        p.wait()
    return total


def ratio(a, b):
    return a / b if b else float("nan")


def timed(argv, stream, sink):
    """Wall time and processor time (user and system) in seconds and peak
    resident memory in KiB of one run."""
    # GNU time starts the program from a small process of its own: a child
    # of this Python process would count Python's pages in its peak.
    report = stream + ".rss"
    argv = ["/usr/bin/time", "-f", "%M", "-o", report] + argv
    with open(stream, "rb") as f, open(os.devnull, "wb") as null:
        start = time.perf_counter()
        p = subprocess.Popen(argv, stdin=f, stdout=null if sink == "null" else subprocess.PIPE)
        if sink != "null":
            drain = subprocess.Popen(["cat"], stdin=p.stdout, stdout=null)
            p.stdout.close()
        # The processor time from wait4, in microseconds where GNU time
        # prints hundredths of a second; it holds GNU time's own, a
        # fraction of a millisecond.
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        if sink != "null":
            drain.wait()
        elapsed = time.perf_counter() - start
    if p.returncode != 0:
        raise subprocess.CalledProcessError(p.returncode, argv)
    with open(report) as r:
        rss = r.read().split()[-1]
    return elapsed, usage.ru_utime + usage.ru_stime, int(rss)


def batch(name, stream, words, programs, rounds, sink, previous=None):
    procbox, floor = programs
    floorargv = [floor] + fitfloor(procbox, words, stream)
    argvs = {"procbox": [procbox] + words, "floor": floorargv}
    if previous:
        argvs["previous"] = [previous] + words
    counts = {k: bytesout(v, stream) for k, v in argvs.items()}
    for k in argvs:
        if counts[k] != counts["procbox"]:
            sys.exit("%s: procbox wrote %d bytes, %s %d" % (name, counts["procbox"], k, counts[k]))
    times = {k: [] for k in argvs}
    cpu = {k: [] for k in argvs}
    rss = {k: 0 for k in argvs}
    for r in range(rounds):
        order = list(argvs) if r % 2 == 0 else list(reversed(argvs))
        for k in order:
            t, c, m = timed(argvs[k], stream, sink)
            times[k].append(t)
            cpu[k].append(c)
            rss[k] = max(rss[k], m)
    wall = {k: statistics.median(v) for k, v in times.items()}
    processor = {k: statistics.median(v) for k, v in cpu.items()}
    p, f = wall["procbox"], wall["floor"]
    pc, fc = processor["procbox"], processor["floor"]
    size = os.path.getsize(stream)
    print("%-8s wall: procbox %6.3f s  floor %6.3f s  ratio %.3f | processor: %6.3f s  %6.3f s  ratio %.3f | "
          "peak RSS: %5d KiB  %5d KiB  %+.2f MiB | procbox %.2f ns per byte in, %d bytes out"
          % (name, p, f, ratio(p, f), pc, fc, ratio(pc, fc), rss["procbox"], rss["floor"],
             (rss["procbox"] - rss["floor"]) / 1024.0, p / size * 1e9, counts["procbox"]), flush=True)
    if previous:
        # This build to the previous one, round by round: the two ran next
        # to each other, under much the same load.
        b, bc = wall["previous"], processor["previous"]
        paired = statistics.median(ratio(t, u) for t, u in zip(times["procbox"], times["previous"]))
        pairedcpu = statistics.median(ratio(t, u) for t, u in zip(cpu["procbox"], cpu["previous"]))
        print("%-8s wall: previous %6.3f s  ratio to floor %.3f  this build to it %.3f | processor: %6.3f s  "
              "ratio to floor %.3f  this build to it %.3f | peak RSS: %5d KiB"
              % ("", b, ratio(b, f), paired, bc, ratio(bc, fc), pairedcpu, rss["previous"]), flush=True)
    return ratio(p, size)


def pingpong(procbox, label, other, pingpongprogram, requests, runs, rounds):
    """Round trips of procbox beside the responder other (an argv)."""
    argv = [pingpongprogram, requests, str(rounds), "--", procbox, "--"] + other
    medians = [[], []]
    tails = [[], []]
    for _ in range(runs):
        out = subprocess.run(argv, stdout=subprocess.PIPE, check=True, text=True).stdout
        # One line per responder, in the order given: a previous build's
        # procbox has the same program name as this one's.
        for k, line in enumerate(out.splitlines()):
            _, _, median, _, p99 = line.split()
            medians[k].append(float(median))
            tails[k].append(float(p99))
    pm, fm = statistics.median(medians[0]), statistics.median(medians[1])
    pt, ft = statistics.median(tails[0]), statistics.median(tails[1])
    print("ping-pong procbox median %.2f us p99 %.2f us  %s median %.2f us p99 %.2f us  "
          "median ratio %.3f  p99 ratio %.3f" % (pm, pt, label, fm, ft, ratio(pm, fm), ratio(pt, ft)), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"), help="the bench build directory")
    parser.add_argument("--requests", type=int, default=1000000, help="requests in the short stream")
    parser.add_argument("--longlines", type=int, default=100, help="lines of 999,999 bytes in the long stream")
    parser.add_argument("--rounds", type=int, default=7, help="alternating runs of each program per stream")
    parser.add_argument("--trips", type=int, default=20000, help="ping-pong round trips per run")
    parser.add_argument("--sink", choices=["null", "pipe"], default="null",
                        help="where replies go: /dev/null, or a pipe that cat drains")
    parser.add_argument("--quick", action="store_true", help="a smoke run: tiny streams, one round")
    parser.add_argument("--against", help="a previous bench build directory whose procbox runs beside this one")
    args = parser.parse_args()
    if args.quick:
        args.requests, args.longlines, args.rounds, args.trips = 2000, 2, 1, 200

    programs = (os.path.join(args.build, "procbox"), os.path.join(args.build, "bench", "procbox_floor"))
    previous = os.path.join(args.against, "procbox") if args.against else None
    data = os.path.join(args.build, "streams")
    os.makedirs(data, exist_ok=True)
    short = os.path.join(data, "short.rib")
    long = os.path.join(data, "long.rib")
    makestream(short, args.requests, shortstream)
    makestream(long, args.longlines, longstream)

    print("%d requests, %d lines of 999,999 bytes, median of %d alternating runs, replies to %s%s"
          % (args.requests, args.longlines, args.rounds, "/dev/null" if args.sink == "null" else "a pipe",
             ", previous build " + previous if previous else ""))
    shortcost = batch("defaults", short, [], programs, args.rounds, args.sink, previous)
    batch("all on", short, ALLELEMENTS, programs, args.rounds, args.sink, previous)
    longcost = batch("long", long, [], programs, args.rounds, args.sink, previous)
    print("time per input byte, long lines over short requests: %.3f" % ratio(longcost, shortcost))
    procbox, floor = programs
    requests = short + ".pingpong"
    with open(short, "rb") as f, open(requests, "wb") as out:
        for _ in range(1000):
            out.write(f.readline())
    pingpongprogram = os.path.join(args.build, "bench", "procbox_pingpong")
    runs = max(1, args.rounds // 2)
    pingpong(procbox, "floor", [floor] + fitfloor(procbox, [], requests), pingpongprogram, requests, runs,
             args.trips)
    if previous:
        pingpong(procbox, "previous", [previous], pingpongprogram, requests, runs, args.trips)


if __name__ == "__main__":
    main()
