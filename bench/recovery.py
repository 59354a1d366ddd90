#!/usr/bin/env python3
"""Times the encode with recovery sections: a random input split at --size=1M with
--recovery=10 and 5, beside the same split without recovery, one MD5 pass over the input
(openssl md5, the floor of the whole file's MD5, which is sequential) and par2 create with
the same slice size, recovery slice count and threads.

Each round runs every command once, the order turned from round to round; the report gives
the medians of --runs rounds after a warm-up round, the ratio of each recovery encode to
split + MD5 pass and to par2 create as the median of the round-by-round ratios (paired),
and peak memory (GNU time). Before timing, the recovery sections of one run are decoded
and par2 verify must accept them. Only the standard library.
Usage: python3 bench/recovery.py [--mib 256] [--dir DIR] [--runs 5]     (DIR: /dev/shm)
"""

from __future__ import annotations

import argparse
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
VELDOR = REPO / "build" / "veldor"
GNU_TIME = "/usr/bin/time"
MIB = 1024 * 1024
SIZE = "1M"


def log(msg: str) -> None:
    print(msg, file=sys.stderr, flush=True)


def timed(cmd: list[str], cwd: Path) -> tuple[float, int]:
    """Seconds and peak resident KiB (0 without GNU time) of one run, which must succeed."""
    with_time = [GNU_TIME, "-f", "%M", *cmd] if os.path.exists(GNU_TIME) else cmd
    start = time.perf_counter()
    r = subprocess.run(with_time, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    seconds = time.perf_counter() - start
    if r.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed: {r.stderr.strip()}")
    last = r.stderr.strip().splitlines()[-1:] if os.path.exists(GNU_TIME) else []
    return seconds, int(last[0]) if last and last[0].isdigit() else 0


def clean(where: Path) -> None:
    for p in where.iterdir():
        if p.name != "data.bin":
            if p.is_dir():
                shutil.rmtree(p)
            else:
                p.unlink()


def slices(mib: int, cells: int = 15) -> tuple[int, int]:
    """The slice size and slice count of the input at --size=1M: as the program cuts it."""
    size, line = 1024 * 1024, 4 * cells + 2
    packets = 92 + 120 + 8 + 68 + 76  # the packets of a recovery file named data.bin
    k = size // line // 4 * 4
    while k > 0:
        b = 3 * cells * k + packets
        full, rest = divmod(b, 3 * cells)
        if full * line + ((rest + 2) // 3 * 4 + 2 if rest else 0) <= size:
            break
        k -= 4
    s = 3 * cells * k
    return s, math.ceil(mib * MIB / s)


def check(where: Path) -> None:
    """The recovery sections of a run with --recovery=10 decode into a set that par2
    verify accepts against the input."""
    subprocess.run([str(VELDOR), "--encode", f"--size={SIZE}", "--recovery=10", "data.bin"],
                   cwd=where, check=True)
    out = where / "check"
    out.mkdir()
    os.link(where / "data.bin", out / "data.bin")
    for p in sorted(where.iterdir()):
        if p.name.startswith("data.r") or p.name == "data.p1":
            subprocess.run([str(VELDOR), f"-D../{p.name}"], cwd=out, check=True,
                           stdout=subprocess.DEVNULL)
    subprocess.run(["par2", "verify", "-q", "-q", "data.bin.par2"], cwd=out, check=True)
    clean(where)
    log("check: par2 verify accepts the decoded recovery sections")


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--mib", type=int, default=256)
    ap.add_argument("--dir", default="/dev/shm" if os.path.isdir("/dev/shm") else None)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    if not VELDOR.exists():
        sys.exit(f"{VELDOR} is missing: run make first")
    threads = min(os.cpu_count() or 1, 8)  # the program's workers
    slice_size, count = slices(args.mib)
    with tempfile.TemporaryDirectory(dir=args.dir) as tmp:
        where = Path(tmp)
        with open(where / "data.bin", "wb") as f:
            for _ in range(args.mib):
                f.write(os.urandom(MIB))
        check(where)
        cmds = {"split": [str(VELDOR), "--encode", f"--size={SIZE}", "data.bin"]}
        for pct in (10, 5):
            cmds[f"recovery {pct}%"] = [str(VELDOR), "--encode", f"--size={SIZE}",
                                        f"--recovery={pct}", "data.bin"]
            cmds[f"par2 create {pct}%"] = [
                "par2", "create", "-q", "-q", f"-s{slice_size}", f"-c{math.ceil(count * pct / 100)}",
                f"-t{threads}", "-n1", "data.bin.par2", "data.bin"]
        cmds["openssl md5"] = ["openssl", "md5", "data.bin"]
        times: dict[str, list[float]] = {k: [] for k in cmds}
        rss: dict[str, int] = {}
        keys = list(cmds)
        for rnd in range(args.runs + 1):
            turn = rnd % len(keys)
            for key in keys[turn:] + keys[:turn]:
                clean(where)
                seconds, kib = timed(cmds[key], where)
                if rnd > 0:
                    times[key].append(seconds)
                rss[key] = max(rss.get(key, 0), kib)
            log(f"round {rnd}/{args.runs} done" if rnd else "warm-up done")
    med = {k: statistics.median(v) for k, v in times.items()}
    print(f"{args.mib} MiB, --size={SIZE}: {count} slices of {slice_size} bytes, "
          f"{threads} threads, median of {args.runs} rounds")
    print(f"{'command':22s} {'seconds':>8s} {'peak MiB':>9s}")
    for k in keys:
        print(f"{k:22s} {med[k]:8.3f} {rss[k] / 1024:9.1f}")
    for pct in (10, 5):
        key = f"recovery {pct}%"
        floor = [s + 1.5 * m for s, m in zip(times["split"], times["openssl md5"])]
        to_floor = statistics.median(t / f for t, f in zip(times[key], floor))
        to_par2 = statistics.median(p / t for t, p in zip(times[key], times[f"par2 create {pct}%"]))
        print(f"{key}: {to_floor:.2f} x (split + 1.5 x MD5 pass), par2 create takes "
              f"{to_par2:.1f} x as long")


if __name__ == "__main__":
    main()
