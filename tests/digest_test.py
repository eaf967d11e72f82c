#!/usr/bin/env python3
"""The bytes recgen writes, pinned for good: for fixed clock seconds and
counts, the SHA-256 of the whole file must be the digest written here, with
one writing thread and with two, and with the layout this processor
chooses and the portable one (RECGEN_LAYOUT=portable): each case checks all
four, one interpreter start for the lot. Each digest was computed once from an
independent model of the generator and the record layout, so a change to
either, or to how the lanes share the work, fails here even where the
tests' own reference changed with it.

Two ways to the same bytes. recgen itself, its clock fixed with libfaketime
(Debian: faketime), where libfaketime can be preloaded: not into a
sanitizer build, whose start-up it deadlocks, nor into another processor's
binary. And everywhere, pinned_records, which writes the records of a given
second through the same lanes, under the emulator where there is one. The
records go through a pipe into the digest, so no file is stored."""
import datetime
import glob
import hashlib
import os
import signal
import subprocess
import sys
import threading
import unittest

from pycases import cases, expand, list_tests, main

# Usage: digest_test.py RECGEN PINNED_RECORDS FAKE_CLOCK(0|1) [EMULATOR...] -- [unittest arguments]
#        digest_test.py --list FAKE_CLOCK(0|1)   prints the test names, one a line: those
#        of recgen itself only where its clock can be fixed
LISTING = sys.argv[1:2] == ["--list"]
if LISTING:
    BIN, PINNED_RECORDS, FAKE_CLOCK, EMULATOR = "recgen", "pinned_records", sys.argv[2:3] != ["0"], []
elif len(sys.argv) > 1:
    end = sys.argv.index("--")
    BIN, PINNED_RECORDS, FAKE_CLOCK, *EMULATOR = sys.argv[1:end]
    BIN, PINNED_RECORDS = os.path.abspath(BIN), os.path.abspath(PINNED_RECORDS)
    FAKE_CLOCK = FAKE_CLOCK == "1"
    del sys.argv[1:end + 1]
else:
    BIN, PINNED_RECORDS, FAKE_CLOCK, EMULATOR = "recgen", "pinned_records", False, []
FAKETIME = sorted(glob.glob("/usr/lib/*/faketime/libfaketime.so.1"))
WAIT = 60  # seconds one run may take, under an emulator too: four fit in ctest's TIMEOUT

# seed (the clock second), count, SHA-256 of the file: counts on both sides
# of a chunk (24,576 records) and of the decades where lines grow, seeds at
# both ends of 32 bits, and a run of three million records.
PINNED = {
    "Seed0Count1": (0, 1, "aca1fc3d4ab4fe5018e75000570dfb163adc132f127a0753eff7356d4e813baf"),
    "Seed12345Count3": (12345, 3, "5807deb3b11d29e0050fa93a9be3eb2e41d6f1b28a227b87c472d498022cf1a6"),
    "Seed1Count10": (1, 10, "4645dc1b96029e87ee5e6ab70db021b1aa7715af63fb7d4040e530ddd4cf4bc9"),
    "OneWholeChunk": (1000000000, 24576, "470b52182e07333f65769245f95038c16a35301d09a14186aff9330a5fb61c76"),
    "OnePastAChunk": (1000000000, 24577, "aeb3cd55cdb477a0c1ca3fce123eeeee8dbd7e4bff1b3b592252a1271f9208a5"),
    "LargestSeedToSixDigits": (4294967295, 100000, "b6eb454cdf4644a792595d0e9ab775d44d74c536fe7f6ebed8f3449450bca3ed"),
    "TwoChunksAndOne": (1765400000, 49153, "7a248de31c5082fbde37373f33987cb1604b5e399c2ac04b0548e95309936ef6"),
    "ThreeMillion": (12345, 3000000, "d3befc2baf89ff54d22b723005b3c880e9bbb34505ad6fee223e142dd2f03697"),
}
# Writing threads, and the layout ("" for this processor's choice).
WAYS = [(threads, layout) for threads in ("1", "2") for layout in ("", "portable")]


def layoutenv(layout):
    """The environment that leaves recgen its choice of layout (""), or forces one."""
    env = dict(os.environ)
    env.pop("RECGEN_LAYOUT", None)
    if layout:
        env["RECGEN_LAYOUT"] = layout
    return env


def sha256(f, p):
    """The SHA-256 of all that f gives, written by process p, which is
    killed once it has run WAIT seconds: the digest is then of what came."""
    timer = threading.Timer(WAIT, p.kill)
    timer.start()
    try:
        h = hashlib.sha256()
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
        return h.hexdigest()
    finally:
        timer.cancel()


def digest(seed, count, threads, layout):
    """Runs recgen with its clock fixed at second seed; returns the SHA-256
    of the count records it writes into a pipe, and its exit status."""
    when = datetime.datetime.fromtimestamp(seed, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S")
    env = dict(layoutenv(layout), LD_PRELOAD=FAKETIME[-1], FAKETIME=when, TZ="UTC", RECGEN_THREADS=threads,
               # the lanes time their waits with the real monotonic clock
               FAKETIME_DONT_FAKE_MONOTONIC="1")
    r, w = os.pipe()
    p = subprocess.Popen([BIN], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, env=env, pass_fds=(w,))
    os.close(w)
    p.stdin.write(f"/dev/fd/{w}\n{count}\n".encode())
    p.stdin.close()
    with os.fdopen(r, "rb") as f:
        got = sha256(f, p)
    return got, p.wait()


def pinned_digest(seed, count, threads, layout):
    """The same through pinned_records."""
    p = subprocess.Popen(EMULATOR + [PINNED_RECORDS, str(seed), str(count), threads], stdout=subprocess.PIPE,
                         env=layoutenv(layout))
    got = sha256(p.stdout, p)
    p.stdout.close()
    return got, p.wait()


def every_way(case, run, seed, count, want):
    """Checks, as subtests of case, that run(seed, count, threads, layout)
    exits 0 with the digest want in each of the WAYS."""
    for threads, layout in WAYS:
        with case.subTest(threads=threads, layout=layout or "chosen"):
            got, status = run(seed, count, threads, layout)
            case.assertEqual(status, 0, f"killed after {WAIT} s" if status == -signal.SIGKILL else None)
            case.assertEqual(got, want, f"the bytes for seed {seed} and {count} records have changed")


@expand
class Digest(unittest.TestCase):
    """recgen itself, its clock fixed."""

    def setUp(self):
        if not FAKE_CLOCK:
            self.skipTest("libfaketime cannot be preloaded into this build's recgen")
        if not FAKETIME:
            self.skipTest("libfaketime not found (Debian: faketime): the clock cannot be fixed")

    @cases(**PINNED)
    def test_pinned(self, seed, count, want):
        every_way(self, digest, seed, count, want)


@expand
class Lanes(unittest.TestCase):
    """The lanes of this build, given the second."""

    @cases(**PINNED)
    def test_pinned(self, seed, count, want):
        every_way(self, pinned_digest, seed, count, want)


if __name__ == "__main__":
    if LISTING:
        if not FAKE_CLOCK:
            del Digest
        list_tests(sys.modules[__name__])
    else:
        main()
