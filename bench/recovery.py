#!/usr/bin/env python3
"""Times recovery: the encode with recovery sections, the rebuild of lost sections in the
decode, and the encode at the default section size.

encode: a random input split at --size=1M with --recovery=10 and 5, beside the same split
without recovery, one MD5 pass over the input (openssl md5, the floor of the whole file's
MD5, which is sequential) and par2 create with the same slice size, recovery slice count
and threads. Before timing, the recovery sections of one run are decoded and par2 verify
must accept them.

rebuild: everything that --size=1M --recovery=10 writes (data sections, recovery sections,
the index) in one folder, and a copy of that folder with R of its data sections deleted
(R being its recovery sections, 10% of the slices: spread over the run, the first, the
last and the middle among them); veldor --decode of the folder with sections lost, which
rebuilds them, beside veldor --decode of the complete folder, each run from within its
folder on every file in it. Before timing, both outputs are compared with the input (cmp).

default: one encode at the default --size with --recovery=10 (one slice of 23,400 bytes a
section at the default cells), timed once with its peak memory, and par2 create with the
same slice size, count and threads, killed after --par2-timeout seconds.

Each round of a part runs its commands once each, the order turned from round to round; the
report gives the medians of --runs rounds after a warm-up round, each ratio as the median of
the round-by-round ratios (paired), and peak memory (GNU time). Only the standard library.
Usage: python3 bench/recovery.py [--mib 256] [--dir DIR] [--runs 5]     (DIR: /dev/shm)
                                 [--parts encode,rebuild,default] [--par2-timeout 600]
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
from pathlib import Path

from benchlib import MIB, VELDOR, log, random_file, timed

SIZE = "1M"
DEFAULT_SIZE = 32767  # the section size without --size: data characters a section


def clean(where: Path) -> None:
    for p in where.iterdir():
        if p.name != "data.bin":
            if p.is_dir():
                shutil.rmtree(p)
            else:
                p.unlink()


def slices(mib: int, size: int = 1024 * 1024, cells: int = 15) -> tuple[int, int]:
    """The slice size and slice count of the input at --size=size: as the program cuts it."""
    line = 4 * cells + 2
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


def same(a: Path, b: Path) -> bool:
    return subprocess.run(["cmp", "-s", str(a), str(b)]).returncode == 0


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


def ratio(times: dict[str, list[float]], a: str, b: str) -> float:
    """The median of the round-by-round ratios a / b."""
    return statistics.median(x / y for x, y in zip(times[a], times[b]))


def rounds(cmds: dict[str, tuple[list[str], Path]], runs: int,
           before=None) -> tuple[dict[str, list[float]], dict[str, int]]:
    """A warm-up round and runs rounds of every command, the order turned each round;
    before(key) runs ahead of each command, outside its time."""
    times: dict[str, list[float]] = {k: [] for k in cmds}
    rss: dict[str, int] = {}
    keys = list(cmds)
    for rnd in range(runs + 1):
        turn = rnd % len(keys)
        for key in keys[turn:] + keys[:turn]:
            if before:
                before(key)
            seconds, kib, _ = timed(*cmds[key])
            if rnd > 0:
                times[key].append(seconds)
            rss[key] = max(rss.get(key, 0), kib)
        log(f"round {rnd}/{runs} done" if rnd else "warm-up done")
    return times, rss


def encode_part(where: Path, mib: int, runs: int, threads: int) -> None:
    slice_size, count = slices(mib)
    check(where)
    cmds = {"split": ([str(VELDOR), "--encode", f"--size={SIZE}", "data.bin"], where)}
    for pct in (10, 5):
        cmds[f"recovery {pct}%"] = ([str(VELDOR), "--encode", f"--size={SIZE}",
                                     f"--recovery={pct}", "data.bin"], where)
        cmds[f"par2 create {pct}%"] = ([
            "par2", "create", "-q", "-q", f"-s{slice_size}", f"-c{math.ceil(count * pct / 100)}",
            f"-t{threads}", "-n1", "data.bin.par2", "data.bin"], where)
    cmds["openssl md5"] = (["openssl", "md5", "data.bin"], where)
    times, rss = rounds(cmds, runs, lambda _: clean(where))
    clean(where)
    med = {k: statistics.median(v) for k, v in times.items()}
    print(f"encode: {mib} MiB, --size={SIZE}: {count} slices of {slice_size} bytes, "
          f"{threads} threads, median of {runs} rounds")
    print(f"{'command':22s} {'seconds':>8s} {'peak MiB':>9s}")
    for k in cmds:
        print(f"{k:22s} {med[k]:8.3f} {rss[k] / 1024:9.1f}")
    for pct in (10, 5):
        key = f"recovery {pct}%"
        floor = [s + 1.5 * m for s, m in zip(times["split"], times["openssl md5"])]
        to_floor = statistics.median(t / f for t, f in zip(times[key], floor))
        to_par2 = ratio(times, f"par2 create {pct}%", key)
        print(f"{key}: {to_floor:.2f} x (split + 1.5 x MD5 pass), par2 create takes "
              f"{to_par2:.1f} x as long")


def rebuild_part(where: Path, mib: int, runs: int) -> None:
    slice_size, count = slices(mib)
    enc = where / "encoded"
    enc.mkdir()
    os.link(where / "data.bin", enc / "data.bin")
    subprocess.run([str(VELDOR), "--encode", f"--size={SIZE}", "--recovery=10", "data.bin"],
                   cwd=enc, check=True)
    (enc / "data.bin").unlink()
    names = sorted(p.name for p in enc.iterdir())
    recovery = sum(1 for n in names if n.startswith("data.r"))
    if recovery != math.ceil(count / 10):
        sys.exit(f"{recovery} recovery sections for {count} slices: expected "
                 f"{math.ceil(count / 10)}")
    # R of the data sections that hold a slice, spread over the run: the first, the last
    # (the short one) and evenly between them.
    lost = sorted({1 + round(i * (count - 1) / max(recovery - 1, 1)) for i in range(recovery)})
    if len(lost) != recovery:
        sys.exit(f"cannot spread {recovery} lost sections over {count}")
    folders = {"complete": where / "complete", "lost": where / "lost"}
    for key, folder in folders.items():
        folder.mkdir()
        for n in names:
            if key == "complete" or n not in {f"data.{i}" for i in lost}:
                os.link(enc / n, folder / n)
    operands = {k: sorted(p.name for p in f.iterdir()) for k, f in folders.items()}
    shutil.rmtree(enc)
    cmds = {k: ([str(VELDOR), "--decode", *operands[k]], f) for k, f in folders.items()}

    def drop_output(key: str) -> None:
        (folders[key] / "data.bin").unlink(missing_ok=True)

    for key, (cmd, cwd) in cmds.items():
        drop_output(key)
        r = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                           text=True)
        if r.returncode != 0 or not same(cwd / "data.bin", where / "data.bin"):
            sys.exit(f"{key}: the decode did not give back the input (exit {r.returncode})"
                     f"\n{r.stderr}")
    log(f"check: both folders decode to the input, {len(lost)} sections rebuilt "
        f"({lost[0]}, {lost[len(lost) // 2]} ... {lost[-1]} among them)")
    times, rss = rounds(cmds, runs, drop_output)
    med = {k: statistics.median(v) for k, v in times.items()}
    print(f"rebuild: {mib} MiB, --size={SIZE} --recovery=10: {count} data sections, "
          f"{recovery} recovery sections, {len(lost)} data sections lost, median of {runs} "
          f"rounds")
    print(f"{'veldor --decode':22s} {'seconds':>8s} {'peak MiB':>9s}")
    for k in cmds:
        print(f"{k + ' folder':22s} {med[k]:8.3f} {rss[k] / 1024:9.1f}")
    print(f"rebuild: lost / complete {ratio(times, 'lost', 'complete'):.2f} (paired)")
    clean(where)


def default_part(where: Path, mib: int, threads: int, par2_timeout: float) -> None:
    slice_size, count = slices(mib, DEFAULT_SIZE)
    recovery = math.ceil(count / 10)
    log(f"default: the encode at the default --size, {count} slices, {recovery} recovery")
    seconds, kib, _ = timed([str(VELDOR), "--encode", "--recovery=10", "data.bin"], where)
    written = sum(1 for p in where.iterdir() if p.name.startswith("data.r"))
    clean(where)
    if written != recovery:
        sys.exit(f"{written} recovery sections written, expected {recovery}")
    print(f"default --size: {mib} MiB, {count} slices of {slice_size} bytes, "
          f"{recovery} recovery sections, one run each")
    print(f"{'command':22s} {'seconds':>8s} {'peak MiB':>9s}")
    print(f"{'recovery 10%':22s} {seconds:8.3f} {kib / 1024:9.1f}")
    log(f"default: par2 create, for at most {par2_timeout:g} s")
    seconds, kib, _ = timed(["par2", "create", "-q", "-q", f"-s{slice_size}", f"-c{recovery}",
                          f"-t{threads}", "-n1", "data.bin.par2", "data.bin"], where,
                         par2_timeout)
    clean(where)
    if seconds < 0:
        print(f"{'par2 create 10%':22s} did not finish in {par2_timeout:g} s")
    else:
        print(f"{'par2 create 10%':22s} {seconds:8.3f} {kib / 1024:9.1f}")


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--mib", type=int, default=256)
    ap.add_argument("--dir", default="/dev/shm" if os.path.isdir("/dev/shm") else None)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--parts", default="encode,rebuild,default",
                    help="which parts to run, comma-separated: encode, rebuild, default")
    ap.add_argument("--par2-timeout", type=float, default=600,
                    help="seconds that par2 create may take at the default --size")
    args = ap.parse_args()
    parts = args.parts.split(",")
    if not parts or any(p not in ("encode", "rebuild", "default") for p in parts):
        ap.error(f"unknown part in --parts={args.parts}")
    if not VELDOR.exists():
        sys.exit(f"{VELDOR} is missing: run make first")
    threads = min(os.cpu_count() or 1, 8)  # the program's workers
    with tempfile.TemporaryDirectory(dir=args.dir) as tmp:
        where = Path(tmp)
        random_file(where / "data.bin", args.mib * MIB)
        for part in parts:
            load = os.getloadavg()[0]
            if part == "encode":
                encode_part(where, args.mib, args.runs, threads)
            elif part == "rebuild":
                rebuild_part(where, args.mib, args.runs)
            else:
                default_part(where, args.mib, threads, args.par2_timeout)
            print(f"{part}: load average {load:.1f} before, {os.getloadavg()[0]:.1f} after "
                  f"({os.cpu_count()} cores)")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
