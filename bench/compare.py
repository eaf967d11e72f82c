#!/usr/bin/env python3
"""Whole-process comparison of recgen with dd writing the same bytes, in
alternating runs, best against best and median against median:

- into tmpfs, and into a file system on disk (a fresh file each run);
- into a FIFO that a fast reader empties;
- on one CPU (taskset -c 0, for both);
- with the second CPU kept busy by another process, against one CPU under
  the same load;
- against a plain one-fprintf-per-record writer;
- the CPU time recgen takes while a slow reader holds it back;
- instructions per record (callgrind, one lane, the difference between
  1,000,000 and 2,000,000 records) and the peak memory.

Each row gives the wall time and the CPU time (user and system) of the
runs. recgen runs twice in every alternation: with the layout it chooses
on this processor, and as "portable" with RECGEN_LAYOUT=portable. With
--against, other recgen binaries (an earlier build, say) join every
alternation, so a change is measured side by side with what it changes.
Every run has a file-size limit just above the bytes it must write.

Usage: bench/compare.py [--build DIR] [--pairs N] [--records N] [--tmpfs DIR] [--disk DIR] [--against BIN]...
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
from recfile import filesize  # noqa: E402


LIMIT = None  # bytes any run may write into a file: set once the count is known


def capped():
    """Limits what the child about to start can write into a file."""
    resource.setrlimit(resource.RLIMIT_FSIZE, (LIMIT, LIMIT))


def timed(cmd, stdin=None, env=None):
    """Runs cmd once; returns its wall time and its CPU time, in seconds."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    p = subprocess.run(cmd, input=stdin, text=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       env=env, preexec_fn=capped)
    took = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if p.returncode != 0:
        sys.exit(f"{cmd[0]} failed with status {p.returncode}")
    return took, after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime


def piped(cmd, fifo, nbytes, stdin=None, env=None):
    """Runs cmd once writing nbytes into fifo, which dd reads to its end;
    returns cmd's wall and CPU time in seconds."""
    reader = subprocess.Popen(["dd", f"if={fifo}", "of=/dev/null", "bs=1M"], stderr=subprocess.PIPE, text=True)
    took = timed(cmd, stdin, env)
    got = int(reader.communicate()[1].splitlines()[-1].split()[0])
    if got != nbytes:
        sys.exit(f"{cmd[0]} wrote {got} bytes into the FIFO, not {nbytes}")
    return took


def peakrss(cmd, stdin, env):
    """Runs cmd once under GNU time; returns its peak resident memory in KiB. (A
    child of this Python process would report Python's own size, inherited at fork.)"""
    p = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, input=stdin, text=True, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    return int(p.stderr.split()[-1])


def build(builddir):
    subprocess.run(["cmake", "-S", ROOT, "-B", builddir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DRECGEN_BENCH=ON", "-DBUILD_TESTING=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", builddir], check=True, stdout=subprocess.DEVNULL)


def alternate(runs, out, nbytes, pairs):
    """Runs each of runs (name: function) pairs times, in turn, each into a
    fresh out (None: each run checks its own bytes); returns the times by name."""
    secs = {name: [] for name in runs}
    for _ in range(pairs):
        for name, run in runs.items():
            if out is not None and os.path.exists(out):
                os.unlink(out)
            secs[name].append(run())
            if out is not None and os.path.getsize(out) != nbytes:
                sys.exit(f"{name} wrote {os.path.getsize(out)} bytes, not {nbytes}")
    if out is not None:
        os.unlink(out)
    return secs


def report(title, secs, base):
    """Prints each row's best and median wall time and median CPU time, and
    their ratios to base's."""
    print(title)
    def figures(runs):
        wall = [w for w, _ in runs]
        return min(wall), statistics.median(wall), statistics.median([c for _, c in runs])
    bbest, bmed, bcpu = figures(secs[base])
    for name, runs in secs.items():
        best, med, cpu = figures(runs)
        line = f"  {name:20} wall best {best * 1000:7.1f} ms  median {med * 1000:7.1f} ms  CPU median {cpu * 1000:7.1f} ms"
        if name != base:
            line += f"  / {base}: best {best / bbest:.2f}  median {med / bmed:.2f}  CPU {cpu / bcpu:.2f}"
        print(line, flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--pairs", type=int, default=7)
    ap.add_argument("--records", type=int, default=10_000_000)
    ap.add_argument("--tmpfs", default="/dev/shm", help="a tmpfs folder to write into")
    ap.add_argument("--disk", default=os.path.join(ROOT, "build-bench"),
                    help="a folder on a disk file system to write into")
    ap.add_argument("--against", action="append", default=[], metavar="BIN",
                    help="another recgen binary to run in the same alternation (repeatable)")
    args = ap.parse_args()

    build(args.build)
    recgen = os.path.join(args.build, "recgen")
    baseline = os.path.join(args.build, "bench", "stdio_baseline")
    chosen = {k: v for k, v in os.environ.items() if k != "RECGEN_LAYOUT"}
    # name, binary, environment
    bins = ([("recgen", recgen, chosen), ("recgen portable", recgen, dict(chosen, RECGEN_LAYOUT="portable"))]
            + [(f"against{k + 1}", b, chosen) for k, b in enumerate(args.against)])
    n = args.records
    nbytes = filesize(n)
    global LIMIT
    LIMIT = nbytes + (1 << 20)
    print(f"{n:,} records ({nbytes:,} bytes), {args.pairs} runs each, alternating")
    for k, other in enumerate(args.against):
        print(f"  against{k + 1} is {other}")

    def rows(out, pin=()):
        runs = {name: (lambda b=b, e=e: timed(list(pin) + [b], f"{out}\n{n}\n", e)) for name, b, e in bins}
        runs["dd"] = lambda: timed(list(pin) + ["dd", "if=/dev/zero", f"of={out}", "bs=1M", "iflag=count_bytes",
                                                f"count={nbytes}"])
        return runs

    for title, where, pin in (("into tmpfs", args.tmpfs, ()), ("into a disk file system", args.disk, ()),
                              ("one CPU (taskset -c 0), into tmpfs", args.tmpfs, ("taskset", "-c", "0"))):
        work = tempfile.mkdtemp(prefix="recgen-bench-", dir=where)
        try:
            out = os.path.join(work, "out.txt")
            report(f"{title} ({where})", alternate(rows(out, pin), out, nbytes, args.pairs), "dd")
        finally:
            shutil.rmtree(work)

    # Into a FIFO that a fast reader empties: where recgen waits for room in
    # the pipe instead of blocking in write().
    work = tempfile.mkdtemp(prefix="recgen-bench-", dir=args.tmpfs)
    try:
        fifo = os.path.join(work, "fifo")
        os.mkfifo(fifo)
        runs = {name: (lambda b=b, e=e: piped([b], fifo, nbytes, f"{fifo}\n{n}\n", e)) for name, b, e in bins}
        runs["dd"] = lambda: piped(["dd", "if=/dev/zero", f"of={fifo}", "bs=1M", "iflag=count_bytes",
                                    f"count={nbytes}"], fifo, nbytes)
        report("into a FIFO read by dd bs=1M", alternate(runs, None, nbytes, args.pairs), "dd")
    finally:
        shutil.rmtree(work)

    # The second CPU busy with another process: both CPUs allowed, against
    # one CPU, under the same load.
    if os.cpu_count() and os.cpu_count() > 1:
        hog = subprocess.Popen(["taskset", "-c", "1", "sh", "-c", "while :; do :; done"])
        work = tempfile.mkdtemp(prefix="recgen-bench-", dir=args.tmpfs)
        try:
            out = os.path.join(work, "out.txt")
            runs = {}
            for name, b, e in bins:
                runs[name] = lambda b=b, e=e: timed([b], f"{out}\n{n}\n", e)
                runs[f"{name} 1 CPU"] = lambda b=b, e=e: timed(["taskset", "-c", "0", b], f"{out}\n{n}\n", e)
            report("second CPU busy, into tmpfs", alternate(runs, out, nbytes, args.pairs), "recgen 1 CPU")
        finally:
            hog.kill()
            hog.wait()
            shutil.rmtree(work)

    work = tempfile.mkdtemp(prefix="recgen-bench-", dir=args.tmpfs)
    try:
        out = os.path.join(work, "out.txt")
        runs = {"recgen": lambda: timed([recgen], f"{out}\n{n}\n", chosen),
                "stdio": lambda: timed([baseline, out, str(n)])}
        report("against a plain stdio writer, into tmpfs", alternate(runs, out, nbytes, 3), "recgen")
        # A reader of 20 MB/s holds the run back; recgen should sleep, not spin.
        slow = 1_000_000
        for name, b, e in bins:
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            fifo = os.path.join(work, "fifo")
            os.mkfifo(fifo)
            reader = threading.Thread(target=drip, args=(fifo, 20_000_000))
            reader.start()
            subprocess.run([b], input=f"{fifo}\n{slow}\n", text=True, stdout=subprocess.DEVNULL, check=True, env=e)
            wall = time.perf_counter() - start
            reader.join()
            os.unlink(fifo)
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpu = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
            print(f"  {name}: CPU time behind a 20 MB/s reader ({slow:,} records): "
                  f"{cpu:.2f} s of {wall:.2f} s wall, {100 * cpu / wall:.1f}%")
    finally:
        shutil.rmtree(work)

    if shutil.which("valgrind"):
        # The records' own cost: what 1,000,000 more records add, so that
        # start-up and the dialogue drop out.
        def instructions(binary, env, m):
            cg = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", binary],
                                input=f"/dev/null\n{m}\n", capture_output=True, text=True, check=True,
                                env=dict(env, RECGEN_THREADS="1"))
            return int([line for line in cg.stderr.splitlines() if "Collected" in line][0].split()[-1])
        for name, binary, env in bins:
            more = instructions(binary, env, 2_000_000) - instructions(binary, env, 1_000_000)
            print(f"  {name}: instructions per record (callgrind, one lane, 2,000,000 records to /dev/null "
                  f"less 1,000,000): {more / 1_000_000:.1f}")

    for m in (1_000, 100_000_000) if os.path.exists("/usr/bin/time") else ():
        for name, binary, env in bins:
            peak = peakrss([binary], f"/dev/null\n{m}\n", env)
            print(f"  {name}: peak resident memory at {m:,} records: {peak / 1024:.1f} MiB")


def drip(fifo, rate):
    """Reads fifo to its end at about rate bytes a second."""
    with open(fifo, "rb", buffering=0) as f:
        while f.read(rate // 100):
            time.sleep(0.01)


if __name__ == "__main__":
    main()
