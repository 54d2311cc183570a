#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of procbox-scene: the fixtures through the real procbox, inputs
made up here (long requests, odd streams), properties over random bytes and
random RIB-like text, and the reports on a procbox that exits, stalls or
breaks the protocol, played by small shell scripts. PROCBOX names the
procbox binary."""

import gzip
import io
import os
import pathlib
import random
import re
import signal
import stat
import subprocess
import sys
import tempfile
import types
import unittest

HERE = pathlib.Path(__file__).resolve().parent
SCENE = HERE / "procbox-scene"
FIXTURES = HERE / "fixtures"
EXAMPLES = HERE.parent / "examples"
# The keywords of the README's example run.
WORDS = "replace 0 surface constant linewidth 0.02 linecolor 1 0 0 cornerwidth 0.1 cornercolor 1 1 0 " \
        "boxalpha 0.25 boxcolor 0 0 1".split()
# A run ends either in this summary with status 0 or in one message with
# status 1.
SUMMARY = re.compile(r"procbox-scene: \d+ requests? boxed, \d+ passed through( \(.*\))?\n")

# procbox-scene as a module, for the runs that need no procbox process.
scene = types.ModuleType("procbox_scene")
exec(compile(SCENE.read_text(), str(SCENE), "exec"), scene.__dict__)


def realprocbox():
    """The procbox that PROCBOX names, made absolute, since the fixtures run
    in their own folder."""
    path = os.environ["PROCBOX"]
    return os.path.abspath(path) if os.sep in path else path


def runscene(*args, procbox=None, rib=None, cwd=None, timeout=60):
    """Runs procbox-scene with the real procbox, or the one given; a RIB
    text given as rib is its standard input."""
    command = [sys.executable, str(SCENE), "--procbox", str(procbox or realprocbox()), *args]
    return subprocess.run(command, input=rib, capture_output=True, cwd=cwd, timeout=timeout)


def cases():
    """(name, input, expected output, expected standard error, procbox's
    words) for each fixture, and for the example scene of the README. A
    fixture NAME.rib, or NAME.rib.gz, has NAME.want and NAME.err beside it,
    and NAME.words when procbox is given keywords."""
    rows = []
    for path in sorted(FIXTURES.glob("*.rib*")):
        name = path.name.split(".")[0]
        words = FIXTURES / f"{name}.words"
        rows.append((name, path, FIXTURES / f"{name}.want", (FIXTURES / f"{name}.err").read_text(),
                     words.read_text().split() if words.exists() else []))
    rows.append(("example scene", EXAMPLES / "scene.rib", EXAMPLES / "scene-boxes.rib",
                 "procbox-scene: 5 requests boxed, 1 passed through"
                 ' (1 with "options" in it, which procbox passes back)\n', WORDS))
    return rows


class Fixtures(unittest.TestCase):
    def test_each_fixture_gives_the_expected_bytes(self):
        for name, path, want, err, words in cases():
            with self.subTest(name):
                result = runscene(path.name, *words, cwd=path.parent)
                self.assertEqual(result.stderr.decode(), err)
                self.assertEqual(result.returncode, 0 if SUMMARY.fullmatch(err) else 1)
                self.assertEqual(result.stdout, want.read_bytes())


def ask(line, number):
    """A stand-in for procbox that echoes each line, as with replace 0, and
    answers with a mark in place of a box."""
    return line + b"\n" + MARK + b"\n"


MARK = b"\0box\0"


def cutboxes(out, data, box):
    """out with each box that the pattern box finds cut out, and with it any
    line end after it that data, the input, does not hold there: the box's
    own, kept where the input goes on without white space."""
    kept, pos, length = [], 0, 0
    for found in box.finditer(out):
        kept.append(out[pos : found.start()])
        length += found.start() - pos
        pos = found.end()
        end = re.match(rb"\r?\n", out[pos : pos + 2])
        if end and not data.startswith(end.group(), length):
            pos = end.end() + pos
    kept.append(out[pos:])
    return b"".join(kept)


def boxinprocess(data, ask=ask, chunk=scene.CHUNK, lineend=b"\n"):
    """procbox-scene's output for data, with ask in procbox's place and the
    text read chunk bytes at a time; the offset of binary RIB or None; and
    the counts of the summary."""
    out = []
    counts = {}
    binary = scene.boxscene(scene.Reader(io.BytesIO(data).read, chunk=chunk), ask, out.append, lineend, counts)
    return b"".join(out), binary, counts


class Streams(unittest.TestCase):
    def test_a_request_longer_than_procbox_reads_passes_through(self):
        # 999,998 bytes on one line and its line feed make the longest line
        # that procbox answers once.
        head = b'Procedural "DelayedReadArchive" ["'
        tail = b'"] [0 1 0 1 0 1]\n'
        for length, boxed in [(999998, True), (999999, False)]:
            with self.subTest(length):
                rib = head + b"a" * (length - len(head) - len(tail) + 1) + tail
                result = runscene("-", "boxalpha", "0", rib=rib)
                self.assertEqual(result.returncode, 0, result.stderr)
                if boxed:
                    self.assertEqual(result.stdout, b'AttributeBegin\nSurface "defaultsurface"\nAttributeEnd\n')
                    self.assertEqual(result.stderr, b"procbox-scene: 1 request boxed, 0 passed through\n")
                else:
                    self.assertEqual(result.stdout, rib)
                    self.assertIn(b"1 over 999,998 bytes on one line", result.stderr)

    def test_the_reader_of_the_output_leaving_stops_the_run_quietly(self):
        rib = b'Procedural "a" [] [0 1 0 1 0 1]\n' * 20000
        command = [sys.executable, str(SCENE), "--procbox", realprocbox(), "-"]
        with tempfile.TemporaryFile() as source:
            source.write(rib)
            source.seek(0)
            scene_run = subprocess.Popen(command, stdin=source, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            scene_run.stdout.read(100)
            scene_run.stdout.close()
            self.assertEqual(scene_run.wait(60), 1)
            self.assertEqual(scene_run.stderr.read(), b"")
            scene_run.stderr.close()

    def test_files_that_cannot_be_read_are_reported(self):
        good = gzip.compress(b'Procedural "a" [] [0 1 0 1 0 1]\n' * 100, mtime=0)
        with tempfile.TemporaryDirectory() as folder:
            cut = pathlib.Path(folder, "cut.rib.gz")
            cut.write_bytes(good[: len(good) // 2])
            for name, path, message in [
                ("missing", pathlib.Path(folder, "none.rib"), "cannot read"),
                ("a directory", pathlib.Path(folder), "cannot read"),
                ("gzip cut short", cut, "cannot read"),
            ]:
                with self.subTest(name):
                    result = runscene(str(path))
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertTrue(result.stderr.decode().startswith(f"procbox-scene: {message} {path}"))
                    self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)

    def test_the_installed_command_runs_and_tells_its_usage(self):
        result = subprocess.run([str(SCENE), "--help"], capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.startswith(b"usage: procbox-scene "))

    def test_quiet_leaves_out_the_summary(self):
        result = runscene("--quiet", "-", rib=b'Procedural "a" [] [0 1 0 1 0 1]\n')
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")
        self.assertTrue(result.stdout.startswith(b"AttributeBegin\n"))


def randomtext(rng):
    """Random RIB-like text: requests, Procedural ones among them, made of
    well-formed and broken tokens, with comments, CR LF, UTF-8, zero and
    0xFF bytes and now and then a byte of binary RIB."""
    def number():
        return rng.choice(["0", "1", "-1", "2.5", "-.5", "1e3", "7", "$x"])

    def string():
        return '"' + rng.choice(["a.rib"] * 8 + ["DelayedReadArchive", "x\\\"y", "a]#b", "line\nfeed", "options",
                                 "for\u00eat", "\xff", "\0", "float[6] bound", "bound", "SimpleBound", "\\\\",
                                 "\\]", "", "c\r\nd"]) + rng.choice(['"'] * 40 + [""])

    def gap():
        return rng.choice([" ", " ", "\n", "\r\n", "\t", "", "  # note\n", "#\u00e9\r\n", "\n\n"])

    def array(values):
        inside = gap().join(rng.choice([number, number, string])() for _ in range(values))
        return "[" + rng.choice(["", " "]) + inside + rng.choice(["]"] * 12 + ["", "]]"])

    def token():
        return rng.choice([number, string, lambda: array(6), lambda: array(rng.randrange(9)),
                           lambda: rng.choice(["]", "[", "\x80", "Sphere"])])()

    parts = []
    for _ in range(rng.randrange(1, 30)):
        kind = rng.randrange(6)
        if kind < 3:
            parts.append(["Procedural", string(), array(rng.randrange(3)), array(6)])
        elif kind == 3:
            parts.append(["Procedural2", string(), string(), string(), array(1), '"float[6] bound"', array(6)])
        else:
            parts.append([rng.choice(["AttributeBegin", "Translate", "WorldEnd", "Option"])])
        if rng.randrange(4) == 0:
            parts[-1].insert(rng.randrange(1, len(parts[-1]) + 1), token())
        parts[-1] = "".join(t + gap() for t in parts[-1])
    text = rng.choice(["", "##RenderMan RIB\r\n", "##RenderMan RIB\n"]) + "".join(parts)
    # Text up to 0xFF stands for its own bytes, so that the high bytes in it
    # stay single bytes; the UTF-8 letters become two bytes each.
    data = text.encode("latin-1", errors="ignore") if rng.randrange(2) else text.encode()
    return data[: rng.randrange(len(data) + 1)] if rng.randrange(5) == 0 else data


def randombytes(rng):
    """Random bytes, some from all 256 values, most from the bytes that
    matter to RIB's tokens."""
    length = rng.randrange(200)
    if rng.randrange(4) == 0:
        return bytes(rng.randrange(256) for _ in range(length))
    return bytes(rng.choice(b'PP"[]#\\ \n\r\t0.-1eoxrocedual\0\xc3\xff') for _ in range(length))


class Properties(unittest.TestCase):
    """Every input ends, and with the boxes cut out the output is the
    input, up to any binary RIB."""

    def setUp(self):
        # A guard against a hang, not a measure of time.
        signal.signal(signal.SIGALRM, lambda *_: self.fail("a run did not end"))

    def tearDown(self):
        signal.alarm(0)

    def check(self, data, rng):
        lineend = rng.choice([b"\n", b"\r\n"])

        def standin(line, number):
            self.assertNotIn(b"\n", line)
            self.assertNotIn(b"\0", line)
            self.assertNotIn(b"\xff", line)
            self.assertTrue(line.startswith((b"Procedural ", b"Procedural2 ")), line)
            # Procbox answers with a box, with nothing, or with the echo.
            return rng.choice([ask(line, number), b"", line + b"\n"])

        chunk = rng.randrange(1, 9)
        signal.alarm(20)
        state = rng.getstate()
        out, binary, counts = boxinprocess(data, standin, chunk, lineend)
        rng.setstate(state)
        # The size of the pieces it reads makes no difference.
        self.assertEqual(boxinprocess(data, standin, scene.CHUNK, lineend), (out, binary, counts))
        signal.alarm(0)
        end = len(data) if binary is None else binary
        if binary is not None:
            self.assertGreaterEqual(data[binary], 0x80)
        self.assertEqual(out.count(MARK), counts.get(scene.BOXED, 0))
        self.assertEqual(cutboxes(out, data[:end], re.compile(re.escape(lineend + MARK))), data[:end])

    def test_random_text(self):
        rng = random.Random(10)
        for _ in range(1500):
            self.check(randomtext(rng), rng)

    def test_random_bytes(self):
        rng = random.Random(11)
        for _ in range(1500):
            self.check(randombytes(rng), rng)

    def test_each_fixture_at_every_small_piece_size(self):
        for name, path, _, _, _ in cases():
            data = path.read_bytes()
            if path.suffix == ".gz":
                data = gzip.decompress(data)
            whole = boxinprocess(data)
            for chunk in range(1, 9):
                with self.subTest(name=name, chunk=chunk):
                    self.assertEqual(boxinprocess(data, chunk=chunk), whole)

    def test_random_text_through_procbox(self):
        # The real procbox, keeping each request: its boxes are the only
        # text that this pattern finds.
        box = re.compile(rb"\r?\nAttributeBegin\r?\nSurface \"defaultsurface\"\r?\nAttributeBegin\r?\n"
                         rb"Opacity 1 1 1\r?\nPointsPolygons [^\n]*\r?\nAttributeEnd\r?\nAttributeEnd")
        rng = random.Random(12)
        for _ in range(40):
            data = randomtext(rng)
            with self.subTest(data=data):
                result = runscene("-", "replace", "0", rib=data)
                self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)
                end = len(data)
                if result.returncode == 1:
                    end = int(re.search(rb"binary RIB at byte offset (\d+),", result.stderr).group(1))
                else:
                    self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(cutboxes(result.stdout, data[:end], box), data[:end])


# A procbox stand-in for each way of failing, and the report it must draw.
# Line 2 of the input holds the first request.
FAILURES = [
    ("missing", None, "cannot start"),
    ("exits at once", "exit 3", "procbox exited with status 3 before it finished its greeting"),
    ("wrong greeting", "echo Hello", "procbox greeted with b'Hello\\n', not b'Procedural\\n'"),
    ("no greeting", "exec sleep 60", "procbox sent no greeting within 0.5 seconds"),
    ("exits mid-reply", "echo Procedural; read line; printf Attr; exit 0",
     "procbox exited with status 0 before it finished its reply to the request on line 2"),
    ("killed", "echo Procedural; read line; kill -9 $$",
     "procbox was killed by signal 9 before it finished its reply to the request on line 2"),
    ("stalls", "echo Procedural; read line; exec sleep 60",
     "procbox sent no reply to the request on line 2 within 0.5 seconds"),
    ("talks past its end byte", "echo Procedural; read line; printf '\\377more'; exec sleep 60",
     "procbox wrote past the end of its reply to the request on line 2"),
    ("fails at the end", "echo Procedural; while read line; do printf '\\377'; done; exit 4",
     "procbox exited with status 4 at the end of its input"),
    ("does not stop", "echo Procedural; while read line; do printf '\\377'; done; exec sleep 60",
     "procbox did not exit within 0.5 seconds after its input ended"),
]


class Failures(unittest.TestCase):
    def test_each_failure_is_reported(self):
        rib = b'# first line\nProcedural "a" [] [0 1 0 1 0 1]\nWorldEnd\n'
        with tempfile.TemporaryDirectory() as folder:
            for name, script, message in FAILURES:
                with self.subTest(name):
                    program = pathlib.Path(folder, name.replace(" ", "-"))
                    if script is not None:
                        program.write_text(f"#!/bin/sh\n{script}\n")
                        program.chmod(stat.S_IRWXU)
                    result = runscene("--timeout", "0.5", "-", procbox=program, rib=rib)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertIn(message, result.stderr.decode())
                    self.assertTrue(result.stderr.decode().startswith("procbox-scene: "))
                    self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)


if __name__ == "__main__":
    unittest.main()
