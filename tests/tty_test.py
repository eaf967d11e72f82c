#!/usr/bin/env python3
"""recgen at a terminal: drives the real binary through a pseudo-terminal and
replays everything it shows through a terminal emulator (pyte), so the tests
check the screen a person would see, not only the bytes."""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import pexpect
import pyte

from recfile import filesize

# Usage: tty_test.py RECGEN_BINARY WITH_READLINE(0|1) [unittest arguments]
BIN = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "recgen"
READLINE = sys.argv.pop(1) == "1" if len(sys.argv) > 1 else True
needs_readline = unittest.skipUnless(READLINE, "built without line editing")
NAME_PROMPT = "Enter output file name: "
COUNT_PROMPT = "Enter number of records (1000): "
PROGRESS = re.compile(r"\d+/\d+ records")
SLOW = 600  # seconds a run may take in a sanitizer build


def long_count(secs=3.0):
    """A count that keeps this build of recgen busy for about secs seconds
    writing to /dev/null, long enough for several redraws of the progress
    line whether the build is optimised or instrumented."""
    n = 20_000_000
    start = time.perf_counter()
    subprocess.run([BIN], input=f"/dev/null\n{n}\n", text=True, stdout=subprocess.DEVNULL, check=True)
    return max(n, int(n * secs / (time.perf_counter() - start)))


class Term:
    """A program on a pseudo-terminal; what it writes also goes to a screen."""

    def __init__(self, cmd, args, cwd, cols=80, rows=24, env=None):
        self.screen = pyte.Screen(cols, rows)
        self.stream = pyte.Stream(self.screen)
        self.raw = []
        env = {**os.environ, "TERM": "xterm", "INPUTRC": "/dev/null", **(env or {})}
        self.p = pexpect.spawn(cmd, list(args), cwd=cwd, env=env, encoding="utf-8", codec_errors="replace",
                               timeout=SLOW, dimensions=(rows, cols))
        self.p.logfile_read = self
        self.cols = cols

    def write(self, s):  # pexpect's log of what it read
        self.raw.append(s)
        self.stream.feed(s)

    def flush(self):
        pass

    def output(self, since=0):
        return "".join(self.raw)[since:]

    def mark(self):
        return len(self.output())

    def resize(self, cols, rows=24):
        self.p.setwinsize(rows, cols)
        self.screen.resize(rows, cols)
        self.cols = cols

    def rows(self):
        return [line.rstrip() for line in self.screen.display]

    def settle(self, secs):
        """Reads what arrives for secs seconds."""
        self.p.expect(pexpect.TIMEOUT, timeout=secs)

    def answer(self, name_keys, count_keys):
        self.p.expect_exact(NAME_PROMPT)
        self.p.send(name_keys)
        self.p.expect_exact(COUNT_PROMPT)
        self.p.send(count_keys)

    def end(self, timeout=SLOW):
        self.p.expect(pexpect.EOF, timeout=timeout)
        self.p.close()
        return self.p.exitstatus, self.p.signalstatus


class Terminal(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def term(self, cmd=BIN, args=(), **kw):
        return Term(cmd, args, self.dir, **kw)

    def lines(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read().count(b"\r\n")

    def assertDrawsFit(self, text, cols):
        """Every redraw of the progress line stays inside cols - 1 columns,
        starts at the left margin and uses no escape sequence."""
        self.assertNotIn("\x1b", text)
        for piece in text.split("\r"):
            self.assertNotIn("\n", piece)
            self.assertLessEqual(len(piece), cols - 1, repr(piece))

    def assertNoProgressOnScreen(self, t):
        shown = "\n".join(t.rows())
        self.assertIsNone(PROGRESS.search(shown), shown)
        self.assertNotIn("^C", shown)

    def test_typed_replies(self):
        cases = [
            # name keys, count keys, file, records, needs line editing
            ("t.txt\r", "3\r", "t.txt", 3, False),
            ("~x.txt\r", "2\r", "~x.txt", 2, False),  # a ~ without Tab is a character
            ("xy\x7f\x7fe.txt\r", "\x04", "e.txt", 1000, False),  # two erases; Ctrl-D keeps the offer
            ("c.txt\r", "1\t2\r", "c.txt", 12, True),  # the count prompt completes nothing
        ]
        open(os.path.join(self.dir, "12345.txt"), "w").close()
        for name_keys, count_keys, name, records, editing in cases:
            if editing and not READLINE:
                continue
            with self.subTest(name=name):
                t = self.term(env={"HOME": self.dir})
                t.answer(name_keys, count_keys)
                self.assertEqual(t.end(timeout=30), (0, None))
                self.assertEqual(self.lines(name), records)
                self.assertEqual(t.rows()[0], NAME_PROMPT + name)
                self.assertTrue(t.rows()[1].startswith(COUNT_PROMPT.rstrip()), t.rows())

    @needs_readline
    def test_tab_completes_a_file_name_without_a_trailing_blank(self):
        open(os.path.join(self.dir, "alpha file.txt"), "w").close()
        t = self.term()
        t.answer("alp\t\r", "2\r")
        self.assertEqual(t.end(), (0, None))
        self.assertEqual(t.rows()[0], NAME_PROMPT + "alpha file.txt")
        self.assertEqual(os.listdir(self.dir), ["alpha file.txt"])
        self.assertEqual(self.lines("alpha file.txt"), 2)

    @needs_readline
    def test_tab_completes_a_folder_then_a_file_in_it(self):
        os.mkdir(os.path.join(self.dir, "subdir"))
        open(os.path.join(self.dir, "subdir", "inner.txt"), "w").close()
        t = self.term()
        t.p.expect_exact(NAME_PROMPT)
        t.p.send("sub\t")
        t.p.expect_exact("subdir/")
        t.p.send("in\t\r")
        t.p.expect_exact(COUNT_PROMPT)
        t.p.send("4\r")
        self.assertEqual(t.end(), (0, None))
        self.assertEqual(t.rows()[0], NAME_PROMPT + "subdir/inner.txt")
        self.assertEqual(self.lines("subdir/inner.txt"), 4)

    @needs_readline
    def test_tab_expands_a_tilde_so_the_line_shows_the_name_opened(self):
        home = os.path.join(self.dir, "home")
        os.makedirs(os.path.join(home, "docs"))
        open(os.path.join(home, "docs", "old.txt"), "w").close()
        t = self.term(env={"HOME": home})
        t.answer("~/d\to\t\r", "3\r")
        self.assertEqual(t.end(), (0, None))
        self.assertEqual(t.rows()[0], NAME_PROMPT + os.path.join(home, "docs", "old.txt"))
        self.assertEqual(self.lines(os.path.join(home, "docs", "old.txt")), 3)

    def test_a_pasted_line_break_ends_the_reply(self):
        t = self.term()
        t.p.expect_exact(NAME_PROMPT)
        # A terminal brackets a paste only when the program asked it to.
        paste = "people.txt\n5\n"
        if "\x1b[?2004h" in t.output():
            paste = "\x1b[200~" + paste + "\x1b[201~"
        t.p.send(paste)
        self.assertEqual(t.end(timeout=30), (0, None))
        self.assertEqual(os.listdir(self.dir), ["people.txt"])
        self.assertEqual(self.lines("people.txt"), 5)

    def test_ctrl_d_at_the_name_is_an_empty_name(self):
        t = self.term()
        t.p.expect_exact(NAME_PROMPT)
        t.p.send("\x04")
        t.p.expect_exact("Can't open output file ()")
        self.assertEqual(t.end(), (1, None))
        self.assertNotIn("Enter number", t.output())

    def test_progress_fits_the_width_and_is_erased(self):
        for cols in (40, 60, 200):
            with self.subTest(cols=cols):
                t = self.term(cols=cols)
                t.answer("/dev/null\r", f"{LONG}\r")
                t.p.expect_exact(f"/{LONG} records")
                start = t.mark()
                self.assertEqual(t.end(), (0, None))
                self.assertDrawsFit(t.output(start), cols)
                self.assertNoProgressOnScreen(t)
                prompts = "".join(t.rows()[:3])
                self.assertTrue(prompts.startswith(NAME_PROMPT + "/dev/null" + COUNT_PROMPT + str(LONG)))

    def test_progress_follows_a_narrowing_terminal(self):
        t = self.term(cols=200)
        t.answer("/dev/null\r", f"{LONG}\r")
        t.p.expect(r"records  \d+\.\d%  [\d.]+ GB  \d+ MB/s  \d+:\d\d:\d\d left")
        t.resize(40)
        t.settle(0.6)  # a draw begun before the resize may still be on its way
        start = t.mark()
        self.assertEqual(t.end(), (0, None))
        self.assertDrawsFit(t.output(start), 40)
        self.assertNoProgressOnScreen(t)

    def test_interrupted_run_keeps_whole_records_and_dies_by_the_signal(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(sig=sig.name):
                t = self.term()
                t.answer("big.txt\r", "2147483647\r")
                t.p.expect_exact("/2147483647 records")
                if sig == signal.SIGINT:
                    t.p.sendintr()
                else:
                    os.kill(t.p.pid, sig)
                self.assertEqual(t.end(), (None, sig))
                self.assertNoProgressOnScreen(t)
                path = os.path.join(self.dir, "big.txt")
                with open(path, "rb") as f:
                    f.seek(-45, os.SEEK_END)
                    tail = f.read()
                self.assertTrue(tail.endswith(b"\r\n"), tail)
                last = int(tail[:-2].rsplit(b"\r\n", 1)[1].split(b"|")[0])
                self.assertEqual(os.path.getsize(path), filesize(last), "records 1 to the last, all whole")
                os.unlink(path)

    def test_piped_replies_leave_the_prompts_on_the_screen(self):
        t = self.term("sh", ["-c", f"printf '/dev/null\\n{LONG}\\n' | '{BIN}'"])
        self.assertEqual(t.end(), (0, None))
        self.assertEqual(t.rows()[0], (NAME_PROMPT + COUNT_PROMPT).rstrip())
        self.assertIsNone(PROGRESS.search(t.output()))

    def test_no_escape_sequences_on_a_dumb_terminal(self):
        t = self.term(env={"TERM": "dumb"})
        t.answer("/dev/null\r", f"{LONG}\r")
        t.p.expect_exact(f"/{LONG} records")
        start = t.mark()
        self.assertEqual(t.end(), (0, None))
        self.assertDrawsFit(t.output(start), 80)
        self.assertNotIn("\x1b", t.output())

    def test_no_progress_on_a_redirected_standard_error(self):
        t = self.term("sh", ["-c", f"exec '{BIN}' 2>err.txt"])
        t.answer("/dev/null\r", f"{LONG}\r")
        self.assertEqual(t.end(), (0, None))
        self.assertIsNone(PROGRESS.search(t.output()))
        self.assertEqual(os.path.getsize(os.path.join(self.dir, "err.txt")), 0)

    def test_no_progress_when_the_records_go_to_the_terminal(self):
        t = self.term()
        t.answer("/dev/tty\r", "200000\r")
        t.settle(1.5)  # the terminal is not read meanwhile, so the run outlasts a second
        self.assertEqual(t.end(), (0, None))
        self.assertIsNone(PROGRESS.search(t.output()))
        self.assertIn("200000|", t.output())


class JobControl(unittest.TestCase):
    """recgen as a job of an interactive shell on the terminal."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.t = Term("bash", ["--norc", "--noprofile", "-i"], self.tmp.name, env={"PS1": "$ "})
        self.t.p.expect_exact("$ ")

    def tearDown(self):
        self.t.p.sendline("exit")
        self.t.p.expect(pexpect.EOF)
        self.t.p.close()
        self.tmp.cleanup()

    def run_line(self, line):
        self.t.p.sendline(line)

    def test_background_job_draws_nothing(self):
        start = self.t.mark()
        self.run_line(f"printf '/dev/null\\n{LONG}\\n' | '{BIN}' >/dev/null & wait $!; echo status=$?")
        self.t.p.expect(r"status=(\d+)")
        self.assertEqual(self.t.p.match.group(1), "0")
        self.assertIsNone(PROGRESS.search(self.t.output(start)))

    def test_stop_bg_fg_and_interrupt(self):
        t = self.t
        self.run_line(f"printf '/dev/null\\n2147483647\\n' | '{BIN}' >/dev/null")
        t.p.expect_exact("/2147483647 records")
        t.p.sendcontrol("z")
        t.p.expect("Stopped")
        t.p.expect_exact("$ ")
        self.assertIsNone(PROGRESS.search("\n".join(t.rows())), "erased when stopped")
        self.run_line("bg")
        t.p.expect_exact("$ ")
        start = t.mark()
        t.settle(1.5)
        self.assertIsNone(PROGRESS.search(t.output(start)), "a background job draws nothing")
        self.run_line("fg")
        t.p.expect_exact("/2147483647 records")
        t.p.sendintr()
        t.p.expect_exact("$ ")
        self.run_line("echo status=$?")
        t.p.expect(r"status=(\d+)")
        self.assertEqual(t.p.match.group(1), "130")


if __name__ == "__main__":
    LONG = long_count()
    unittest.main()
