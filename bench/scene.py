#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""procbox-scene beside the programs it is measured against.

Times, in alternating runs, procbox-scene on 100,000 one-line requests
against procbox answering the same lines through a pipe that cat drains;
on a scene of about 100 MB that is mostly geometry, with 1,000 procedurals
among it, against cat; and on the same scene gzip-compressed against
gzip -dc; and on that scene in binary RIB against its ASCII twin; with
--against, a previous build beside each. Then the report and the preview
against the plain run on the requests and on the geometry scene; --check
measuring a 100 MB ASCII archive of points, and a scene that names it
10,000 times against one that names it once; measuring a 146 MB archive
of 400 PointsPolygons of 2,500 quads against the parse floor (every
number read as a float); --fix of the geometry scene against --check of
it; and a show of 200 frames naming 50 archives (links to that archive;
25 shots of 8 frames, each frame naming its shot's 2), checked as a farm
checks it, one process per frame, 2 at a time, with a shared cache
(--cache) and without, against one process that measures each archive
once and reads each frame. Prints the median wall time
of each and their ratio. Then prints procbox-scene's peak resident memory,
and how much of it was its own rather than shared code, on those and on
inputs made to need much: a 200 MB comment after a Procedural, a 200 MB
string outside a request and inside one, a gzip file of 1 GB of zero
bytes, bound values of 300,001 digits before a 20 MB comment, every string
id of binary RIB defined, and a procbox that answers slowly. Prints
figures and never fails on them.

Build first with: cmake --workflow --preset bench
"""

import argparse
import gzip
import os
import random
import shutil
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
    # A report or a picture goes to a new file, as on a first run: writing
    # over the last run's would time the file system's care for a file cut
    # short and written again (ext4 writes it out when it is closed).
    for k, word in enumerate(argv[:-1]):
        if word in ("--report", "--preview") and os.path.exists(argv[k + 1]):
            os.remove(argv[k + 1])
    with open(os.devnull, "rb") as empty, open(os.devnull, "wb") as null:
        start = time.perf_counter()
        status = subprocess.run(argv, stdin=empty, stdout=null, stderr=null).returncode
        seconds = time.perf_counter() - start
    # 3: --check or --fix found a bound that loses geometry, as they may.
    if status not in (0, 3):
        raise subprocess.CalledProcessError(status, argv)
    return seconds


def peak(argv):
    """procbox-scene's own peak resident memory in KiB, read from /proc as
    it runs: the rusage that GNU time reports would count procbox's too,
    which holds a megabyte-long line several times over. With it, the most
    of that memory that was its own (RssAnon): the rest is pages of code
    and libraries, shared with every other program that maps them."""
    with open(os.devnull, "rb") as empty, open(os.devnull, "wb") as null:
        child = subprocess.Popen(argv, stdin=empty, stdout=null, stderr=null)
        status, most, anonymous = "/proc/%d/status" % child.pid, 0, 0
        while child.poll() is None:
            try:
                with open(status) as f:
                    for line in f:
                        if line.startswith("VmHWM:"):
                            most = max(most, int(line.split()[1]))
                        elif line.startswith("RssAnon:"):
                            anonymous = max(anonymous, int(line.split()[1]))
            except (OSError, ValueError):
                pass
            time.sleep(0.001)
        if child.returncode not in (0, 3):
            raise subprocess.CalledProcessError(child.returncode, argv)
        return most, anonymous


def peaks(argv, runs=3):
    """The median of each of peak's figures over a few runs, as text: the
    reading at a millisecond's interval makes each run's a little apart."""
    figures = [peak(argv) for _ in range(runs)]
    return "%5.2f MiB (%4.2f own)" % (statistics.median(f[0] for f in figures) / 1024,
                                     statistics.median(f[1] for f in figures) / 1024)


def side(name, runs, rounds):
    """Times each (label, argv) of runs in alternating order and prints the
    median of each; the ratio is the first's to the last's."""
    times = [[] for _ in runs]
    for r in range(rounds):
        order = list(range(len(runs))) if r % 2 == 0 else list(reversed(range(len(runs))))
        for k in order:
            times[k].append(wall(runs[k][1]))
    medians = [statistics.median(t) for t in times]
    cells = "  ".join("%-18s %7.3f s" % (label, m) for (label, _), m in zip(runs, medians))
    print("%-34s %s  ratio %.2f" % (name, cells, medians[0] / medians[-1]), flush=True)


def points(path, size):
    """An archive of about size bytes of ASCII point data: Points requests of
    1,000 points each, from a pool of numbers."""
    rng = random.Random(7)
    pool = ["%.6f" % rng.uniform(-100, 100) for _ in range(100000)]
    with open(path, "w") as f:
        written = 0
        while written < size:
            start = rng.randrange(len(pool) - 3000)
            text = 'Points "P" [%s] "constantwidth" [0.1]\n' % " ".join(pool[start:start + 3000])
            f.write(text)
            written += len(text)


def meshes(path, count, quads):
    """An archive of count PointsPolygons of quads each, as an exporter
    writes a mesh: its vertex counts, its indices, and each quad's own four
    positions, from a pool of numbers."""
    rng = random.Random(11)
    pool = ["%.6f" % rng.uniform(-100, 100) for _ in range(100000)]
    indices = " ".join(str(k) for k in range(4 * quads))
    counts = " ".join(["4"] * quads)
    with open(path, "w") as f:
        for _ in range(count):
            start = rng.randrange(len(pool) - 12 * quads)
            f.write('PointsPolygons [%s]\n  [%s]\n  "P" [%s]\n' % (counts, indices,
                                                                  " ".join(pool[start:start + 12 * quads])))


def naming(path, archive, times):
    """A scene whose procedurals name one archive, times over."""
    with open(path, "w") as f:
        f.write("WorldBegin\n")
        for _ in range(times):
            f.write('Procedural "DelayedReadArchive" ["%s"] [-200 200 -200 200 -200 200]\n' % archive)
        f.write("WorldEnd\n")


def crafted(path, kind):
    """Inputs made to take much memory: four requests whose bound values
    have 300,001 digits, then a 20 MB comment; or every string id of binary
    RIB defined, three bounds of about a megabyte, and a 4 MiB request that
    holds 1,000 KiB of definitions."""
    with open(path, "wb") as f:
        if kind == "digits":
            for _ in range(4):
                f.write(b'Procedural "a" [] [' + b"1" * 300001 + b" 0 0 0 0 0]\n")
            f.write(b"# " + b"c" * (20 << 20) + b"\n")
            return
        f.write(bytes([0xCC, 1]) + encodedstring("Procedural"))
        for i in range(65536):
            head = bytes([0xCD, i]) if i < 256 else bytes([0xCE, i >> 8, i & 0xFF])
            f.write(head + encodedstring("string number %d" % i))
        for _ in range(3):
            f.write(b'Procedural "a" [] [' + b" ".join([b"1" * 330000, b"2" * 330000, b"3" * 330000]) + b" 0 0 0]\n")
        body = b"".join(bytes([0xCE, i >> 8, i & 0xFF, 0xA1, 0x03, 0xE8]) + b"d" * 1000 for i in range(1000))
        f.write(bytes([0xA6, 1]) + b' "a" ["' + b"x" * (3 << 20) + b'" ' + body + b"] [0 1 0 1 0 1]\n")


def showframes(folder, archive, frames, archives, perframe):
    """A show: archives hard links to one archive, so that they take no
    room, each a file of its own to procbox-scene; and frames in shots, as
    many shots as the archives allow, each frame of a shot naming the
    shot's perframe archives, as a shot's frames name the same set."""
    os.makedirs(os.path.join(folder, "archives"), exist_ok=True)
    for k in range(archives):
        link = os.path.join(folder, "archives", "a%02d.rib" % k)
        if os.path.lexists(link):
            os.remove(link)
        os.link(archive, link)
    shots = archives // perframe
    for f in range(frames):
        shot = f * shots // frames
        with open(os.path.join(folder, "frame.%04d.rib" % f), "w") as out:
            out.write('FrameBegin %d\nWorldBegin\n' % f)
            for k in range(perframe):
                out.write('Procedural "DelayedReadArchive" ["archives/a%02d.rib"] [-200 200 -200 200 -200 200]\n' %
                          (shot * perframe + k))
            out.write("WorldEnd\nFrameEnd\n")


def show(build, data, archive, rounds, frames=200, archives=50, perframe=2):
    """Times the show: per-frame processes, 2 at a time as xargs -P 2 runs
    them, with a cache that starts empty and without one; and the single
    process that measures each archive once and reads each frame."""
    folder = os.path.join(data, "show")
    showframes(folder, archive, frames, archives, perframe)
    cache = os.path.join(data, "show-cache")
    scene = os.path.join(build, "procbox-scene")
    names = ["frame.%04d.rib" % f for f in range(frames)]

    def farm(cached):
        if cached:
            shutil.rmtree(cache, ignore_errors=True)
            os.makedirs(cache)
        words = [scene, "--check", "--quiet"] + (["--cache", cache] if cached else [])
        start = time.perf_counter()
        # xargs -P 2 -n 1: each frame a job; exit status 3 (a verdict) is no failure here.
        subprocess.run(["xargs", "-P", "2", "-n", "1"] + words, input="\n".join(names).encode(), cwd=folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return time.perf_counter() - start

    def single():
        start = time.perf_counter()
        subprocess.run([scene, "--check", "--quiet"] + names, cwd=folder, stdout=subprocess.DEVNULL)
        return time.perf_counter() - start

    times = {"cache": [], "none": [], "once": []}
    for _ in range(rounds):
        times["once"].append(single())
        times["cache"].append(farm(True))
        times["none"].append(farm(False))
    once_, cached, plain = (statistics.median(times[k]) for k in ("once", "cache", "none"))
    entries = [os.path.join(cache, name) for name in os.listdir(cache)]
    print("show of %d frames in %d shots naming %d archives of %d MB, %d to a frame, 2 jobs at a time:" %
          (frames, archives // perframe, archives, os.path.getsize(archive) // 1000000, perframe), flush=True)
    print("  one process, each archive measured once %7.3f s" % once_)
    print("  a job per frame, shared cache           %7.3f s  ratio to one process %.2f" % (cached, cached / once_))
    print("  a job per frame, no cache               %7.3f s  ratio to one process %.2f" % (plain, plain / once_))
    print("  the cache: %d entries, %d bytes" % (len(entries), sum(os.path.getsize(e) for e in entries)), flush=True)


def slowprocbox(path):
    """A procbox that takes a couple of milliseconds over each reply."""
    with open(path, "w") as f:
        f.write("#!/usr/bin/env python3\nimport sys, time\nout = sys.stdout.buffer\n"
                "out.write(b'Procedural\\n'); out.flush()\nfor line in sys.stdin.buffer:\n"
                "    time.sleep(0.002)\n    out.write(b'AttributeBegin\\nAttributeEnd\\n\\xff'); out.flush()\n")
    os.chmod(path, 0o755)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"), help="the bench build directory")
    parser.add_argument("--rounds", type=int, default=5, help="alternating runs of each program")
    parser.add_argument("--quick", action="store_true", help="a smoke run: small inputs, one round")
    parser.add_argument("--against", help="a previous bench build directory to measure side by side")
    parser.add_argument("--show", action="store_true", help="the show of per-frame jobs alone")
    args = parser.parse_args()
    requests, scene, procedurals, big, zero = 100000, 100 << 20, 1000, 200 << 20, 1 << 30
    archivesize, namings, meshcount = 100 << 20, 10000, 400
    if args.quick:
        requests, scene, procedurals, big, zero, args.rounds = 2000, 2 << 20, 20, 2 << 20, 16 << 20, 1
        archivesize, namings, meshcount = 2 << 20, 100, 6

    data = os.path.join(args.build, "streams")
    os.makedirs(data, exist_ok=True)
    archive = once(os.path.join(data, "check-points.rib"), points, archivesize)
    if args.show:
        show(args.build, data, archive, args.rounds)
        return

    procbox = os.path.join(args.build, "procbox")
    boxscene = [os.path.join(args.build, "procbox-scene"), "--procbox", procbox, "--quiet"]
    before = None
    if args.against:
        before = [os.path.join(args.against, "procbox-scene"), "--procbox", procbox, "--quiet"]
    lines = os.path.join(data, "scene-requests.rib")
    makestream(lines, requests, shortstream)
    rib = once(os.path.join(data, "scene-geometry.rib"), geometry, scene, procedurals)
    packed = rib + ".gz"
    if not os.path.exists(packed) or os.path.getmtime(packed) < os.path.getmtime(rib):
        subprocess.run("gzip -6 -c '%s' > '%s'" % (rib, packed), shell=True, check=True)
    twin = rib + ".bin"

    def runs(path, label, reference):
        """procbox-scene on path, the build it is measured against, and the
        reference program."""
        mine = [("procbox-scene", boxscene + [path])]
        if before:
            mine.append(("previous build", before + [path]))
        return mine + [(label, reference)]

    print("median of %d alternating runs, output to /dev/null" % args.rounds, flush=True)
    side("%d one-line requests" % requests,
         runs(lines, "procbox | cat", ["sh", "-c", "'%s' < '%s' | cat > /dev/null" % (procbox, lines)]), args.rounds)
    side("scene of %d MB, %d procedurals" % (os.path.getsize(rib) // 1000000, procedurals),
         runs(rib, "cat", ["cat", rib]), args.rounds)
    side("the same, gzip-compressed", runs(packed, "gzip -dc", ["gzip", "-dc", packed]), args.rounds)
    side("its twin in binary RIB, %d MB" % (os.path.getsize(twin) // 1000000),
         runs(twin, "ASCII twin", boxscene + [rib]), args.rounds)

    # Following the scene for --report and --preview, against the plain run.
    report, preview = os.path.join(data, "report.json"), os.path.join(data, "preview.svg")
    following = ["--report", report, "--preview", preview]
    for name, path in [("%d one-line requests" % requests, lines), ("the geometry scene", rib)]:
        side("%s, --report --preview" % name,
             [("following", boxscene + following + [path]), ("plain", boxscene + [path])], args.rounds)

    # Measuring archives for --check.
    once(os.path.join(data, "check-once.rib"), naming, "check-points.rib", 1)
    once(os.path.join(data, "check-many.rib"), naming, "check-points.rib", namings)
    check = [os.path.join(args.build, "procbox-scene"), "--check", "--quiet"]
    seconds = statistics.median(wall(check + [os.path.join(data, "check-once.rib")]) for _ in range(args.rounds))
    print("--check of a %d MB archive of points      %7.3f s  %6.0f MB/s  peak %s" %
          (os.path.getsize(archive) // 1000000, seconds, os.path.getsize(archive) / 1e6 / seconds,
           peaks(check + [os.path.join(data, "check-once.rib")])), flush=True)
    # Measuring an exporter's meshes, against what reading each number as a
    # float costs at least.
    mesh = once(os.path.join(data, "check-meshes.rib"), meshes, meshcount, 2500)
    once(os.path.join(data, "check-meshes-once.rib"), naming, "check-meshes.rib", 1)
    measuremeshes = check + [os.path.join(data, "check-meshes-once.rib")]
    side("--check of %d MB of PointsPolygons" % (os.path.getsize(mesh) // 1000000),
         [("--check", measuremeshes), ("parse floor", [os.path.join(args.build, "bench", "procbox_parsefloor"), mesh])],
         args.rounds)
    print("  --check of them: peak %s" % peaks(measuremeshes), flush=True)
    # --fix writes the whole scene as it reads it; --check only reads it.
    fix = [os.path.join(args.build, "procbox-scene"), "--fix", "--quiet"]
    side("--fix of the %d MB scene" % (os.path.getsize(rib) // 1000000),
         [("--fix", fix + [rib]), ("--check", check + [rib])], args.rounds)
    print("  --fix of it: peak %s" % peaks(fix + [rib]), flush=True)
    side("--check, the archive named %d times" % namings,
         [("%d times" % namings, check + [os.path.join(data, "check-many.rib")]),
          ("once", check + [os.path.join(data, "check-once.rib")])], args.rounds)
    show(args.build, data, archive, 1)

    slow = os.path.join(data, "slowprocbox.py")
    slowprocbox(slow)
    ordinary = once(os.path.join(data, "scene-ordinary.rib"), geometry, scene // 10, procedurals)
    inputs = [
        ("one-line requests", lines, None),
        ("one-line requests, --report --preview", lines, following),
        ("the geometry scene, --report --preview", rib, following),
        ("mostly geometry", rib, None),
        ("mostly geometry, gzip", packed, None),
        ("mostly geometry, binary", twin, None),
        ("a comment after a Procedural", once(os.path.join(data, "scene-comment.rib"), bigtoken, big, "comment"), None),
        ("a string outside a request", once(os.path.join(data, "scene-string.rib"), bigtoken, big, "string"), None),
        ("a string inside a Procedural", once(os.path.join(data, "scene-argument.rib"), bigtoken, big, "argument"),
         None),
        ("gzip of zero bytes", once(os.path.join(data, "scene-zeros.rib.gz"), zeros, zero), None),
        ("long bound values, a long comment", once(os.path.join(data, "scene-digits.rib"), crafted, "digits"), None),
        ("every string id, long bounds", once(os.path.join(data, "scene-strings.rib"), crafted, "strings"), None),
        ("geometry, procbox slow", ordinary, slow),
    ]
    for name, path, responder in inputs:
        size = os.path.getsize(path) if not path.endswith(".gz") else None
        what = "%d MB" % (size // 1000000) if size is not None else "%d MB packed" % (os.path.getsize(path) // 1000000)
        figures = []
        for command in [boxscene] + ([before] if before and not isinstance(responder, list) else []):
            argv = command + (responder if isinstance(responder, list) else []) + [path]
            if isinstance(responder, str):
                argv[argv.index("--procbox") + 1] = responder
            figures.append(peaks(argv))
        print("peak resident memory, %-34s %-14s %s" % (name, what, "   ".join(figures)), flush=True)


if __name__ == "__main__":
    main()
