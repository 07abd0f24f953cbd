#!/usr/bin/env python3
"""Time the scan-mode adapter beside dd on generated state documents, with
the CPU time and peak memory of every run.

    bench/measure.py ADAPTER [--sizes "tiny 64M 256M"] [--runs 5] [--work DIR]
                     [--no-flush-adapter PATH] [--gen PATH] [--limit-as KIB]

For each size the benchmark generator (../shared/bench/gen_state.py beside
this checkout, seed 1) makes the document and the bytes the adapter must
leave in it. Then, round by round so that every program meets the same
machine, each of these runs on a fresh copy of the document (the copy is
not timed):

  dd        dd if=DOC of=OUT bs=1M: reading and writing the file in 1 MiB
            pieces, the floor for a save without the flush
  ddsync    the same with conv=fdatasync: the floor for a durable save
  adapter   ADAPTER DOC, the durable save
  no-flush  the adapter built without the flush (--no-flush-adapter, e.g.
            build/release/bench/scan_mode_no_flush), when given

One round first is not counted (the caches warm up). The table gives per
program the median wall time, the median CPU time (user and system, from
the child's rusage) and the peak resident memory (the largest ru_maxrss of
its runs, in MiB), and the adapters' median wall time as a multiple of dd's
and ddsync's. Each program is started by a small shell that forks it and
ends (a child's ru_maxrss would count this interpreter's memory too): the
wall times include that start, the same for every program. Every adapter output is compared with the generator's
expected bytes: a mismatch, or an adapter that fails, ends the script with
exit status 1.

--limit-as KIB also runs each adapter once per size under that address-space
limit (RLIMIT_AS, in KiB: 262144 is 256 MiB) and says whether it passed: it
exited 0 and left the expected bytes. --sizes takes what the generator does:
"tiny", or a byte count with K, M or G (1G included). The work folder needs
about four times the largest document free.
"""

import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

CHECKOUT = Path(__file__).resolve().parent.parent


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("adapter", help="the adapter binary (durable save)")
    p.add_argument("--sizes", default="tiny 64M 256M", help='document sizes (default "tiny 64M 256M")')
    p.add_argument("--runs", type=int, default=5, help="counted rounds per size (default 5)")
    p.add_argument("--work", default="/tmp/orvale-measure", help="scratch folder (default /tmp/orvale-measure)")
    p.add_argument("--no-flush-adapter", help="the adapter built without the flush")
    p.add_argument("--gen", default=str(CHECKOUT / ".." / "shared" / "bench" / "gen_state.py"),
                   help="the document generator (default ../shared/bench/gen_state.py)")
    p.add_argument("--limit-as", type=int, metavar="KIB",
                   help="also run each adapter once under this address-space limit")
    args = p.parse_args()
    if args.runs < 1:
        p.error("--runs must be at least 1")
    for name in ("adapter", "no_flush_adapter"):
        path = getattr(args, name)
        if path is not None:
            path = os.path.abspath(path)
            if not os.access(path, os.X_OK):
                p.error(f"{path} is not an executable file")
            setattr(args, name, path)
    return args


def generate(gen, size, docs):
    """The document of `size` and its expected bytes, made once."""
    doc, expect = docs / f"state-{size}.json", docs / f"state-{size}.expect"
    if not (doc.exists() and expect.exists()):
        subprocess.run([sys.executable, gen, "--size", size, "--seed", "1", "-o", str(doc), "--expect", str(expect)],
                       check=True, stderr=subprocess.DEVNULL)
    return doc, expect


def same_bytes(a, b):
    """Whether two files hold the same bytes, read in pieces."""
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


# PR_SET_CHILD_SUBREAPER: orphans of this script's children become its own.
PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    """Whether the programs can be measured apart from this interpreter: a
    child's ru_maxrss counts the memory of the process it was forked from,
    so each program is started by a small shell that forks it and ends, and
    reaped here."""
    try:
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        return libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0
    except (OSError, AttributeError):
        return False


SUBREAPER = False


def run(argv, limit_kib=None):
    """Runs argv with no input and its outputs discarded: (exit status, wall
    seconds, CPU seconds, peak RSS in KiB)."""
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (limit_kib * 1024, limit_kib * 1024))

    start = time.perf_counter()
    launch = ["/bin/sh", "-c", '"$@" &', "sh"] + argv if SUBREAPER else argv
    child = subprocess.Popen(launch, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             preexec_fn=limit if limit_kib is not None else None)
    if SUBREAPER:
        child.wait()  # the shell, gone once the program is started
        _, status, usage = os.wait4(-1, 0)  # the program, now this script's child
    else:
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)  # reaped here: Popen must not wait again
    wall = time.perf_counter() - start
    return os.waitstatus_to_exitcode(status), wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def fresh_copy(doc, work):
    """A copy of the document the next run may change, its page cache warm
    like the document's."""
    copy = work / "run" / "state.json"
    copy.unlink(missing_ok=True)
    shutil.copyfile(doc, copy)
    return copy


def main():
    global SUBREAPER
    args = parse_args()
    SUBREAPER = become_subreaper()
    work = Path(args.work)
    (work / "docs").mkdir(parents=True, exist_ok=True)
    (work / "run").mkdir(parents=True, exist_ok=True)
    out = work / "run" / "out.json"

    programs = [
        ("dd", lambda doc: ["dd", f"if={doc}", f"of={out}", "bs=1M", "status=none"], None),
        ("ddsync", lambda doc: ["dd", f"if={doc}", f"of={out}", "bs=1M", "conv=fdatasync", "status=none"], None),
        ("adapter", lambda doc: [args.adapter, str(doc)], args.adapter),
    ]
    if args.no_flush_adapter:
        programs.append(("no-flush", lambda doc: [args.no_flush_adapter, str(doc)], args.no_flush_adapter))

    print(f"measure.py: median of {args.runs} rounds after 1 warm-up round; CPU = user + system; "
          f"peak RSS = the largest ru_maxrss of the runs")
    print(f"machine: {os.cpu_count()} CPUs, load average {os.getloadavg()[0]:.2f}; adapter: {args.adapter}")
    if args.no_flush_adapter:
        print(f"without the flush: {args.no_flush_adapter}")
    if not SUBREAPER:
        print("peak RSS includes this interpreter's own (no subreaper here): compare it with dd's")
    print()

    header = ("document", "program", "wall ms", "CPU ms", "peak RSS MiB", "x dd", "x ddsync")
    rows = [header]
    failures = []
    limit_lines = []
    for size in args.sizes.split():
        doc, expect = generate(args.gen, size, work / "docs")
        walls = {name: [] for name, _, _ in programs}
        cpus = {name: [] for name, _, _ in programs}
        rss = {name: 0 for name, _, _ in programs}
        for rnd in range(args.runs + 1):
            for name, argv, adapter in programs:
                copy = fresh_copy(doc, work)
                out.unlink(missing_ok=True)
                code, wall, cpu, peak = run(argv(copy))
                if adapter is not None:
                    if code != 0:
                        failures.append(f"{size} {name}: exit status {code}")
                    elif not same_bytes(copy, expect):
                        failures.append(f"{size} {name}: the output differs from {expect}")
                elif code != 0:
                    failures.append(f"{size} {name}: exit status {code}")
                if rnd == 0:
                    continue  # the warm-up round
                walls[name].append(wall)
                cpus[name].append(cpu)
                rss[name] = max(rss[name], peak)
        dd = statistics.median(walls["dd"])
        ddsync = statistics.median(walls["ddsync"])
        for name, _, adapter in programs:
            wall = statistics.median(walls[name])
            rows.append((f"{size} ({os.path.getsize(doc)} B)", name, f"{wall * 1000:.1f}",
                         f"{statistics.median(cpus[name]) * 1000:.1f}", f"{rss[name] / 1024:.1f}",
                         f"{wall / dd:.2f}" if adapter else "-", f"{wall / ddsync:.2f}" if adapter else "-"))
        if args.limit_as is not None:
            for name, argv, adapter in programs:
                if adapter is None:
                    continue
                copy = fresh_copy(doc, work)
                code, wall, _, peak = run(argv(copy), args.limit_as)
                passed = code == 0 and same_bytes(copy, expect)
                limit_lines.append(f"{size} {name} under a {args.limit_as} KiB address-space limit: "
                                   f"{'passed' if passed else 'FAILED'} (exit status {code}, "
                                   f"{wall * 1000:.1f} ms, peak RSS {peak / 1024:.1f} MiB)")

    widths = [max(len(r[i]) for r in rows) for i in range(len(header))]
    for i, r in enumerate(rows):
        print("  ".join(c.ljust(w) if j < 2 else c.rjust(w) for j, (c, w) in enumerate(zip(r, widths))).rstrip())
        if i == 0:
            print("  ".join("-" * w for w in widths))
    for line in limit_lines:
        print(line)
    print()
    if failures:
        for f in failures:
            print(f"FAILED: {f}")
        return 1
    print("every adapter output matched the expected bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
