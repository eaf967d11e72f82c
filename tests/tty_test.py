#!/usr/bin/env python3
"""recgen at a terminal: drives the real binary through a pseudo-terminal and
replays everything it shows through a terminal emulator (pyte), so the tests
check the screen a person would see, not only the bytes.

A run that must last is never sized by the clock: its records go into a FIFO
that the test reads at its own pace, and the run ends when the test lets the
reader finish, or by a signal."""
import fcntl
import os
import pwd
import re
import resource
import shutil
import signal
import subprocess
import sys
import struct
import tempfile
import termios
import threading
import time
import unittest

import pexpect
import pyte

from pycases import cases, expand, list_tests, main
from recfile import filesize

# Usage: tty_test.py RECGEN_BINARY WITH_READLINE(0|1) [unittest arguments]
#        tty_test.py --list   prints the test names, one a line
LISTING = sys.argv[1:2] == ["--list"]
BIN = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 and not LISTING else "recgen"
READLINE = sys.argv.pop(1) == "1" if len(sys.argv) > 1 and not LISTING else True
needs_readline = unittest.skipUnless(READLINE, "built without line editing")
NAME_PROMPT = "Enter output file name: "
COUNT_PROMPT = "Enter number of records (1000): "
PROGRESS = re.compile(r"\d+/\d+ records")
PERCENT = re.compile(r"\d+\.\d%")
# Every whole form the progress line can take, fields dropped from the end,
# or the percentage alone.
SIZE = r"\d+(?:\.\d)? [kMGT]?B"  # bytes in the unit that fits: "812 B", "37.2 kB", "1.9 GB"
WHOLE = re.compile(rf"(\d+/\d+ records(  \d+\.\d%(  {SIZE}(  {SIZE}/s(  \d+:\d\d:\d\d left)?)?)?)?|\d+\.\d%)?")
STOPPING = "stopping after the records in flight; Ctrl-C again to stop now"
# The line kill -USR1 asks for.
STATUS = re.compile(r"\d+ records, \d+ bytes \(\d+(\.\d)? k?M?G?B\) in \d+:\d\d:\d\d, \d+(\.\d)? [kMG]?B/s")
# The status line at a prompt: nothing is written yet.
AT_A_PROMPT = "0 records, 0 bytes (0 B) in 0:00:00, 0 B/s"
# The records and the seconds of a status line.
STATUS_AT = re.compile(r"(\d+) records, \d+ bytes \([^)]*\) in (\d+):(\d\d):(\d\d)")
WAIT = 10  # seconds any one awaited output may take
TEST_LIMIT = 60  # seconds a whole test may take before it fails and cleans up
HELD = 500_000  # records of a run that ends only when the test lets it (18 MB)


def limits():
    """In every program the tests start: a file-size limit far above what
    any test writes into a file, no core files, and Ctrl-C and Ctrl-\\ as
    an interactive shell leaves them, even when the suite itself runs where
    they are ignored (started in the background by a script)."""
    resource.setrlimit(resource.RLIMIT_FSIZE, (64 << 20, 64 << 20))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGQUIT, signal.SIG_DFL)


def kill_session(sid):
    """Ends every process of the session that the test started, stopped
    jobs included, by their PIDs."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == sid:
            try:
                os.kill(int(entry), signal.SIGKILL)
            except ProcessLookupError:
                pass


def session_pid(sid, name):
    """Waits for the process called name in session sid; returns its PID."""
    found = []

    def look():
        for entry in os.listdir("/proc"):
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            comm, fields = stat[stat.index("(") + 1:stat.rindex(")")], stat.rsplit(")", 1)[1].split()
            if comm == name[:15] and int(fields[3]) == sid:
                found.append(int(entry))
                return True
        return False
    wait_until(look, f"{name} started")
    return found[0]


def nbytes(size):
    """The bytes a size as the progress line shows it stands for."""
    number, unit = size.split()
    return float(number) * 1000 ** "BkMGT".index(unit[0])


def blocked_writing(pid):
    """True while a thread of process pid waits for room in a full pipe."""
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/wchan") as f:
                if "poll" in f.read():
                    return True
        except OSError:
            pass
    return False


def opening_fifo(pid):
    """True while process pid waits in open() for a FIFO's other end."""
    with open(f"/proc/{pid}/wchan") as f:
        return "partner" in f.read()


def keys_waiting(pid):
    """The keys that process pid's terminal holds for it to read."""
    fd = os.open(f"/proc/{pid}/fd/0", os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]
    finally:
        os.close(fd)


def read_fifo(path):
    """Opens path as the FIFO's reader and returns all that comes."""
    fd = os.open(path, os.O_RDONLY)
    data = b""
    try:
        while chunk := os.read(fd, 1 << 16):
            data += chunk
    finally:
        os.close(fd)
    return data


def wait_until(check, what):
    deadline = time.monotonic() + WAIT
    while not check():
        if time.monotonic() > deadline:
            raise AssertionError(f"still not {what} after {WAIT} s")
        time.sleep(0.01)


def past_first_second(pid, said):
    """Returns once recgen (pid) has counted records after the first second
    of its run, when a progress line that belongs there is first drawn: asks
    for status lines (kill -USR1) until one says a second has passed, then
    until one counts more records than that one. said() returns all that the
    status lines have been written to so far."""

    def catches_usr1():
        # Until recgen has put its handler in place, SIGUSR1 would end it.
        with open(f"/proc/{pid}/status") as f:
            caught = next(line for line in f if line.startswith("SigCgt:")).split()[1]
        return int(caught, 16) & (1 << (signal.SIGUSR1 - 1)) != 0
    wait_until(catches_usr1, "catching SIGUSR1")
    first = None
    while True:
        before = len(STATUS_AT.findall(said()))
        os.kill(pid, signal.SIGUSR1)
        got = []

        def fresh():
            got[:] = STATUS_AT.findall(said())[before:]
            return got
        wait_until(fresh, "a status line")
        records, h, m, sec = (int(x) for x in got[0])
        if first is None and h * 3600 + m * 60 + sec >= 1:
            first = records
        elif first is not None and records > first:
            return
        time.sleep(0.05)


class Fifo:
    """A FIFO for the records, read by a thread at the test's pace. Until it
    is let go it reads about 2.5 MB/s and never the last MiB, so the run
    into it keeps drawing its progress line and cannot end before the test
    lets it. It can also stop reading, or leave."""

    HOLD = 1 << 20

    def __init__(self, path, nents, step=64 << 10, pace=0.025):
        self.step = step  # bytes a read takes while paced
        self.pace = pace  # seconds between paced reads
        os.mkfifo(path)
        self.path = path
        self.size = filesize(nents)
        self.count = 0
        self.tail = b""
        self.free = threading.Event()
        self.paused = threading.Event()
        self.rested = threading.Event()
        self.gone = threading.Event()
        self.ended = threading.Event()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        fd = os.open(self.path, os.O_RDONLY)
        wide = False
        try:
            while not self.gone.is_set():
                if (self.free.is_set() or self.step > 64 << 10) and not wide:
                    # Let go or paced in large steps, it reads them whole:
                    # a pipe of 64 kB would cost a pair of switches every
                    # 64 kB, and cap a step there.
                    wide = True
                    try:
                        fcntl.fcntl(fd, getattr(fcntl, "F_SETPIPE_SZ", 1031), 1 << 20)
                    except OSError:
                        pass
                held = self.paused.is_set() or self.count + self.step > self.size - self.HOLD
                if not self.free.is_set() and held:
                    if self.paused.is_set():
                        self.rested.set()
                    time.sleep(0.01)
                    continue
                data = os.read(fd, 1 << 20 if self.free.is_set() else self.step)
                if not data:
                    break
                self.count += len(data)
                self.tail = (self.tail + data)[-64:]
                if not self.free.is_set():
                    time.sleep(self.pace)
        finally:
            os.close(fd)
            self.ended.set()

    def pause(self):
        """Stops reading; returns once no read is under way or will be."""
        self.paused.set()
        self.rested.clear()
        if not self.rested.wait(WAIT):
            raise AssertionError("the FIFO's reader did not pause")

    def let_go(self):
        self.paused.clear()
        self.free.set()

    def leave(self):
        self.gone.set()

    def close(self):
        """Stops the reader, unblocking its open if no writer ever came."""
        self.gone.set()
        self.free.set()
        try:
            os.close(os.open(self.path, os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            pass
        self.thread.join(WAIT)


class Term:
    """A program on a pseudo-terminal; what it writes also goes to a screen,
    replayed only when a test looks at it: a run that writes its records to
    the terminal would otherwise spend seconds in the emulator."""

    def __init__(self, cmd, args, cwd, cols=80, rows=24, env=None):
        self._screen = pyte.Screen(cols, rows)
        self.stream = pyte.Stream(self._screen)
        self.raw = []
        self.fed = 0  # pieces of raw that the screen has seen
        # Two writing threads however busy the machine, as on an idle one.
        env = {**os.environ, "TERM": "xterm", "INPUTRC": "/dev/null", "RECGEN_THREADS": "2", **(env or {})}
        env = {k: v for k, v in env.items() if v is not None}
        self.p = pexpect.spawn(cmd, list(args), cwd=cwd, env=env, encoding="utf-8", codec_errors="replace",
                               timeout=WAIT, dimensions=(rows, cols), preexec_fn=limits)
        self.p.logfile_read = self
        self.cols = cols

    def write(self, s):  # pexpect's log of what it read
        self.raw.append(s)

    @property
    def screen(self):
        """The screen, showing everything read so far."""
        for s in self.raw[self.fed:]:
            self.stream.feed(s)
        self.fed = len(self.raw)
        return self._screen

    def flush(self):
        pass

    def output(self, since=0):
        return "".join(self.raw)[since:]

    def mark(self):
        return len(self.output())

    def resize(self, cols, rows=24):
        self.p.setwinsize(rows, cols)
        self.screen.resize(rows, cols)  # after what came at the old size
        self.cols = cols

    def rows(self):
        return [line.rstrip() for line in self.screen.display]

    def pump(self):
        """Reads what has arrived, without waiting for more."""
        try:
            self.p.read_nonblocking(1 << 16, timeout=0.01)
        except (pexpect.TIMEOUT, pexpect.EOF):
            pass

    def settle(self, secs):
        """Reads what arrives for secs seconds."""
        self.p.expect(pexpect.TIMEOUT, timeout=secs)

    def answer(self, name_keys, count_keys):
        self.p.expect_exact(NAME_PROMPT)
        self.p.send(name_keys)
        self.p.expect_exact(COUNT_PROMPT)
        self.p.send(count_keys)

    def draws(self, n=1, shown=None):
        """Waits for n more draws of the progress line that show shown."""
        for _ in range(n):
            self.p.expect(shown or PROGRESS)

    def end(self, timeout=3 * WAIT):
        self.p.expect(pexpect.EOF, timeout=timeout)
        self.p.close()
        return self.p.exitstatus, self.p.signalstatus

    def kill(self):
        if self.p.pid is not None:
            kill_session(self.p.pid)
        self.p.close(force=True)


class TimedOut(Exception):
    pass


def on_alarm(sig, frame):
    raise TimedOut(f"the test took more than {TEST_LIMIT} s")


class TermCase(unittest.TestCase):
    """A scratch folder, and an end to everything started in it, whatever
    happens, a test that runs out of time included."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.terms = []
        self.fifos = []
        signal.signal(signal.SIGALRM, on_alarm)
        signal.alarm(TEST_LIMIT)

    def tearDown(self):
        signal.alarm(0)
        for t in self.terms:
            t.kill()
        for f in self.fifos:
            f.close()
        self.tmp.cleanup()

    def term(self, cmd=BIN, args=(), **kw):
        t = Term(cmd, args, self.dir, **kw)
        self.terms.append(t)
        return t

    def fifo(self, nents, name="fifo", **pace):
        f = Fifo(os.path.join(self.dir, name), nents, **pace)
        self.fifos.append(f)
        return f

    def endless_run(self):
        """Starts a run of the largest count into a FIFO read at the test's
        pace; returns the FIFO and the terminal once the line is drawn."""
        f = self.fifo(2147483647)
        t = self.term()
        t.answer("fifo\r", "2147483647\r")
        t.draws()
        return f, t

    def path(self, name):
        return os.path.join(self.dir, name)

    def lines(self, name):
        with open(self.path(name), "rb") as f:
            return f.read().count(b"\r\n")

    def assertDrawsFit(self, text, cols):
        """Every redraw of the progress line stays inside cols - 1 columns,
        starts at the left margin, uses no escape sequence but the one that
        erases the rows below (after a narrowing) and shows whole fields
        only."""
        for piece in text.split("\r"):
            piece = piece.removeprefix("\x1b[J")
            self.assertNotIn("\x1b", piece)
            self.assertNotIn("\n", piece)
            self.assertLessEqual(len(piece), cols - 1, repr(piece))
            self.assertTrue(WHOLE.fullmatch(piece.rstrip()), repr(piece))

    def assertScreenHolds(self, t, *rows):
        """The screen shows exactly rows from the top, and nothing below."""
        want = list(rows) + [""] * (len(t.rows()) - len(rows))
        self.assertEqual(t.rows(), want)

    def assertWholeRecords(self, f):
        """What the reader got is records 1 to the last, all whole."""
        self.assertTrue(f.tail.endswith(b"\r\n"), f.tail)
        last = int(f.tail[:-2].rsplit(b"\r\n", 1)[1].split(b"|")[0])
        self.assertEqual(f.count, filesize(last), "records 1 to the last, all whole")


@expand
class Terminal(TermCase):
    @cases(
        plain=("t.txt\r", "3\r", "t.txt", 3, False),
        tilde_without_tab=("~x.txt\r", "2\r", "~x.txt", 2, False),
        erase_and_ctrl_d=("xy\x7f\x7fe.txt\r", "\x04", "e.txt", 1000, False),
        count_completes_nothing=("c.txt\r", "1\t2\r", "c.txt", 12, True),
        utf8_in_the_c_locale=("é-ü.txt\r", "4\r", "é-ü.txt", 4, False),
        utf8_erased_whole_in_the_c_locale=("xé\x7fy.txt\r", "4\r", "xy.txt", 4, False),
        up_and_down_keys_with_nothing_to_recall=("ab\x1b[A\x1b[Bc.txt\r", "2\r", "abc.txt", 2, False),
        kill_and_word_erase=("junk\x15the old\x17new.txt\r", "2\r", "the new.txt", 2, False),
    )
    def test_typed_replies(self, name_keys, count_keys, name, records, editing):
        if editing and not READLINE:
            self.skipTest("built without line editing")
        open(self.path("12345.txt"), "w").close()
        t = self.term(env={"HOME": self.dir, "LANG": "C", "LC_ALL": None, "LC_CTYPE": None})
        t.answer(name_keys, count_keys)
        self.assertEqual(t.end(), (0, None))
        self.assertEqual(self.lines(name), records)
        self.assertEqual(t.rows()[0], NAME_PROMPT + name)
        self.assertTrue(t.rows()[1].startswith(COUNT_PROMPT.rstrip()), t.rows())

    # Erase, kill and word-erase keys that stty moved elsewhere are the
    # ones the reply answers to.
    def test_the_terminals_own_erase_keys(self):
        t = self.term("/bin/sh", ["-c", f"stty erase '#' kill '@' werase '^E' && exec '{BIN}'"])
        t.answer("junk@the old\x05new.txtx#\r", "2\r")
        self.assertEqual(t.end(), (0, None))
        self.assertEqual(self.lines("the new.txt"), 2)
        self.assertEqual(t.rows()[0], NAME_PROMPT + "the new.txt")

    # In a UTF-8 locale, what the screen shows is the name that opens: wide
    # characters take two columns, a combining mark goes with the character
    # it sits on, on a wide terminal and on one where the name wraps (a wide
    # character meets the right edge at 27 and 28 columns).
    @cases(
        cjk=("日本語\x7f\x7fX.txt", "日X.txt", False),
        emoji=("a😀\x7fb.txt", "ab.txt", False),
        mark=("ae\u0301\x7fX.txt", "aX.txt", False),
        word_erase=("ab 日本\x17c.txt", "ab c.txt", False),
        kill=("日本\x15k.txt", "k.txt", False),
        across_the_edge=("abc日本語\x7f\x7f\x7f\x7fd.txt", "abd.txt", False),
        esc_then_enter=("e.txt\x1b", "e.txt", True),
    )
    def test_wide_characters_erase_as_shown(self, keys, name, plain_only):
        if plain_only and READLINE:
            self.skipTest("line editing gives Esc a meaning of its own")
        for cols in (80, 27, 28):
            with self.subTest(cols=cols):
                folder = self.path(str(cols))
                os.mkdir(folder)
                t = Term(BIN, (), folder, cols=cols, env={"LANG": "C.UTF-8", "LC_ALL": None, "LC_CTYPE": None})
                self.terms.append(t)
                t.answer(keys + "\r", "2\r")
                self.assertEqual(t.end(), (0, None))
                self.assertEqual(os.listdir(folder), [name])
                rows = t.rows()
                count = next(k for k, row in enumerate(rows) if row.startswith("Enter num"))
                # The name's rows, read without the blanks that wrapping leaves.
                shown = "".join(rows[:count]).replace(" ", "")
                self.assertEqual(shown, (NAME_PROMPT + name).replace(" ", ""), rows)

    # Both replies at once, as a paste or keys typed ahead: each prompt and
    # its reply stay whole on the screen.
    @cases(
        lf=("people.txt\n5\n",),
        crlf=("crlf.txt\r\n5\r\n",),
        cr=("cr.txt\r5\r",),
        # Another program left the terminal's bracketed paste on.
        bracketed=("\x1b[200~q.txt\r5\r\x1b[201~",),
        # The name pasted alone, the count typed: the end mark is read at
        # the count's prompt, where it must be no key of the reply.
        bracketed_name_alone=("\x1b[200~n.txt\r\x1b[201~", "5\r"),
    )
    def test_a_pasted_line_break_ends_the_reply(self, paste, typed=""):
        name = re.split("[\r\n]", paste.removeprefix("\x1b[200~"))[0]
        t = self.term()
        t.p.expect_exact(NAME_PROMPT)
        # A terminal brackets a paste only when the program asked it to.
        if "\x1b[?2004h" in t.output() and not paste.startswith("\x1b"):
            paste = "\x1b[200~" + paste + "\x1b[201~"
        t.p.send(paste)
        if typed:
            t.p.expect_exact(COUNT_PROMPT)
            t.p.send(typed)
        self.assertEqual(t.end(), (0, None))
        self.assertEqual(os.listdir(self.dir), [name])
        self.assertEqual(self.lines(name), 5)
        self.assertScreenHolds(t, NAME_PROMPT + name, COUNT_PROMPT + "5")

    @cases(
        start=("alpha.\t", "alpha.txt"),
        after_a_blank=("alpha f\t", "alpha file.txt"),
    )
    @needs_readline
    def test_tab_completes_a_file_name_as_one_path(self, keys, name):
        open(self.path("alpha file.txt"), "w").close()
        open(self.path("alpha.txt"), "w").close()
        t = self.term()
        t.answer(keys + "\r", "2\r")
        self.assertEqual(t.end(), (0, None))
        self.assertEqual(t.rows()[0], NAME_PROMPT + name)
        self.assertEqual(sorted(os.listdir(self.dir)), ["alpha file.txt", "alpha.txt"])
        self.assertEqual(self.lines(name), 2)

    # A reply cannot hold a carriage return or a line feed: one typed
    # quoted (Ctrl-V) is not kept, and Tab does not complete onto a name
    # that holds one. The files there, the keys, and the name that opens.
    @cases(
        quoted_cr=((), "ab\x16\rcd.txt", "abcd.txt"),
        quoted_lf=((), "ab\x16\ncd.txt", "abcd.txt"),
        complete_past_a_cr=(("c\ry.txt",), "c\tz", "cz"),
        complete_past_a_lf=(("x\ny.txt",), "x\tz", "xz"),
        complete_the_other=(("c\ry.txt", "cat.txt"), "c\t", "cat.txt"),
    )
    @needs_readline
    def test_no_line_break_gets_into_a_name(self, files, keys, name):
        for f in files:
            open(self.path(f), "w").close()
        t = self.term()
        t.answer(keys + "\r", "2\r")
        self.assertEqual(t.end(), (0, None))
        self.assertEqual(sorted(os.listdir(self.dir)), sorted({*files, name}))
        self.assertEqual(self.lines(name), 2)
        self.assertScreenHolds(t, NAME_PROMPT + name, COUNT_PROMPT + "2")

    @needs_readline
    def test_tab_completes_a_folder_then_a_file_in_it(self):
        os.mkdir(self.path("subdir"))
        open(self.path("subdir/inner.txt"), "w").close()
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

    # HOME, the keys typed (Tab, then the rest of the name), and the name
    # that the line then shows and that is opened; {d} is the scratch folder,
    # {u} the user's name and {h} the user's home folder.
    @cases(
        home=("{d}/home", "~\tt.txt", "{d}/home/t.txt"),
        home_subfolder=("{d}/home", "~/d\to\t", "{d}/home/docs/old.txt"),
        user=("{d}/home", "~{u}\t{up}{dr}/u.txt", "{h}/{up}{dr}/u.txt"),
        root_home=("/", "~\t{dr}/r.txt", "/{dr}/r.txt"),
        home_with_a_slash=("{d}/home/", "~\ts.txt", "{d}/home/s.txt"),
        empty_home=("", "~\tx.txt", "~x.txt"),
    )
    @needs_readline
    def test_tab_expands_a_tilde_so_the_line_shows_the_name_opened(self, home, keys, name):
        os.makedirs(self.path("home/docs"))
        open(self.path("home/docs/old.txt"), "w").close()
        user = pwd.getpwuid(os.getuid())
        # From the user's home folder back up to / and down to the scratch folder.
        up = "../" * len(user.pw_dir.strip("/").split("/")) if user.pw_dir != "/" else ""
        fill = {"d": self.dir, "u": user.pw_name, "h": user.pw_dir.rstrip("/"), "up": up, "dr": self.dir[1:]}
        home, keys, name = (s.format(**fill) for s in (home, keys, name))
        t = self.term(env={"HOME": home}, cols=300)
        t.answer(keys + "\r", "3\r")
        self.assertEqual(t.end(), (0, None))
        self.assertEqual(t.rows()[0], NAME_PROMPT + name)
        self.assertEqual(self.lines(name), 3)

    @cases(term=(signal.SIGTERM,), hup=(signal.SIGHUP,), quit=(signal.SIGQUIT,), int=(signal.SIGINT,))
    def test_a_signal_at_a_prompt_leaves_the_terminal_as_it_was(self, sig):
        # sh, unlike an interactive shell, puts back no settings of its own.
        t = self.term("sh", ["-c", f"stty -g >before; '{BIN}'; stty -g >after"])
        t.p.expect_exact(NAME_PROMPT)
        with open(f"/proc/{t.p.pid}/task/{t.p.pid}/children") as f:
            os.kill(int(f.read().split()[0]), sig)
        self.assertEqual(t.end(), (0, None))
        with open(self.path("before")) as b, open(self.path("after")) as a:
            self.assertEqual(a.read(), b.read())

    # Keys typed while a FIFO waits for its reader are the count's reply:
    # the terminal must not echo them before its prompt is shown.
    def test_keys_typed_while_a_fifo_waits_for_its_reader(self):
        os.mkfifo(self.path("fifo"))
        t = self.term()
        t.p.expect_exact(NAME_PROMPT)
        t.p.send("fifo\r")
        wait_until(lambda: opening_fifo(t.p.pid), "waiting for the FIFO's reader")
        t.p.send("7\r")
        wait_until(lambda: keys_waiting(t.p.pid) == 2, "holding the keys typed")
        data = read_fifo(self.path("fifo"))
        self.assertEqual(t.end(), (0, None))
        self.assertEqual(data.count(b"\r\n"), 7)
        self.assertScreenHolds(t, NAME_PROMPT + "fifo", COUNT_PROMPT + "7")

    # However the wait ends, the terminal's settings are as they were.
    @cases(interrupted=("fifo", signal.SIGINT), terminated=("fifo", signal.SIGTERM),
           open_fails=("no/such/folder", None))
    def test_the_wait_for_a_reader_leaves_the_terminal_as_it_was(self, name, sig):
        os.mkfifo(self.path("fifo"))
        t = self.term("sh", ["-c", f"stty -g >before; '{BIN}'; stty -g >after"])
        t.p.expect_exact(NAME_PROMPT)
        t.p.send(name + "\r")
        if sig is not None:
            with open(f"/proc/{t.p.pid}/task/{t.p.pid}/children") as f:
                pid = int(f.read().split()[0])
            wait_until(lambda: opening_fifo(pid), "waiting for the FIFO's reader")
            os.kill(pid, sig)
        self.assertEqual(t.end(), (0, None))
        with open(self.path("before")) as b, open(self.path("after")) as a:
            self.assertEqual(a.read(), b.read())

    # A name too long is refused, and the message shows the part kept, cut
    # between characters: half of a UTF-8 character would show as garbage.
    def test_an_over_long_name_is_shown_cut_between_characters(self):
        t = self.term(env={"LANG": "C.UTF-8", "LC_ALL": None, "LC_CTYPE": None})
        t.p.expect_exact(NAME_PROMPT)
        t.p.send("b" * 511 + "é\r")
        t.p.expect_exact("Can't open output file (")
        self.assertEqual(t.end(), (1, None))
        said = t.output().split("Can't open output file (", 1)[1]
        self.assertEqual(said.rstrip("\r\n"), "b" * 511 + ")")
        shown = "".join(t.rows())
        self.assertTrue(shown.endswith("b)"), shown[-40:])

    def test_ctrl_d_at_the_name_is_an_empty_name(self):
        t = self.term()
        t.p.expect_exact(NAME_PROMPT)
        t.p.send("\x04")
        t.p.expect_exact("Can't open output file ()")
        self.assertEqual(t.end(), (1, None))
        self.assertNotIn("Enter number", t.output())

    @cases(c20=(20,), c40=(40,), c60=(60,), c200=(200,))
    def test_progress_fits_the_width_and_is_erased(self, cols):
        f = self.fifo(HELD)
        t = self.term(cols=cols)
        t.answer("fifo\r", f"{HELD}\r")
        # At 20 columns the count does not fit and the percentage stands alone.
        t.draws(1, PROGRESS if cols > 20 else PERCENT)
        start = t.mark()
        t.draws(1, PROGRESS if cols > 20 else PERCENT)
        f.let_go()
        self.assertEqual(t.end(), (0, None))
        self.assertDrawsFit(t.output(start), cols)
        rows = [line[k:k + cols] for line in (NAME_PROMPT + "fifo", COUNT_PROMPT + str(HELD))
                for k in range(0, len(line), cols)]
        self.assertScreenHolds(t, *rows)

    def test_a_status_line_on_request_stays_above_the_progress(self):
        f = self.fifo(HELD)
        t = self.term()
        t.answer("fifo\r", f"{HELD}\r")
        t.draws()
        os.kill(t.p.pid, signal.SIGUSR1)
        t.p.expect(STATUS)
        t.draws()
        f.let_go()
        self.assertEqual(t.end(), (0, None))
        rows = t.rows()
        self.assertEqual(rows[:2], [NAME_PROMPT + "fifo", COUNT_PROMPT + str(HELD)])
        # The status line stands whole on a row of its own, and the progress
        # line drawn after it is erased.
        self.assertTrue(STATUS.fullmatch(rows[2]), rows)
        self.assertEqual(rows[3:], [""] * (len(rows) - 3))

    # kill -USR1 while a reply is typed: the status line stands on a row of
    # its own, and the prompt and the reply so far are drawn again below
    # it, where typing and Backspace go on. At 30 columns the status line
    # and the longer replies wrap.
    @cases(
        typed_on_wide=(100, "d", "abcd.txt"),
        erased_below_wide=(100, "d\x7f\x7fX", "abX.txt"),
        typed_on_narrow=(30, "d", "abcd.txt"),
        erased_below_narrow=(30, "d\x7f\x7fX", "abX.txt"),
    )
    def test_a_status_request_at_a_prompt_gets_a_row_of_its_own(self, cols, keys, name):
        t = self.term(cols=cols)
        t.p.expect_exact(NAME_PROMPT)
        t.p.send("abc")
        t.p.expect_exact("abc")
        start = t.mark()
        os.kill(t.p.pid, signal.SIGUSR1)
        t.p.expect_exact(AT_A_PROMPT)
        t.p.expect_exact("abc")  # the reply drawn again
        self.assertIn(NAME_PROMPT, t.output(start))
        t.p.send(keys + ".txt\r")
        t.p.expect_exact(COUNT_PROMPT)
        t.p.send("2\r")
        self.assertEqual(t.end(), (0, None))
        self.assertEqual(self.lines(name), 2)
        rows = [line[k:k + cols] for line in (NAME_PROMPT + "abc", AT_A_PROMPT, NAME_PROMPT + name, COUNT_PROMPT + "2")
                for k in range(0, len(line), cols)]
        self.assertScreenHolds(t, *rows)

    def test_progress_follows_a_narrowing_terminal(self):
        f = self.fifo(HELD)
        t = self.term(cols=200)
        t.answer("fifo\r", f"{HELD}\r")
        t.p.expect(rf"records  \d+\.\d%  {SIZE}  {SIZE}/s  \d+:\d\d:\d\d left")
        # 19 columns cut the wide line inside "records", so its last column
        # holds a letter that only a blank in that column clears.
        before = t.mark()
        t.resize(19)
        # A draw begun before the resize may still be on its way; the first
        # one after it erases the rows the wider line took, so the narrow
        # draws start at that erase.
        t.p.expect_exact("\x1b[J")
        start = t.output().index("\x1b[J", before)
        t.draws(2, PERCENT)
        f.let_go()
        self.assertEqual(t.end(), (0, None))
        self.assertDrawsFit(t.output(start), 19)
        self.assertScreenHolds(t, (NAME_PROMPT + "fifo")[:19], (COUNT_PROMPT + str(HELD))[:19])

    @cases(
        no_columns=(None, None),
        columns_set=("50", 50),
    )
    def test_a_terminal_of_no_width(self, columns, cols):
        f = self.fifo(HELD)
        t = self.term(cols=80, env={"COLUMNS": columns})
        t.answer("fifo\r", f"{HELD}\r")
        t.p.expect(f"{HELD}\r+\n")  # line editing is over: it would redraw on a resize
        t.p.setwinsize(24, 0)
        start = t.mark()
        if cols:
            t.draws(2)
        else:
            past_first_second(t.p.pid, lambda: (t.pump(), t.output(start))[1])
        f.let_go()
        self.assertEqual(t.end(), (0, None))
        if cols:
            self.assertDrawsFit(t.output(start), cols)
        else:
            self.assertIsNone(PROGRESS.search(t.output(start)))

    @cases(int=(signal.SIGINT,), term=(signal.SIGTERM,), hup=(signal.SIGHUP,), quit=(signal.SIGQUIT,))
    def test_interrupted_run_keeps_whole_records_and_dies_by_the_signal(self, sig):
        f, t = self.endless_run()
        if sig == signal.SIGINT:
            t.p.sendintr()
        elif sig == signal.SIGQUIT:
            t.p.send("\x1c")
        else:
            os.kill(t.p.pid, sig)
        self.assertEqual(t.end(), (None, sig))
        self.assertTrue(f.ended.wait(WAIT))
        self.assertWholeRecords(f)
        self.assertScreenHolds(t, NAME_PROMPT + "fifo", COUNT_PROMPT + "2147483647")

    def test_a_second_interrupt_ends_a_run_stuck_on_its_reader(self):
        f, t = self.endless_run()
        f.pause()
        # Only a write that has begun and cannot end keeps the run going
        # after the first interrupt; one between chunks would stop it.
        wait_until(lambda: blocked_writing(t.p.pid), "waiting for room in the pipe")
        t.p.sendintr()
        # The row says why the run goes on, in place of the figures.
        t.p.expect_exact(STOPPING)
        self.assertTrue(t.p.isalive(), "the first interrupt waits for the buffer under way")
        self.assertEqual(t.rows()[2], STOPPING)
        t.p.sendintr()
        self.assertEqual(t.end(timeout=WAIT), (None, signal.SIGINT))
        # Neither the line nor the echoed ^C^C is left on the screen.
        self.assertScreenHolds(t, NAME_PROMPT + "fifo", COUNT_PROMPT + "2147483647")

    def test_progress_keeps_up_with_a_slow_reader(self):
        # About 100 kB/s: the first chunk of records takes seconds to go out,
        # and the figures move meanwhile.
        f = self.fifo(200000, step=4096, pace=0.04)
        t = self.term()
        t.answer("fifo\r", "200000\r")
        counts = []
        while len(set(counts)) < 4:
            t.p.expect(rf"(\d+)/200000 records  \d+\.\d%  {SIZE}  ({SIZE})/s  \d+:\d\d:\d\d left")
            counts.append(int(t.p.match.group(1)))
            self.assertTrue(t.p.match.group(2).endswith(" kB"), t.p.match.group(0))
        self.assertEqual(counts, sorted(counts))
        self.assertLess(counts[-1], 24576, "all drawn while the first chunk is on its way")
        f.let_go()
        self.assertEqual(t.end(), (0, None))
        self.assertScreenHolds(t, NAME_PROMPT + "fifo", COUNT_PROMPT + "200000")

    def test_a_write_failure_leaves_only_the_message_on_the_screen(self):
        f, t = self.endless_run()
        f.leave()
        self.assertEqual(t.end(), (1, None))
        self.assertScreenHolds(t, NAME_PROMPT + "fifo", COUNT_PROMPT + "2147483647",
                               "Can't write output file (fifo)")

    # The name is typed across the right edge and erased back over it.
    def test_no_escape_sequences_on_a_dumb_terminal(self):
        f = self.fifo(HELD)
        t = self.term(cols=40, env={"TERM": "dumb"})
        t.answer("fifo" + "x" * 16 + "\x7f" * 16 + "\r", f"{HELD}\r")
        t.draws()
        start = t.mark()
        t.draws()
        f.let_go()
        self.assertEqual(t.end(), (0, None))
        self.assertDrawsFit(t.output(start), 40)
        self.assertNotIn("\x1b", t.output())

    # How recgen is started, whether the replies are typed at the terminal,
    # and where the records go. Each run is held open past its first second,
    # when a line would be drawn: by the FIFO's reader until recgen's own
    # status lines say so, or, for records written to the terminal, by not
    # reading the terminal for that second and a tick: there a status line
    # asked for would wait behind the records.
    @cases(
        stderr_redirected=("exec '{bin}' 2>err.txt", True, "fifo"),
        replies_piped=("printf 'fifo\\n{n}\\n' | '{bin}'", False, "fifo"),
        records_to_the_terminal=("exec '{bin}'", True, "/dev/tty"),
    )
    def test_no_progress_when(self, line, typed, target):
        nents = HELD if target == "fifo" else 30000
        f = self.fifo(nents) if target == "fifo" else None
        t = self.term("sh", ["-c", line.format(bin=BIN, n=nents)])
        if typed:
            t.answer(f"{target}\r", f"{nents}\r")
        if "err.txt" in line:
            # Standard error holds nothing but the status lines asked for.
            past_first_second(t.p.pid, lambda: open(self.path("err.txt")).read())
            f.let_go()
        elif f:
            # Both prompts stand on the first row before any status line.
            t.p.expect_exact(NAME_PROMPT + COUNT_PROMPT)
            pid = session_pid(t.p.pid, os.path.basename(BIN))
            past_first_second(pid, lambda: (t.pump(), t.output())[1])
            f.let_go()
        else:
            t.p.expect_exact(f"{nents}\r\n1|")  # the run is under way
            begun = time.monotonic()
            wait_until(lambda: time.monotonic() - begun > 1.25, "past the first second")
        self.assertEqual(t.end(), (0, None))
        self.assertIsNone(PROGRESS.search(t.output()))
        if "err.txt" in line:
            with open(self.path("err.txt")) as err:
                said = err.read().splitlines()
            self.assertTrue(said and all(STATUS.fullmatch(s) for s in said), said)
        if not typed:
            self.assertEqual(t.rows()[0], (NAME_PROMPT + COUNT_PROMPT).rstrip())
        if target == "/dev/tty":
            self.assertIn(f"\r\n{nents}|", t.output())


    # With the replies piped in, each prompt stands unended on its row: a
    # status line asked for between the prompts, while the name's FIFO waits
    # for its reader, starts a row of its own, and the count's prompt the
    # row after it. With standard output elsewhere the prompts are not on
    # the screen, and the status line takes the first row, with no blank row
    # above it. (test_no_progress_when_replies_piped asks during the run.)
    @cases(prompts_on_screen=("", (NAME_PROMPT.rstrip(), AT_A_PROMPT, COUNT_PROMPT.rstrip())),
           prompts_elsewhere=(" > prompts.txt", (AT_A_PROMPT,)))
    def test_a_status_line_between_piped_prompts(self, redirect, rows):
        os.mkfifo(self.path("fifo"))
        t = self.term("sh", ["-c", f"printf 'fifo\\n3\\n' | '{BIN}'{redirect}"])
        pid = session_pid(t.p.pid, os.path.basename(BIN))
        wait_until(lambda: opening_fifo(pid), "waiting for the FIFO's reader")
        os.kill(pid, signal.SIGUSR1)
        t.p.expect_exact(AT_A_PROMPT)
        self.assertEqual(read_fifo(self.path("fifo")).count(b"\r\n"), 3)
        self.assertEqual(t.end(), (0, None))
        self.assertScreenHolds(t, *rows)


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
@expand
class Reflow(TermCase):
    """recgen in tmux, which reflows its lines when the window narrows."""

    def setUp(self):
        super().setUp()
        self.server = f"recgen-test-{os.getpid()}"
        # The server's socket goes in a scratch folder of its own, and with it.
        self.sockets = tempfile.TemporaryDirectory()
        self.env = {**os.environ, "TMUX_TMPDIR": self.sockets.name}
        self.tmux("-f", "/dev/null", "new-session", "-d", "-x", "100", "-y", "12", "-c", self.dir,
                  "env", "PS1=$ ", "bash", "--norc", "--noprofile")

    def tearDown(self):
        subprocess.run(["tmux", "-L", self.server, "kill-server"], capture_output=True, env=self.env)
        self.sockets.cleanup()
        super().tearDown()

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.server, *args], check=True, capture_output=True,
                              text=True, env=self.env).stdout

    def rows(self):
        return [row.rstrip() for row in self.tmux("capture-pane", "-p").split("\n")]

    def resize(self, cols):
        """Makes the window cols wide, and returns once the terminal's own
        size says so: tmux draws the new width at once but may tell the
        terminal, and so send SIGWINCH, a moment later, and keys typed in
        between would be read at the old width."""
        self.tmux("resize-window", "-x", str(cols))
        tty = self.tmux("display-message", "-p", "#{pane_tty}").strip()
        wait_until(lambda: subprocess.run(["stty", "-F", tty, "size"], capture_output=True, text=True)
                   .stdout.split()[1:] == [str(cols)], f"a terminal {cols} columns wide")

    def keys(self, *keys):
        self.tmux("send-keys", *keys)

    def test_narrowing_leaves_no_rows_of_the_wider_line(self):
        f = self.fifo(HELD)
        wait_until(lambda: "$" in self.rows()[0], "the shell's prompt")
        self.keys(f"'{BIN}'", "Enter", "fifo", "Enter", str(HELD), "Enter")
        wait_until(lambda: any(" left" in row for row in self.rows()), "the whole line")
        self.resize(40)
        # The line no longer holds the rate or the time left: neither may
        # stand on any row once it is drawn again.
        wait_until(lambda: not any("/s" in row or " left" in row for row in self.rows()),
                   "a screen with only the narrowed line")
        f.let_go()
        wait_until(lambda: [r for r in self.rows() if r][-1:] == ["$"], "the shell's prompt after the run")
        rows = [r for r in self.rows() if r]
        # The prompts and their replies, then the shell's prompt on a clean row.
        self.assertEqual(rows[-3:], [NAME_PROMPT + "fifo", COUNT_PROMPT + str(HELD), "$"])
        self.assertIsNone(PROGRESS.search("\n".join(rows)))


    # tmux wraps a wide character that meets the right edge onto the next
    # row, where pyte cuts it: what it shows must still be what opens. The
    # reply starts in column 24; the keys are typed text and tmux's key names.
    @cases(
        c27_wide_erased=(27, ["ab日本語", "BSpace", "BSpace", "c.txt"], "ab日c.txt"),
        c28_wide_erased=(28, ["ab日本語", "BSpace", "BSpace", "c.txt"], "ab日c.txt"),
        # The wide character goes to the second row, which the x's then
        # fill up to its last column: the erase starts at the right edge.
        c27_erase_at_the_edge=(27, ["ab日" + "x" * 25, "BSpace"], "ab日" + "x" * 24),
        c27_erase_back_over_the_edge=(27, ["ab日x", "BSpace", "BSpace", "BSpace"], "a"),
    )
    def test_wide_characters_at_the_right_edge(self, cols, keys, name):
        self.tmux("resize-window", "-x", str(cols))
        wait_until(lambda: "$" in self.rows()[0], "the shell's prompt")
        self.keys(f"LANG=C.UTF-8 '{BIN}'", "Enter")
        wait_until(lambda: any(r.startswith("Enter output") for r in self.rows()), "the name prompt")
        for k in keys:
            self.keys(*(["-l", k] if k[0].islower() else [k]))
        # Once the count is asked, every key of the name has been echoed.
        self.keys("Enter")
        wait_until(lambda: any(r.startswith("Enter num") for r in self.rows()), "the count prompt")
        rows = self.rows()
        name_rows = rows[next(k for k, r in enumerate(rows) if r.startswith("Enter output")):]
        shown = "".join(name_rows[:next(k for k, r in enumerate(name_rows) if r.startswith("Enter num"))])
        self.keys("2", "Enter")
        wait_until(lambda: [r for r in self.rows() if r][-1:] == ["$"], "the shell's prompt after the run")
        self.assertEqual(os.listdir(self.dir), [name])
        # Rows end where their last character does: the blank left where a
        # wide character did not fit is not there to see.
        self.assertEqual(shown, NAME_PROMPT + name, rows)

    def start(self, cols, line):
        """Runs line in the shell, in a window cols wide; returns once the
        name's prompt is shown."""
        self.tmux("resize-window", "-x", str(cols), "-y", "24")
        wait_until(lambda: "$" in self.rows()[0], "the shell's prompt")
        self.keys(line, "Enter")
        wait_until(lambda: any(r.startswith("Enter output") for r in self.rows()), "the name prompt")

    def typed(self, keys):
        """Sends text and tmux's key names (those that start upper-case)."""
        for k in keys:
            self.keys(*(["-l", k] if not k[:1].isupper() or len(k) == 1 else [k]))

    def finish(self, name):
        """Ends the name, answers the count, and checks that the name's last
        prompt shows the name that opened, whole, below the rows before it."""
        self.keys("Enter")
        wait_until(lambda: any(r.startswith("Enter num") for r in self.rows()), "the count prompt")
        rows = self.rows()
        count = next(k for k, r in enumerate(rows) if r.startswith("Enter num"))
        first = max(k for k, r in enumerate(rows[:count]) if r.startswith("Enter output"))
        shown = "".join(rows[first:count])
        self.keys("2", "Enter")
        wait_until(lambda: [r for r in self.rows() if r][-1:] == ["$"], "the shell's prompt after the run")
        self.assertEqual(os.listdir(self.dir), [name])
        self.assertEqual(shown, NAME_PROMPT + name, rows)
        return rows[:first]

    ALPHABET = "abcdefghijklmnopqrstuvwxyz0123"

    # The reply wraps at 40 columns; recgen is stopped, the window widened
    # to 60 and recgen brought back: the prompt and the reply are drawn on
    # a row of their own below the shell's, and each erase takes back what
    # the screen shows, never a row above the prompt.
    def test_stopped_widened_and_brought_back(self):
        self.start(40, f"'{BIN}'")
        self.typed([self.ALPHABET])
        wait_until(lambda: "0123" in "".join(self.rows()), "the reply echoed")
        self.keys("C-z")
        wait_until(lambda: [r for r in self.rows() if r][-1:] == ["$"], "the shell's prompt")
        self.resize(60)
        self.keys("fg", "Enter")
        at = lambda: self.rows().index("$ fg")
        wait_until(lambda: any(r.startswith("Enter output") for r in self.rows()[at():]), "the prompt again")
        self.typed(["BSpace"] * 20 + ["Z"])
        above = self.finish("abcdefghijZ")
        self.assertIn("$ fg", above)

    # Widened while the reply, wrapped, is typed: tmux joins its rows, and
    # the erases that follow take back the characters shown.
    def test_widened_while_typing(self):
        self.start(40, f"'{BIN}'")
        self.typed([self.ALPHABET])
        wait_until(lambda: "0123" in "".join(self.rows()), "the reply echoed")
        self.resize(60)
        wait_until(lambda: NAME_PROMPT + self.ALPHABET in self.rows(), "the reply on one row")
        self.typed(["BSpace"] * 20)
        above = self.finish("abcdefghij")
        self.assertTrue("".join(above).endswith(f"$ '{BIN}'"), above)

    # tmux draws the family emoji, three joined by zero-width joiners, as
    # one character two columns wide; recgen's count would be six. However
    # the terminal counts, an erase never climbs above the prompt, and the
    # screen shows the name that opens.
    def test_an_emoji_the_terminal_joins(self):
        self.start(30, f"LANG=C.UTF-8 '{BIN}'")
        family = "\U0001F468\u200d\U0001F469\u200d\U0001F467"
        self.typed([family, "X", "Y", "BSpace", "BSpace", "BSpace"])
        # The joiners are not taken: the three stand apart, as typed.
        above = self.finish("\U0001F468\U0001F469")
        self.assertTrue("".join(above).endswith(f"$ LANG=C.UTF-8 '{BIN}'"), above)


    # A combining accent typed after a character in the last column goes
    # with that character, on its row, and the next character starts the
    # row below. readline breaks the row before the accent, whatever is
    # drawn again, so it stands alone below (see BUGS in the manual page).
    @(unittest.expectedFailure if READLINE else lambda f: f)
    def test_an_accent_on_the_last_column(self):
        self.start(25, f"LANG=C.UTF-8 '{BIN}'")
        self.typed(["e", "\u0301", "x"])
        self.finish("e\u0301x")


@expand
class JobControl(TermCase):
    """recgen as a job of an interactive shell on the terminal."""

    def setUp(self):
        super().setUp()
        self.t = self.term("bash", ["--norc", "--noprofile", "-i"], env={"PS1": "$ "})
        self.t.p.expect_exact("$ ")

    def run_line(self, line):
        self.t.p.sendline(line)

    def status(self):
        self.run_line("echo status=$?")
        self.t.p.expect(r"status=(\d+)")
        return int(self.t.p.match.group(1))

    # A background job draws nothing, and answers the status requests that
    # tell when its first second has passed. Under stty tostop the terminal
    # stops a background job that writes to it; a status line was asked
    # for, so it is written all the same and the run goes on.
    @cases(plain=(False,), under_tostop=(True,))
    def test_background_job_draws_nothing(self, tostop):
        f = self.fifo(HELD)
        if tostop:
            self.run_line("stty tostop")
        start = self.t.mark()
        self.run_line(f"printf 'fifo\\n{HELD}\\n' | '{BIN}' >/dev/null & wait $!; echo status=$?")
        pid = session_pid(self.t.p.pid, os.path.basename(BIN))
        past_first_second(pid, lambda: (self.t.pump(), self.t.output(start))[1])
        f.let_go()
        self.t.p.expect(r"status=(\d+)")
        self.assertEqual(self.t.p.match.group(1), "0")
        self.assertIsNone(PROGRESS.search(self.t.output(start)))
        self.assertTrue(f.ended.wait(WAIT))
        self.assertWholeRecords(f)

    # Stopped where it cannot erase its line (kill -STOP) and sent on with
    # bg, a job ends without touching the terminal: under stty tostop a
    # background job that wrote there would be stopped again, never to end.
    def test_a_job_stopped_and_sent_on_in_the_background_ends_quietly(self):
        t = self.t
        f = self.fifo(HELD)
        self.run_line("stty tostop")
        t.p.expect_exact("$ ")
        self.run_line(f"printf 'fifo\\n{HELD}\\n' | '{BIN}' >/dev/null")
        t.draws()
        os.kill(session_pid(t.p.pid, os.path.basename(BIN)), signal.SIGSTOP)
        t.p.expect("Stopped")
        t.p.expect_exact("$ ")
        self.run_line("bg")
        t.p.expect_exact("$ ")
        f.let_go()
        self.run_line("wait %1; echo status=$?")
        t.p.expect(r"status=(\d+)")
        self.assertEqual(t.p.match.group(1), "0")

    def test_stop_bg_fg_and_interrupt(self):
        t = self.t
        f = self.fifo(2147483647)
        self.run_line(f"printf 'fifo\\n2147483647\\n' | '{BIN}' >/dev/null")
        t.draws()
        for cycle in range(2):
            t.p.sendcontrol("z")
            t.p.expect("Stopped")
            t.p.expect_exact("$ ")
            self.assertIsNone(PROGRESS.search("\n".join(t.rows())), f"erased when stopped, time {cycle + 1}")
            if cycle == 0:
                self.run_line("bg")
                t.p.expect_exact("$ ")
                start = t.mark()
                # Once the counts move on, a tick has come in the background.
                past_first_second(session_pid(t.p.pid, os.path.basename(BIN)), lambda: (t.pump(), t.output(start))[1])
                self.assertIsNone(PROGRESS.search(t.output(start)), "a background job draws nothing")
            self.run_line("fg")
            t.draws()
        t.p.sendintr()
        t.p.expect_exact("$ ")
        self.assertEqual(self.status(), 130)
        self.assertTrue(f.ended.wait(WAIT))
        self.assertWholeRecords(f)

    def test_the_rate_leaves_out_the_time_stopped(self):
        t = self.t
        # Read at about 50 MB/s, so the rate is large and precise; the run
        # could not end before the test does.
        self.fifo(2147483647, step=1 << 20, pace=0.02)
        self.run_line(f"printf 'fifo\\n2147483647\\n' | '{BIN}' >/dev/null")
        began = time.monotonic()
        t.draws(2)
        pause = 3.0
        t.p.sendcontrol("z")
        t.p.expect_exact("$ ")
        time.sleep(pause)
        self.run_line("fg")
        t.p.expect(rf"({SIZE})  ({SIZE})/s")
        wall = time.monotonic() - began
        size, rate = nbytes(t.p.match.group(1)), nbytes(t.p.match.group(2))
        ran = size / max(rate, 1)  # the seconds of writing that the line counts
        t.p.sendintr()
        t.p.expect_exact("$ ")
        # Counted with the stop, the run would have taken about the whole
        # wall time; without it, the pause less.
        self.assertLess(ran, wall - pause / 2, (size, rate, wall))

    # After bg a job at a prompt can only wait for the terminal: it stops
    # again at once, as a read in the background would, and fg draws the
    # prompt again all the same.
    @cases(fg=(False,), bg_then_fg=(True,))
    def test_ctrl_z_at_a_prompt_then_fg_draws_the_prompt_again(self, bg):
        t = self.t
        self.run_line(f"'{BIN}'")
        t.p.expect_exact(NAME_PROMPT)
        t.p.send("half")
        t.p.expect_exact("half")  # the terminal drops what was not yet read
        t.p.sendcontrol("z")
        t.p.expect("Stopped")
        t.p.expect_exact("$ ")
        if bg:
            pid = session_pid(t.p.pid, os.path.basename(BIN))
            self.run_line("bg")
            t.p.expect_exact("$ ")

            def stopped():
                with open(f"/proc/{pid}/stat") as f:
                    return f.read().rsplit(")", 1)[1].split()[0] == "T"
            wait_until(stopped, "stopped again in the background")
        self.run_line("fg")
        t.p.expect_exact(NAME_PROMPT + "half")
        t.settle(0.3)
        self.assertEqual(t.rows()[t.screen.cursor.y], NAME_PROMPT + "half")
        t.p.send(".txt\r")
        t.p.expect_exact(COUNT_PROMPT)
        t.p.send("2\r")
        t.p.expect_exact("$ ")
        self.assertEqual(self.status(), 0)
        self.assertEqual(self.lines("half.txt"), 2)

    # Ctrl-Z while a FIFO waits for its reader, then fg: the keys typed
    # after it are still kept for the count's prompt, and the terminal's
    # settings are as they were once the run is over.
    def test_stop_and_fg_while_a_fifo_waits_for_its_reader(self):
        t = self.t
        os.mkfifo(self.path("fifo"))
        # recgen as the job itself: a shell between them could take the
        # terminal back before recgen's own Ctrl-Z handler has run.
        self.run_line("stty -g >before")
        self.assertEqual(self.status(), 0)
        self.run_line(f"'{BIN}'")
        t.p.expect_exact(NAME_PROMPT)
        t.p.send("fifo\r")
        with open(f"/proc/{t.p.pid}/task/{t.p.pid}/children") as f:
            pid = int(f.read().split()[0])
        wait_until(lambda: opening_fifo(pid), "waiting for the FIFO's reader")
        t.p.sendcontrol("z")
        t.p.expect("Stopped")
        t.p.expect_exact("$ ")
        self.run_line("fg")
        t.p.expect_exact("fg")
        wait_until(lambda: opening_fifo(pid), "waiting again after fg")
        t.p.send("4\r")
        wait_until(lambda: keys_waiting(pid) == 2, "holding the keys typed")
        data = read_fifo(self.path("fifo"))
        t.p.expect_exact(COUNT_PROMPT + "4")
        t.p.expect_exact("$ ")
        self.assertEqual(self.status(), 0)
        self.assertEqual(data.count(b"\r\n"), 4)
        # Echoed by the terminal, the 4 would stand alone on a row.
        self.assertNotIn("4", t.rows())
        self.run_line("stty -g >after")
        self.assertEqual(self.status(), 0)
        with open(self.path("before")) as b, open(self.path("after")) as a:
            self.assertEqual(a.read(), b.read())

    def test_replies_typed_before_recgen_starts(self):
        # The shell had the terminal in raw mode: each Enter arrives as CR.
        self.t.p.send(f"'{BIN}'\rahead.txt\r3\r")
        self.t.p.expect_exact("$ ")
        self.assertEqual(self.status(), 0)
        self.assertEqual(self.lines("ahead.txt"), 3)
        rows = self.t.rows()
        at = rows.index(NAME_PROMPT + "ahead.txt")
        self.assertEqual(rows[at + 1], COUNT_PROMPT + "3")


if __name__ == "__main__":
    if LISTING:
        list_tests(sys.modules[__name__])
        sys.exit(0)
    main()
