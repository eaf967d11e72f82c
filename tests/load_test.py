#!/usr/bin/env python3
"""The README's loading recipes, run exactly as written against the real
engines, on a file of 10,000 records that recgen writes with its CR LF line
ends. Every engine must end up with every record, field for field, and no
CR anywhere. An engine that is not installed is skipped with the reason."""
import glob
import os
import pwd
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest

from pycases import cases, expand, list_tests, main

# Usage: load_test.py RECGEN_BINARY README [unittest arguments]
#        load_test.py --list README   prints the test names, one a line
#        load_test.py --initdb RECORD, --dropdb RECORD   makes or removes the
#        cluster that the PostgreSQL tests copy (see Postgres)
LISTING = sys.argv[1:2] == ["--list"]
CLUSTER = sys.argv[1] if sys.argv[1:2] in (["--initdb"], ["--dropdb"]) else None
BIN = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 and not CLUSTER else "recgen"
README = sys.argv.pop(1) if len(sys.argv) > 1 and not CLUSTER else "README.md"
NENTS = 10_000
WAIT = 60  # seconds any one command may take

with open(README if not CLUSTER else os.devnull) as f:
    TEXT = f.read()
RECIPES = {m[1]: (m[2], m[3]) for m in re.finditer(r"<!-- recipe: ([\w-]+) -->\n```(\w+)\n(.*?)```", TEXT, re.S)}
# The line that gives a reader a role and a database of their own on a
# server whose only role is postgres, as Debian's is.
ROLE_LINE = re.search(r"^    (sudo -u postgres createuser .*)$", TEXT, re.M)


def limits():
    """recgen may write far more than the test needs, but not fill a disk."""
    resource.setrlimit(resource.RLIMIT_FSIZE, (64 << 20, 64 << 20))


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=WAIT, check=True, **kw)


class Postgres:
    """A throwaway cluster, reached through a socket in its own folder and
    on no TCP port. As root the server runs as the postgres user, since
    initdb refuses to run as root. Each test starts its own server on a copy
    of the cluster that --initdb made for the whole run, if there is one
    (RECGEN_PGCLUSTER names the file that says where), else on one it
    makes with initdb."""

    def __init__(self):
        bins = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
        self.bin = os.path.dirname(bins[-1]) if bins else None
        self.dir = None
        self.as_user = []
        self.owner = None
        if os.getuid() == 0:
            self.owner = pwd.getpwnam("postgres")
            self.as_user = ["runuser", "-u", "postgres", "--"]

    def folder(self):
        """Makes self.dir, a scratch folder that the server's user owns."""
        self.dir = tempfile.mkdtemp(prefix="pg-")
        if self.owner is not None:
            os.chown(self.dir, self.owner.pw_uid, self.owner.pw_gid)
            if subprocess.run(self.as_user + ["test", "-x", self.dir]).returncode != 0:
                # The scratch folder's parents are closed to that user.
                shutil.rmtree(self.dir)
                self.dir = tempfile.mkdtemp(prefix="recgen-pg-", dir="/tmp")
                os.chown(self.dir, self.owner.pw_uid, self.owner.pw_gid)

    def initdb(self):
        """Makes a new cluster in self.dir/data."""
        self.folder()
        run(self.as_user + [f"{self.bin}/initdb", "-D", os.path.join(self.dir, "data"), "-A", "trust", "-U", "postgres"])

    def start(self):
        made = None
        if os.environ.get("RECGEN_PGCLUSTER") and os.path.exists(os.environ["RECGEN_PGCLUSTER"]):
            with open(os.environ["RECGEN_PGCLUSTER"]) as f:
                made = f.read().strip()
        data = None
        if made:
            self.folder()
            data = os.path.join(self.dir, "data")
            run(self.as_user + ["cp", "-a", os.path.join(made, "data"), data])
        else:
            self.initdb()
            data = os.path.join(self.dir, "data")
        run(self.as_user + [f"{self.bin}/pg_ctl", "start", "-w", "-t", str(WAIT), "-D", data, "-l",
                            os.path.join(self.dir, "log"), "-o", f"-k {self.dir} -p 5432 -c listen_addresses=''"])
        return {"PGHOST": self.dir, "PGPORT": "5432", "PGUSER": "postgres", "PGDATABASE": "postgres"}

    def stop(self):
        if self.dir is None:
            return
        data = os.path.join(self.dir, "data")
        stopped = subprocess.run(self.as_user + [f"{self.bin}/pg_ctl", "stop", "-m", "immediate", "-w", "-D", data],
                                 capture_output=True, timeout=WAIT).returncode == 0
        if not stopped and os.path.exists(os.path.join(data, "postmaster.pid")):
            with open(os.path.join(data, "postmaster.pid")) as f:
                try:
                    os.kill(int(f.readline()), 9)
                except (ValueError, ProcessLookupError):
                    pass
        shutil.rmtree(self.dir, ignore_errors=True)


def postgres(test):
    """Starts a throwaway cluster for test, stopped when the test ends, and
    returns the environment that reaches it; skips the test where no server
    is installed."""
    pg = Postgres()
    if pg.bin is None:
        test.skipTest("the PostgreSQL server is not installed (Debian: postgresql)")
    test.addCleanup(pg.stop)
    return pg.start()


def make_cluster(record):
    """--initdb: makes the cluster that the tests copy and writes its folder
    into the file record; with no server installed, writes nothing, and the
    tests skip."""
    pg = Postgres()
    if pg.bin is None:
        print("the PostgreSQL server is not installed (Debian: postgresql): no cluster made")
        return
    pg.initdb()
    with open(record, "w") as f:
        f.write(pg.dir)


def remove_cluster(record):
    """--dropdb: removes the cluster that the file record names, and the record."""
    if os.path.exists(record):
        with open(record) as f:
            shutil.rmtree(f.read().strip(), ignore_errors=True)
        os.remove(record)


@expand
class Load(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = cls.tmp.name
        run([BIN], input=f"people.txt\n{NENTS}\n", cwd=cls.dir, preexec_fn=limits)
        with open(os.path.join(cls.dir, "people.txt"), "rb") as f:
            data = f.read().decode("ascii")
        assert data.count("\r\n") == NENTS
        cls.rows = [line.split("|") for line in data.split("\r\n")[:-1]]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def recipe(self, name, env=None):
        """Runs the recipe in the scratch folder; returns what it printed."""
        return run(self.command(name), cwd=self.dir, env={**os.environ, **(env or {})}).stdout

    def command(self, name):
        lang, body = RECIPES[name]
        return [lang, "-c", body] if lang in ("sh", "bash") else [sys.executable, "-c", body]

    def assertAllRows(self, printed):
        """printed, one row a line with fields separated by bars, is the
        whole file: every record, field for field, and no CR."""
        self.assertNotIn("\r", printed)
        got = [line.split("|") for line in printed.splitlines()]
        self.assertEqual(len(got), NENTS)
        self.assertEqual(got[0], self.rows[0])
        self.assertEqual(got[-1], self.rows[-1])
        self.assertEqual(got, self.rows)

    # The engine, and the program it needs (None: always there).
    @cases(sqlite=("sqlite", "sqlite3"), postgresql=("postgresql", "psql"), python=("python", None), awk=("awk", "awk"))
    def test_recipe_loads_every_record_without_cr(self, engine, tool):
        if tool and not shutil.which(tool):
            self.skipTest(f"{tool} is not installed")
        if engine == "sqlite":
            self.recipe("sqlite")
            self.addCleanup(os.remove, os.path.join(self.dir, "people.db"))
            self.assertAllRows(run(["sqlite3", "-separator", "|", "people.db",
                                    "SELECT id, lname, fname, phone FROM people ORDER BY id"], cwd=self.dir).stdout)
            types = run(["sqlite3", "people.db", "SELECT DISTINCT typeof(id) FROM people"], cwd=self.dir).stdout
            self.assertEqual(types, "integer\n")
        elif engine == "postgresql":
            env = postgres(self)
            self.recipe("postgresql", env)
            self.assertAllRows(run(["psql", "-At", "-F", "|", "-c",
                                    "SELECT id, lname, fname, phone FROM people ORDER BY id"],
                                   env={**os.environ, **env}).stdout)
        elif engine == "python":
            self.assertEqual(self.recipe("python"), f"{NENTS} {self.rows[-1][3]}\n")
        else:
            ids = [r[0] for r in self.rows if r[3].endswith("00")]
            self.assertGreater(len(ids), 0)
            self.assertEqual(self.recipe("awk"), "".join(i + "\n" for i in ids) + f"{len(ids)}\n")

    # The name ends like the other PostgreSQL tests', so that it gets their
    # cluster. The server trusts every local connection, so sudo -u postgres
    # is played by naming the postgres role; the README's line must then
    # leave psql, with no user or database named, reaching a database.
    def test_role_line_then_recipe_postgresql(self):
        if not shutil.which("psql"):
            self.skipTest("psql is not installed")
        self.assertIsNotNone(ROLE_LINE, "the README has no line that makes a role with createuser")
        server = postgres(self)
        env = {k: v for k, v in os.environ.items() if k not in ("PGUSER", "PGDATABASE")}
        env.update(PGHOST=server["PGHOST"], PGPORT=server["PGPORT"], USER=pwd.getpwuid(os.getuid()).pw_name)
        shim = os.path.join(self.dir, "bin")
        os.makedirs(shim, exist_ok=True)
        with open(os.path.join(shim, "sudo"), "w") as f:
            f.write('#!/bin/sh\n[ "$1" = -u ] || exit 2\nu=$2\nshift 2\nexec env PGUSER="$u" "$@"\n')
        os.chmod(os.path.join(shim, "sudo"), 0o755)
        run(["sh", "-c", ROLE_LINE[1]], cwd=self.dir, env={**env, "PATH": shim + os.pathsep + env["PATH"]})
        run(self.command("postgresql"), cwd=self.dir, env=env)
        self.assertAllRows(run(["psql", "-At", "-F", "|", "-c", "SELECT id, lname, fname, phone FROM people ORDER BY id"],
                               env=env).stdout)


STREAMED = 100_000  # the count the streaming recipes ask for
LINE = re.compile(r"[A-Z]lname\d\|fname\d\|[1-9]\d\d-[1-9]\d\d-\d{4}")


@expand
class Stream(unittest.TestCase):
    """The streaming recipes, as written: the loader gets every record and
    no CR, the prompts reach standard error, and a recgen that fails fails
    the pipeline with its message on standard error."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.dir = self.tmp.name
        self.env = dict(os.environ, PATH=os.path.dirname(BIN) + os.pathsep + os.environ["PATH"])

    def stream(self, name, env):
        lang, body = RECIPES[name]
        return subprocess.run([lang, "-c", body], cwd=self.dir, env={**self.env, **env}, capture_output=True,
                              text=True, timeout=WAIT, preexec_fn=limits)

    def assertRecords(self, printed):
        self.assertNotIn("\r", printed)
        rows = printed.splitlines()
        self.assertEqual(len(rows), STREAMED)
        for k, row in enumerate(rows, 1):
            num, rest = row.split("|", 1)
            self.assertEqual(num, str(k))
            self.assertRegex(rest, LINE)

    # The recipe, the program it needs, and how to read back what it loaded.
    @cases(postgresql=("stream-postgresql", "psql"), sqlite=("stream-sqlite", "sqlite3"), zstd=("stream-zstd", "zstd"))
    def test_stream_recipe(self, name, tool):
        if not shutil.which(tool):
            self.skipTest(f"{tool} is not installed")
        env = postgres(self) if tool == "psql" else {}
        p = self.stream(name, env)
        self.assertEqual(p.returncode, 0, p.stderr)
        # The prompts end with a line break: what the loader prints starts a row.
        self.assertIn("Enter output file name: Enter number of records (1000): \n", p.stderr)
        if tool == "psql":
            back = run(["psql", "-At", "-F", "|", "-c", "SELECT id, lname, fname, phone FROM people ORDER BY id"],
                       env={**os.environ, **env}).stdout
        elif tool == "sqlite3":
            back = run(["sqlite3", "-separator", "|", "people.db",
                        "SELECT id, lname, fname, phone FROM people ORDER BY id"], cwd=self.dir).stdout
        else:
            back = subprocess.run(["zstd", "-dc", "people.txt.zst"], cwd=self.dir, capture_output=True,
                                  check=True).stdout.decode("ascii")
            self.assertEqual(back.count("\r\n"), STREAMED)
            back = back.replace("\r\n", "\n")
        self.assertRecords(back)

        # A recgen that fails: the pipeline fails, and its message is seen.
        fake = os.path.join(self.dir, "fails")
        os.mkdir(fake)
        with open(os.path.join(fake, "recgen"), "w") as f:
            f.write("#!/bin/sh\nprintf 'Enter output file name: Can'\\''t write output file (/dev/fd/3)\\n'\nexit 1\n")
        os.chmod(os.path.join(fake, "recgen"), 0o755)
        if tool == "psql":
            run(["psql", "-c", "DROP TABLE people"], env={**os.environ, **env})
        failed = self.stream(name, {**env, "PATH": fake + os.pathsep + self.env["PATH"]})
        self.assertNotEqual(failed.returncode, 0, "the pipeline hid recgen's failure")
        self.assertIn("Can't write output file (/dev/fd/3)", failed.stderr)


    # On a file system too small for the rows, sqlite3 reports the inserts
    # that failed yet exits 0: the recipe must fail all the same. The small
    # tmpfs is mounted for the recipe alone, and a trap unmounts it however
    # the shell ends.
    def test_stream_sqlite_fails_on_a_full_disk(self):
        if not shutil.which("sqlite3"):
            self.skipTest("sqlite3 is not installed")
        if os.getuid() != 0:
            self.skipTest("mounting a small file system needs root")
        disk = os.path.join(self.dir, "small")
        os.mkdir(disk)
        lang, body = RECIPES["stream-sqlite"]
        wrapper = ('trap \'cd / && umount "$1"\' EXIT\n'
                   'mount -t tmpfs -o size=1m tmpfs "$1" || exit 77\n'
                   'cd "$1" && "$2" -c "$3"\n')
        p = subprocess.run(["bash", "-c", wrapper, "full", disk, lang, body], env=self.env, capture_output=True,
                           text=True, timeout=WAIT, preexec_fn=limits)
        if p.returncode == 77:
            self.skipTest(f"no tmpfs could be mounted: {p.stderr}")
        self.assertFalse(os.path.ismount(disk), "the small file system is still mounted")
        self.assertNotEqual(p.returncode, 0, "the recipe hid the inserts that failed")
        self.assertIn("disk is full", p.stderr)


if __name__ == "__main__":
    if LISTING:
        list_tests(sys.modules[__name__])
        sys.exit(0)
    if CLUSTER == "--initdb":
        make_cluster(sys.argv[2])
        sys.exit(0)
    if CLUSTER == "--dropdb":
        remove_cluster(sys.argv[2])
        sys.exit(0)
    main()
