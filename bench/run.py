#!/usr/bin/env python3
"""Side-by-side benchmark: veldor against GNU sharutils, uudeview and C I/O floors.

Makes a random input in a tmpfs folder and again in a folder on a disk (--dir), checks that
every tool's output decodes back to the original, then times every command: a warm-up
round, then --runs rounds, all commands in turn in each round and the order turned by one
from round to round. It reports medians, throughput, paired ratios (the median of the
round-by-round ratios) and peak memory, times a 1 KiB input against GNU sharutils over many
rounds, measures the peak memory of a large input, and prints the targets of the program's
speed work with the figures measured, as tables on stdout, as JSON and as an SVG chart.
A last table gives the GB/s of the GF(2^16) region multiply-add of recovery on one core,
per kernel (build/gf16_speed, from bench/gf16_speed.cpp).

The floors are bench/floor.c, compiled here: reading the input and writing the same number
of bytes with page-aligned buffers and no coding, and creating the same section files of
the same sizes in one folder on one thread and on every core.

Only the Python standard library is used.
"""

from __future__ import annotations

import argparse
import datetime
import json
import os
import platform
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional

REPO = Path(__file__).resolve().parent.parent
DEFAULT_OUT = REPO / "bench" / "results" / "latest.json"
GNU_TIME = "/usr/bin/time"
MIB = 1024 * 1024

# Debian package that brings each peer tool.
PEER_PACKAGES = {
    "uuencode": "sharutils",
    "uudecode": "sharutils",
    "uuenview": "uudeview",
    "uudeview": "uudeview",
}

# Names of the section files veldor writes when splitting data.bin.
SECTION_NAME = re.compile(r"^data\.[0-9]+$")


def log(msg: str) -> None:
    """Progress and diagnostics go to stderr so that stdout holds only the report."""
    print(msg, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------
# Tools


def install_missing(no_install: bool) -> None:
    """Installs the peer tools and GNU time from Debian's packages when they are missing."""
    packages = sorted({pkg for tool, pkg in PEER_PACKAGES.items() if shutil.which(tool) is None})
    if not os.path.exists(GNU_TIME):
        packages.append("time")
    if not packages:
        return
    if no_install or os.geteuid() != 0:
        log(f"missing packages {' '.join(packages)}; not installing "
            f"({'--no-install' if no_install else 'not root'}), their rows are skipped")
        return
    log(f"installing {' '.join(packages)} ...")
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    install = ["apt-get", "install", "-y", "-qq", "-o", "DPkg::Lock::Timeout=300", *packages]
    if subprocess.run(install, env=env, stdout=subprocess.DEVNULL).returncode != 0:
        # A machine that never fetched the package lists needs an update first.
        subprocess.run(["apt-get", "update", "-qq", "-o", "DPkg::Lock::Timeout=300"], env=env)
        subprocess.run(install, env=env, stdout=subprocess.DEVNULL)


def tool_version(argv: list[str]) -> str:
    """First line a tool prints about its version, or an empty string."""
    try:
        p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           stdin=subprocess.DEVNULL, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return ""
    lines = p.stdout.decode(errors="replace").strip().splitlines()
    return lines[0].strip() if lines else ""


def git_describe(program: str) -> str:
    """The commit of the work tree that holds the program (build/veldor lies inside it),
    marked "-dirty" when that tree's sources have changes not committed."""
    where = Path(program).parent
    try:
        top = subprocess.run(["git", "-C", str(where), "rev-parse", "--show-toplevel"],
                             capture_output=True, text=True).stdout.strip() or str(REPO)
        head = subprocess.run(["git", "-C", top, "rev-parse", "--short", "HEAD"],
                              capture_output=True, text=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", top, "status", "--porcelain", "--", "src"],
                               capture_output=True, text=True).stdout.strip()
    except OSError:
        return ""
    return head + ("-dirty" if head and dirty else "")


def cpu_name() -> str:
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor()


def fs_type(path: Path) -> str:
    """File-system type of the mount that holds path, from /proc/mounts."""
    best, kind = "", "unknown"
    try:
        for line in Path("/proc/mounts").read_text().splitlines():
            parts = line.split()
            mount = parts[1]
            inside = str(path) == mount or str(path).startswith(mount.rstrip("/") + "/")
            if inside and len(mount) > len(best):
                best, kind = mount, parts[2]
    except OSError:
        pass
    return kind


# ---------------------------------------------------------------------------
# Running one command


@dataclass
class Run:
    seconds: float
    status: int
    max_rss_kib: Optional[int]
    timed_out: bool


def run_process(argv: list[str], cwd: Path, stdout_path: Optional[Path], log_path: Path,
                timeout: float, env: dict[str, str], with_gnu_time: bool) -> Run:
    """Runs argv once and measures its wall-clock time from spawn to reaped exit.

    With with_gnu_time the command runs under /usr/bin/time -v, whose "Maximum resident set
    size" becomes max_rss_kib; otherwise the figure comes from wait4's rusage."""
    time_file = log_path.with_suffix(".time")
    if with_gnu_time:
        remove([time_file])
        argv = [GNU_TIME, "-v", "-o", str(time_file), *argv]
    out = open(stdout_path, "wb") if stdout_path else open(log_path, "ab")
    err = open(log_path, "ab")
    try:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                env=env, start_new_session=True)
        timed_out = threading.Event()

        def kill() -> None:
            timed_out.set()
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

        timer = threading.Timer(timeout, kill)
        timer.start()
        _, wait_status, usage = os.wait4(proc.pid, 0)
        seconds = time.perf_counter() - start
        timer.cancel()
        proc.returncode = os.waitstatus_to_exitcode(wait_status)
    finally:
        out.close()
        err.close()
    rss: Optional[int] = usage.ru_maxrss
    if with_gnu_time:
        rss = None
        try:
            m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", time_file.read_text())
            rss = int(m.group(1)) if m else None
        except OSError:
            pass
    return Run(seconds, proc.returncode, rss, timed_out.is_set())


@dataclass
class Command:
    key: str
    label: str
    kind: str                    # "veldor", "peer" or "floor"
    group: str                   # "encode" or "decode"
    argv: list[str]
    cwd: Path
    outputs: Callable[[], list[Path]]   # files the command writes, removed around every run
    stdout_path: Optional[Path] = None  # the command's stdout is its output
    needs: list[str] = field(default_factory=list)   # tools that must be installed
    sections: Optional[int] = None      # section files a split wrote
    decode_input: Optional[str] = None  # whose encoded file the decoders read
    planned: int = 0                    # timed runs this command gets
    check_error: Optional[str] = None
    peak_rss_kib: Optional[int] = None
    check_seconds: Optional[float] = None
    times: list[float] = field(default_factory=list)
    by_round: dict[int, float] = field(default_factory=dict)  # the same times by round

    def shown(self, root: Path) -> str:
        """The command line as a person would type it in cwd, with the work directory and
        the repository left out of the paths."""
        text = " ".join(self.argv)
        if self.argv[:2] == ["bash", "-c"]:  # a pipeline, its redirections its own
            text = self.argv[2].removeprefix("set -o pipefail; ")
        elif self.stdout_path:
            text += f" > {self.stdout_path}"
        elif self.kind == "veldor":
            text += " > /dev/null"
        return text.replace(f"{root}/", "").replace(f"{REPO}/", "")


def remove(paths: list[Path]) -> None:
    for p in paths:
        try:
            p.unlink()
        except FileNotFoundError:
            pass


def run_command(cmd: Command, args: argparse.Namespace, env: dict[str, str], logs: Path,
                check: bool) -> Run:
    """One run of cmd on fresh ground: its outputs are removed before (and, for timed runs,
    after) the run, outside the measured time."""
    remove(cmd.outputs())
    log_path = logs / f"{cmd.key}.log"
    # Only the check run keeps the program's console output, for diagnosing a failure.
    if not check and cmd.stdout_path is None:
        log_path = Path(os.devnull)
    r = run_process(cmd.argv, cmd.cwd, cmd.stdout_path, log_path, args.timeout, env,
                    with_gnu_time=check and os.path.exists(GNU_TIME))
    if not check:
        remove(cmd.outputs())
    return r


def cmp_files(a: Path, b: Path) -> bool:
    return subprocess.run(["cmp", "-s", str(a), str(b)]).returncode == 0


def log_tail(logs: Path, key: str) -> str:
    try:
        text = (logs / f"{key}.log").read_text(errors="replace").strip().splitlines()
    except OSError:
        return ""
    return " | ".join(line.strip() for line in text[-3:] if line.strip())


# ---------------------------------------------------------------------------
# The benchmark


def build_commands(root: Path, veldor: str, floor: str,
                   size: int) -> tuple[dict[str, Command], dict[str, Path]]:
    """Sets up the working directories and the commands to time. Every command reads its
    input through a name of its own (a hard link), so no run removes another's input."""
    d = {name: root / name for name in
         ("input", "enc", "dec", "split", "merge", "gnu", "gdec", "uv", "udec", "floor",
          "fsplit1", "fsplitn", "check", "penc", "pdec", "gpenc", "gpdec")}
    for p in d.values():
        p.mkdir()
    original = d["input"] / "data.bin"
    # veldor's encoded file, linked here by the check: the input of every decoder.
    encoded = d["input"] / "data.uue"
    with open(original, "wb") as f:
        for left in range(size, 0, -MIB):
            f.write(os.urandom(min(MIB, left)))
    os.link(original, d["enc"] / "data.bin")
    os.link(original, d["split"] / "data.bin")
    sizes = root / "section-sizes"  # written by the check of the split encode

    def sections(where: Path) -> Callable[[], list[Path]]:
        return lambda: [where / n for n in os.listdir(where) if SECTION_NAME.match(n)]

    def files(*paths: Path) -> Callable[[], list[Path]]:
        return lambda: list(paths)

    def piped(tool: str, source: Path, out: Path) -> list[str]:
        """The tool between two pipes: its standard input and output are no files (the
        input is copied through cat, the output through cat into out)."""
        return ["bash", "-c", f"set -o pipefail; cat {source} | {tool} | cat > {out}"]

    cmds = [
        Command("veldor_encode", "veldor encode", "veldor", "encode",
                [veldor, "-O", "-Edata.bin"], d["enc"], files(d["enc"] / "data.uue")),
        Command("veldor_split", "veldor split encode (-M)", "veldor", "encode",
                [veldor, "-M", "-O", "-Edata.bin"], d["split"], sections(d["split"])),
        Command("gnu_uuencode", "GNU uuencode", "peer", "encode",
                ["uuencode", str(original), "data.bin"], d["gnu"], files(d["gnu"] / "data.uue"),
                stdout_path=d["gnu"] / "data.uue", needs=["uuencode"]),
        Command("uuenview", "uuenview -u", "peer", "encode",
                ["uuenview", "-u", str(original)], d["uv"], files(d["uv"] / "data.uue"),
                stdout_path=d["uv"] / "data.uue", needs=["uuenview"]),
        Command("floor_encode", "C floor: read input, write encoded size", "floor", "encode",
                [floor, "copy", str(original), str(d["floor"] / "encoded"), "ENCODED"],
                d["floor"], files(d["floor"] / "encoded")),
        Command("floor_split_1", "C floor: create the sections, 1 thread", "floor", "encode",
                [floor, "split", str(original), str(sizes), str(d["fsplit1"]), "1"],
                d["fsplit1"], sections(d["fsplit1"])),
        Command("floor_split_n", f"C floor: create the sections, {os.cpu_count()} threads",
                "floor", "encode",
                [floor, "split", str(original), str(sizes), str(d["fsplitn"]), "0"],
                d["fsplitn"], sections(d["fsplitn"])),
        Command("veldor_decode", "veldor decode", "veldor", "decode",
                [veldor, "-O", "-Ddata.uue"], d["dec"], files(d["dec"] / "data.bin")),
        Command("veldor_merge", "veldor merge decode (-M)", "veldor", "decode",
                [veldor, "-M", "-O", "-Ddata"], d["merge"], files(d["merge"] / "data.bin")),
        Command("gnu_uudecode", "GNU uudecode", "peer", "decode",
                ["uudecode", "-o", str(d["gdec"] / "data.bin"), str(encoded)], d["gdec"],
                files(d["gdec"] / "data.bin"), needs=["uudecode"]),
        Command("uudeview", "uudeview -i", "peer", "decode",
                ["uudeview", "-i", "-o", "-q", "-p", str(d["udec"]) + "/", str(encoded)],
                d["udec"], files(d["udec"] / "data.bin"), needs=["uudeview"]),
        Command("floor_decode", "C floor: read encoded, write decoded size", "floor", "decode",
                [floor, "copy", str(encoded), str(d["floor"] / "decoded"), str(size)],
                d["floor"], files(d["floor"] / "decoded")),
        Command("veldor_pipe_encode", "veldor --encode - --output=-, pipes", "veldor", "encode",
                piped(f"{veldor} --encode --name=data.bin - --output=-", original,
                      d["penc"] / "data.uue"), d["penc"], files(d["penc"] / "data.uue")),
        Command("gnu_pipe_uuencode", "GNU uuencode, pipes", "peer", "encode",
                piped("uuencode data.bin", original, d["gpenc"] / "data.uue"), d["gpenc"],
                files(d["gpenc"] / "data.uue"), needs=["uuencode"]),
        Command("veldor_pipe_decode", "veldor --decode - --output=-, pipes", "veldor", "decode",
                piped(f"{veldor} --decode - --output=-", encoded, d["pdec"] / "data.bin"),
                d["pdec"], files(d["pdec"] / "data.bin")),
        Command("gnu_pipe_uudecode", "GNU uudecode, pipes", "peer", "decode",
                piped("uudecode -o /dev/stdout", encoded, d["gpdec"] / "data.bin"), d["gpdec"],
                files(d["gpdec"] / "data.bin"), needs=["uudecode"]),
    ]
    return {c.key: c for c in cmds}, d


def build_floor(where: Path) -> Optional[str]:
    """Compiles bench/floor.c into where; None (and the floors left out) without a compiler."""
    cc = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")
    if not cc:
        log("no C compiler (cc): the floors are left out")
        return None
    exe = where / "floor"
    p = subprocess.run([cc, "-O2", "-pthread", "-o", str(exe), str(REPO / "bench" / "floor.c")],
                       capture_output=True, text=True)
    if p.returncode != 0:
        log(f"bench/floor.c did not build: {p.stderr.strip()}")
        return None
    return str(exe)


def fail(cmd: Command, why: str) -> None:
    if cmd.check_error is None:
        cmd.check_error = why
        log(f"  FAILED {cmd.label}: {why}")


def check_all(cmds: dict[str, Command], d: dict[str, Path], args: argparse.Namespace,
              env: dict[str, str], logs: Path, size: int) -> None:
    """Runs every command once (under /usr/bin/time -v, for its peak memory) and checks that
    what it wrote decodes back to the original. Encoders are checked with a decoder of their
    own family; the veldor encoder also with GNU uudecode, to catch a pair of matching faults."""
    original = d["input"] / "data.bin"
    encoded = d["input"] / "data.uue"

    def once(key: str) -> bool:
        cmd = cmds[key]
        missing = [t for t in cmd.needs if shutil.which(t) is None]
        if missing:
            fail(cmd, f"not installed: {' '.join(missing)}")
            return False
        r = run_command(cmd, args, env, logs, check=True)
        cmd.peak_rss_kib, cmd.check_seconds = r.max_rss_kib, r.seconds
        if r.timed_out:
            fail(cmd, f"took longer than --timeout {args.timeout:g} s")
            return False
        if r.status != 0:
            tail = log_tail(logs, key)
            fail(cmd, f"exit status {r.status}" + (f" ({tail})" if tail else ""))
            return False
        log(f"  {cmd.label:42s} {r.seconds:8.3f} s")
        return True

    def same(cmd: Command, produced: Path, what: str) -> None:
        if not produced.exists():
            fail(cmd, f"{what}: {produced.name} was not written")
        elif not cmp_files(produced, original):
            fail(cmd, f"{what}: {produced.name} differs from the original")

    def reference_decode(argv: list[str], out: Path) -> None:
        remove([out])
        subprocess.run(argv, cwd=d["check"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)

    # The encoders, each checked by a decoder of its own family; veldor's by GNU uudecode too.
    if once("veldor_encode"):
        if shutil.which("uudecode"):
            reference_decode(["uudecode", "-o", str(d["check"] / "gnu.bin"),
                              str(d["enc"] / "data.uue")], d["check"] / "gnu.bin")
            same(cmds["veldor_encode"], d["check"] / "gnu.bin", "decoded by GNU uudecode")
    if once("gnu_uuencode") and shutil.which("uudecode"):
        reference_decode(["uudecode", "-o", str(d["check"] / "gnu2.bin"),
                          str(d["gnu"] / "data.uue")], d["check"] / "gnu2.bin")
        same(cmds["gnu_uuencode"], d["check"] / "gnu2.bin", "decoded by GNU uudecode")
    if once("uuenview") and shutil.which("uudeview"):
        reference_decode(["uudeview", "-i", "-o", "-q", "-p", str(d["check"]) + "/",
                          str(d["uv"] / "data.uue")], d["check"] / "data.bin")
        same(cmds["uuenview"], d["check"] / "data.bin", "decoded by uudeview")

    # Every decoder reads the same file: veldor's, or GNU uuencode's when veldor's is unusable.
    for key in ("veldor_encode", "gnu_uuencode"):
        if cmds[key].check_error is None:
            source = cmds[key].outputs()[0]
            break
    else:
        source = None
        for key in ("veldor_decode", "gnu_uudecode", "uudeview", "floor_encode",
                    "floor_decode"):
            fail(cmds[key], "no correct encoded file to decode")
    if source:
        os.link(source, encoded)
        os.link(encoded, d["dec"] / "data.uue")
        cmds["veldor_decode"].decode_input = cmds[key].label
        log(f"  decoders read the output of {cmds[key].label}")
        argv = cmds["floor_encode"].argv
        argv[argv.index("ENCODED")] = str(encoded.stat().st_size)
    for key in ("veldor_decode", "gnu_uudecode", "uudeview", "veldor_pipe_decode",
                "gnu_pipe_uudecode"):
        if source is None:
            fail(cmds[key], "no correct encoded file to decode")
        elif cmds[key].check_error is None and once(key):
            same(cmds[key], cmds[key].outputs()[0], cmds[key].label)

    # The encoders between pipes, each checked by GNU uudecode.
    for key in ("veldor_pipe_encode", "gnu_pipe_uuencode"):
        if once(key) and shutil.which("uudecode"):
            reference_decode(["uudecode", "-o", str(d["check"] / "pipe.bin"),
                              str(cmds[key].outputs()[0])], d["check"] / "pipe.bin")
            same(cmds[key], d["check"] / "pipe.bin", "decoded by GNU uudecode")

    # veldor: split, then merge the sections back. The split floors write the same sizes.
    if once("veldor_split"):
        names = sorted(cmds["veldor_split"].outputs(), key=lambda p: int(p.suffix[1:]))
        if not names:
            fail(cmds["veldor_split"], "wrote no section files")
        for p in names:
            os.link(p, d["merge"] / p.name)
        (d["input"].parent / "section-sizes").write_text(
            "".join(f"{p.stat().st_size}\n" for p in names))
        cmds["veldor_split"].sections = len(names)
        log(f"  {'':42s} {len(names)} section files")
    else:
        fail(cmds["veldor_merge"], "no section files to merge: veldor split encode failed")
        for key in ("floor_split_1", "floor_split_n"):
            fail(cmds[key], "no section sizes: veldor split encode failed")
    if cmds["veldor_merge"].check_error is None and once("veldor_merge"):
        same(cmds["veldor_merge"], d["merge"] / "data.bin", "veldor merge decode")
        if cmds["veldor_merge"].check_error:
            fail(cmds["veldor_split"], "its sections did not merge back to the original")

    # The floors: only their sizes can be checked.
    split_bytes = sum(p.stat().st_size for p in d["merge"].iterdir() if SECTION_NAME.match(p.name))
    for key in ("floor_encode", "floor_decode", "floor_split_1", "floor_split_n"):
        if cmds[key].check_error is None and once(key):
            outs = cmds[key].outputs()
            want = {"floor_encode": encoded.stat().st_size if encoded.exists() else 0,
                    "floor_decode": size}.get(key, split_bytes)
            got = sum(p.stat().st_size for p in outs)
            if got != want:
                fail(cmds[key], f"wrote {got} bytes, not {want}")

    # Free the space of outputs that no later run reads.
    for cmd in cmds.values():
        remove(cmd.outputs())
    for p in d["check"].iterdir():
        p.unlink()
    bad = [c.label for c in cmds.values() if c.check_error]
    log(f"checks: {len(cmds) - len(bad)} of {len(cmds)} commands passed"
        + (f"; left out: {', '.join(bad)}" if bad else ""))


def time_all(cmds: dict[str, Command], args: argparse.Namespace, env: dict[str, str],
             logs: Path) -> None:
    """A warm-up round, then args.runs rounds; each round runs every checked command once,
    the order turned by one command from round to round, so that no command always follows
    the same one (the page cache and the disk's write-back carry over between commands).

    A command so slow that its warm-up and runs would take more than --budget seconds (by
    the time of its check run) gets fewer runs, at least one; the report shows how many."""
    ready = [c for c in cmds.values() if c.check_error is None]
    for c in ready:
        fit = int(args.budget / max(c.check_seconds or 0, 1e-6)) - 1
        c.planned = max(1, min(args.runs, fit))
        if c.planned < args.runs:
            log(f"{c.label} took {c.check_seconds:.1f} s: {c.planned} timed run(s) "
                f"to stay within --budget {args.budget:g} s")
    for rnd in range(args.runs + 1):
        name = "warm-up" if rnd == 0 else f"run {rnd}/{args.runs}"
        log(f"{name}:")
        turn = rnd % max(1, len(ready))
        for cmd in ready[turn:] + ready[:turn]:
            if cmd.check_error or rnd > cmd.planned:
                continue
            r = run_command(cmd, args, env, logs, check=False)
            if r.timed_out or r.status != 0:
                fail(cmd, "timed out" if r.timed_out else f"exit status {r.status} in {name}")
                continue
            if rnd > 0:
                cmd.times.append(r.seconds)
                cmd.by_round[rnd] = r.seconds
            log(f"  {cmd.label:42s} {r.seconds:8.3f} s")


# ---------------------------------------------------------------------------
# Small inputs: start-up and set-up, timed over many paired runs


def time_small(root: Path, veldor: str, args: argparse.Namespace,
               env: dict[str, str]) -> dict[str, dict]:
    """Encodes and decodes a 1 KiB input --small-runs times with veldor and with GNU
    uuencode and uudecode, the four commands in turn, their order turned every round; each
    pair's ratio is taken round by round and the median reported."""
    d = root / "small"
    d.mkdir()
    (d / "data.bin").write_bytes(os.urandom(1024))
    subprocess.run([veldor, "-O", "-Edata.bin"], cwd=d, stdout=subprocess.DEVNULL, env=env)
    os.link(d / "data.uue", d / "in.uue")
    null = Path(os.devnull)
    runs = {
        "veldor_encode": ([veldor, "-O", "-Edata.bin"], None, [d / "data.uue"]),
        "gnu_uuencode": (["uuencode", "data.bin", "data.bin"], d / "gnu.uue", [d / "gnu.uue"]),
        "veldor_decode": ([veldor, "-O", "-Din.uue"], None, [d / "data.bin.out"]),
        "gnu_uudecode": (["uudecode", "-o", "gnu.bin", "in.uue"], None, [d / "gnu.bin"]),
    }
    if any(shutil.which(t) is None for t in ("uuencode", "uudecode")):
        log("GNU sharutils missing: the 1 KiB comparison is left out")
        return {}
    # veldor decodes in.uue into data.bin (its begin-line name), the input of the encode:
    # same bytes, so the encode that follows reads what it always reads.
    runs["veldor_decode"] = (runs["veldor_decode"][0], None, [])
    times: dict[str, dict[int, float]] = {k: {} for k in runs}
    keys = list(runs)
    for rnd in range(args.small_runs + 1):
        turn = rnd % len(keys)
        for key in keys[turn:] + keys[:turn]:
            argv, out, outputs = runs[key]
            remove(outputs)
            r = run_process(argv, d, out, null, args.timeout, env, with_gnu_time=False)
            if r.status != 0:
                log(f"1 KiB {key} failed with exit status {r.status}")
                return {}
            if rnd > 0:
                times[key][rnd] = r.seconds
    log(f"1 KiB: {args.small_runs} rounds of four commands")
    out: dict[str, dict] = {}
    for key, t in times.items():
        out[key] = {"median_s": statistics.median(t.values()), "runs": len(t)}
    for num, den in (("veldor_encode", "gnu_uuencode"), ("veldor_decode", "gnu_uudecode")):
        pairs = [times[num][r] / times[den][r] for r in times[num] if r in times[den]]
        out[f"{num}_vs_{den}"] = {"value": statistics.median(pairs), "pairs": len(pairs)}
    return out


# ---------------------------------------------------------------------------
# Peak memory of a large input


def large_rss(root: Path, veldor: str, mib: int, original: Path,
              args: argparse.Namespace, env: dict[str, str]) -> dict[str, Optional[int]]:
    """Peak resident memory (KiB) of encode, decode, split and merge of a mib MiB input,
    made of copies of the benchmark's input; each run once under GNU time, outputs removed
    as soon as the next step no longer needs them.

    The figure is GNU time's: a child of this script would start with the script's own
    peak as its own (the kernel carries it over exec), and the script has read the input."""
    d = root / "large"
    d.mkdir()
    big = d / "data.bin"
    with open(big, "wb") as f:
        for _ in range(max(1, mib * MIB // original.stat().st_size)):
            with open(original, "rb") as src:
                shutil.copyfileobj(src, f, 4 * MIB)
    logs = d / "logs"
    logs.mkdir()
    out: dict[str, Optional[int]] = {}

    def step(key: str, argv: list[str], cwd: Path) -> bool:
        r = run_process(argv, cwd, None, logs / f"{key}.log", args.timeout, env,
                        with_gnu_time=os.path.exists(GNU_TIME))
        ok = r.status == 0 and not r.timed_out
        out[key] = r.max_rss_kib if ok else None
        log(f"  {mib} MiB {key:8s} {r.seconds:8.3f} s, peak {r.max_rss_kib} KiB"
            + ("" if ok else f" (FAILED: exit status {r.status})"))
        return ok

    dec = d / "dec"
    dec.mkdir()
    if step("encode", [veldor, "-O", "-Edata.bin"], d):
        os.rename(d / "data.uue", dec / "data.uue")
        step("decode", [veldor, "-O", "-Ddata.uue"], dec)
        shutil.rmtree(dec, ignore_errors=True)
    if step("split", [veldor, "-M", "-O", "-Edata.bin"], d):
        big.unlink()
        step("merge", [veldor, "-M", "-O", "-Ddata"], d)
    shutil.rmtree(d, ignore_errors=True)
    return out


# ---------------------------------------------------------------------------
# Report


def median(cmd: Optional[Command]) -> Optional[float]:
    return statistics.median(cmd.times) if cmd and cmd.times else None


RATIOS = [
    # key, description, numerator commands, denominator commands (times summed)
    ("encode_vs_floor", "veldor encode / C floor", ["veldor_encode"], ["floor_encode"]),
    ("decode_vs_floor", "veldor decode / C floor", ["veldor_decode"], ["floor_decode"]),
    ("split_vs_encode", "veldor split encode / veldor encode", ["veldor_split"], ["veldor_encode"]),
    ("merge_vs_decode", "veldor merge decode / veldor decode", ["veldor_merge"], ["veldor_decode"]),
    ("split_vs_floor_1", "veldor split encode / split floor, 1 thread",
     ["veldor_split"], ["floor_split_1"]),
    ("split_vs_floor_n", "veldor split encode / split floor, all cores",
     ["veldor_split"], ["floor_split_n"]),
    ("encode_vs_gnu_uuencode", "veldor encode / GNU uuencode", ["veldor_encode"], ["gnu_uuencode"]),
    ("encode_vs_uuenview", "veldor encode / uuenview -u", ["veldor_encode"], ["uuenview"]),
    ("decode_vs_gnu_uudecode", "veldor decode / GNU uudecode", ["veldor_decode"], ["gnu_uudecode"]),
    ("decode_vs_uudeview", "veldor decode / uudeview -i", ["veldor_decode"], ["uudeview"]),
    ("pipe_encode_vs_gnu", "veldor --encode - --output=- / GNU uuencode, both through pipes",
     ["veldor_pipe_encode"], ["gnu_pipe_uuencode"]),
    ("pipe_decode_vs_gnu", "veldor --decode - --output=- / GNU uudecode, both through pipes",
     ["veldor_pipe_decode"], ["gnu_pipe_uudecode"]),
]


def ratios(cmds: dict[str, Command]) -> dict[str, dict]:
    """Each ratio is taken round by round, over the rounds in which all its commands ran,
    and the median of those paired ratios is reported (a slow spell of the machine then
    moves both sides of a pair alike)."""
    out = {}
    for key, text, num, den in RATIOS:
        rounds = set.intersection(*(set(cmds[k].by_round) for k in num + den))
        pairs = [sum(cmds[k].by_round[r] for k in num) / sum(cmds[k].by_round[r] for k in den)
                 for r in sorted(rounds)]
        value = statistics.median(pairs) if pairs else None
        out[key] = {"description": text, "value": value, "pairs": len(pairs)}
    return out


def result_json(cmds: dict[str, Command], args: argparse.Namespace, size: int,
                encoded_size: Optional[int], root: Path) -> dict:
    commands = {}
    source = cmds["veldor_decode"].decode_input
    for c in cmds.values():
        med = median(c)
        commands[c.key] = {
            "label": c.label,
            "kind": c.kind,
            "group": c.group,
            "command": c.shown(root),
            "check": "ok" if c.check_error is None else c.check_error,
            "runs_s": [round(t, 6) for t in c.times],
            "median_s": round(med, 6) if med is not None else None,
            "min_s": round(min(c.times), 6) if c.times else None,
            "max_s": round(max(c.times), 6) if c.times else None,
            "mib_per_s": round(size / MIB / med, 3) if med else None,
            "peak_rss_kib": c.peak_rss_kib,
        }
        if c.sections is not None:
            commands[c.key]["sections"] = c.sections
    return {
        "input_bytes": size,
        "input_mib": size / MIB,
        "encoded_bytes": encoded_size,
        "decoders_read": f"the output of {source}" if source else None,
        "runs": args.runs,
        "statistic": "median of the timed runs after one warm-up round; ratios: median of "
                     "the ratios of the rounds, the order turned every round",
        "throughput_basis": "MiB of the original (decoded) input per second, for every row",
        "workdir": str(root.parent),
        "workdir_fs": fs_type(root),
        "commands": commands,
        "ratios": ratios(cmds),
    }


def fmt(value: Optional[float], pattern: str, missing: str = "-") -> str:
    return missing if value is None else format(value, pattern)


def rate(mib_s: Optional[float]) -> str:
    """Throughput with as many digits as a reader needs to compare it."""
    if mib_s is None:
        return "-"
    return f"{mib_s:,.0f}" if mib_s >= 100 else f"{mib_s:.3g}"


def table(res: dict) -> str:
    """The figures of one work directory as Markdown tables, ready to paste into the README."""
    lines = [
        f"Input: {res['input_mib']:g} MiB of random bytes in {res['workdir']} "
        f"({res['workdir_fs']}), {res['runs']} rounds after a warm-up, the order turned every "
        f"round; medians; MiB/s of the original input size; the decoders read "
        f"{res['decoders_read'] or 'nothing'}.",
        "",
        "| Command | Runs | Median s | Min s | Max s | MiB/s | Peak RSS KiB | Check |",
        "|---|--:|--:|--:|--:|--:|--:|---|",
    ]
    for c in res["commands"].values():
        label = c["label"] + (f" ({c['sections']} sections)" if "sections" in c else "")
        lines.append(f"| {label} | {len(c['runs_s'])} | {fmt(c['median_s'], '.3f')} "
                     f"| {fmt(c['min_s'], '.3f')} "
                     f"| {fmt(c['max_s'], '.3f')} | {rate(c['mib_per_s'])} "
                     f"| {fmt(c['peak_rss_kib'], 'd')} | {c['check']} |")
    lines += ["", "| Paired ratio, median of the rounds (below 1: veldor is faster) | Value |"
              " Pairs |", "|---|--:|--:|"]
    for r in res["ratios"].values():
        lines.append(f"| {r['description']} | {fmt(r['value'], '.2f')} | {r['pairs']} |")
    return "\n".join(lines)


# The issue's targets: (key, text, where the figure comes from, limit).
TARGETS = [
    ("encode_vs_floor", "encode / one-thread C floor", 1.0),
    ("decode_vs_floor", "decode / one-thread C floor", 1.0),
    ("split_vs_encode", "split encode / plain encode", 1.0),
    ("merge_vs_decode", "merge / plain decode", 1.15),
]


def targets(res: dict) -> list[dict]:
    """Every target with the figures measured and whether it was met."""
    rows = []
    places = res["places"]
    for key, text, limit in TARGETS:
        figures = {p: places[p]["ratios"][key]["value"] for p in places}
        rows.append({"target": f"{text} <= {limit:g}", "figures": figures,
                     "met": all(v is not None and v <= limit for v in figures.values())})
    small = res.get("small") or {}
    for key, text in (("veldor_encode_vs_gnu_uuencode", "1 KiB encode / GNU uuencode"),
                      ("veldor_decode_vs_gnu_uudecode", "1 KiB decode / GNU uudecode")):
        v = small.get(key, {}).get("value")
        rows.append({"target": f"{text} <= 1", "figures": {"tmpfs": v},
                     "met": v is not None and v <= 1.0})
    rss = {f"{res['input_mib']:g} MiB": max(
        (c["peak_rss_kib"] or 0 for p in places.values() for c in p["commands"].values()
         if c["kind"] == "veldor"), default=None)}
    if res.get("large_rss"):
        rss[f"{res['large_mib']:g} MiB"] = max(
            (v or 0 for v in res["large_rss"].values()), default=None)
    for where, kib in rss.items():
        rows.append({"target": f"peak RSS at {where} < 8 MiB (KiB)", "figures": {"all": kib},
                     "met": kib is not None and 0 < kib < 8 * 1024})
    return rows


def target_table(res: dict) -> str:
    lines = ["| Target | Measured | Met |", "|---|---|---|"]
    for t in res["targets"]:
        shown = ", ".join(f"{p} {fmt(v, '.2f' if 'RSS' not in t['target'] else 'd')}"
                          for p, v in t["figures"].items())
        lines.append(f"| {t['target']} | {shown} | {'yes' if t['met'] else 'no'} |")
    return "\n".join(lines)


def gf16_speed(veldor: str) -> Optional[dict]:
    """The GB/s of the GF(2^16) region multiply-add on one core, per kernel and region
    size, from the gf16_speed program built beside veldor; None without it."""
    exe = Path(veldor).parent / "gf16_speed"
    if not os.access(exe, os.X_OK):
        log(f"{exe} is missing: the GF(2^16) row is left out")
        return None
    log("timing the GF(2^16) kernels on one core ...")
    p = subprocess.run([str(exe)], capture_output=True, text=True)
    if p.returncode != 0:
        log(f"{exe} failed: {p.stderr.strip()}")
        return None
    return json.loads(p.stdout)


def gf16_table(speeds: dict) -> str:
    sizes = sorted({int(b) for k in speeds.values() for b in k})
    head = " | ".join(f"{b // 1024:,} KiB" for b in sizes)
    lines = [f"| GF(2^16) multiply-add, one core, GB/s | {head} |",
             "|---|" + "--:|" * len(sizes)]
    for kernel, by_size in speeds.items():
        lines.append(f"| {kernel} | " + " | ".join(fmt(by_size.get(str(b)), ".2f")
                                                   for b in sizes) + " |")
    return "\n".join(lines)


def report(res: dict) -> str:
    parts = [table(p) for p in res["places"].values()]
    small = res.get("small")
    if small:
        parts.append("| 1 KiB input | Median ms | Runs |\n|---|--:|--:|\n" + "\n".join(
            f"| {k} | {v['median_s'] * 1000:.3f} | {v['runs']} |"
            for k, v in small.items() if "median_s" in v))
    if res.get("large_rss"):
        parts.append(f"| {res['large_mib']:g} MiB input | Peak RSS KiB |\n|---|--:|\n" + "\n".join(
            f"| veldor {k} | {fmt(v, 'd')} |" for k, v in res["large_rss"].items()))
    if res.get("gf16"):
        parts.append(gf16_table(res["gf16"]))
    parts.append(target_table(res))
    return "\n\n".join(parts)


# ---------------------------------------------------------------------------
# Chart


def esc(text: str) -> str:
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


COLOURS = {"veldor": "#2f6fb3", "peer": "#d9822b", "floor": "#9aa5b1"}


def svg_chart(res: dict) -> str:
    """Horizontal bars of throughput, a panel for encoding and one for decoding in every
    work directory."""
    width, label_w, bar_max, row_h, bar_h = 1000, 320, 500, 26, 18
    rows = []
    for where, place in res["places"].items():
        for group, title in (("encode", "Encode"), ("decode", "Decode")):
            items = [c for c in place["commands"].values() if c["group"] == group]
            rows.append((f"{title}, {where}", items))
    every = [c for place in res["places"].values() for c in place["commands"].values()]
    height = 70 + sum(40 + len(items) * row_h for _, items in rows) + 40
    out = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
        f'viewBox="0 0 {width} {height}" font-family="DejaVu Sans, Verdana, sans-serif" '
        f'font-size="13">',
        f'<rect width="{width}" height="{height}" fill="#ffffff"/>',
        f'<text x="20" y="28" font-size="17" font-weight="bold">veldor and its peers: '
        f'throughput on {res["input_mib"]:g} MiB of random input</text>',
        f'<text x="20" y="48" fill="#555">MiB of original data per second, median of '
        f'{res["runs"]} rounds, {esc(res["machine"]["cpu"])}, '
        f'{res["machine"]["cores"]} cores, veldor {esc(res["versions"]["veldor"])}. '
        f'Longer is faster.</text>',
    ]
    # One scale for both panels, so that encoding and decoding compare too.
    top = max((c["mib_per_s"] or 0 for c in every), default=0) or 1
    y = 70
    for title, items in rows:
        y += 26
        out.append(f'<text x="20" y="{y}" font-size="15" font-weight="bold">{title}</text>')
        y += 14
        for c in items:
            mbs = c["mib_per_s"]
            out.append(f'<text x="{label_w - 10}" y="{y + bar_h - 5}" text-anchor="end">'
                       f'{esc(c["label"])}</text>')
            if mbs:
                w = max(1.0, bar_max * mbs / top)
                out.append(f'<rect x="{label_w}" y="{y}" width="{w:.1f}" height="{bar_h}" '
                           f'fill="{COLOURS[c["kind"]]}"/>')
                note = f'{rate(mbs)} MiB/s ({c["median_s"]:.3f} s)'
                out.append(f'<text x="{label_w + w + 6:.1f}" y="{y + bar_h - 5}">{note}</text>')
            else:
                out.append(f'<text x="{label_w + 6}" y="{y + bar_h - 5}" fill="#b00">'
                           f'not measured: {esc(c["check"])[:70]}</text>')
            y += row_h
    y += 20
    x = 20
    for kind, text in (("veldor", "veldor"), ("peer", "peer tools"),
                       ("floor", "C floors")):
        out.append(f'<rect x="{x}" y="{y - 11}" width="14" height="14" fill="{COLOURS[kind]}"/>')
        out.append(f'<text x="{x + 20}" y="{y}">{text}</text>')
        x += 40 + 9 * len(text)
    out.append("</svg>")
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------------------


def parse_args() -> argparse.Namespace:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--mib", type=int, help="size of the random input in MiB (default 256)")
    p.add_argument("--runs", type=int, help="timed rounds after the warm-up (default 11)")
    p.add_argument("--quick", action="store_true", help="16 MiB, 3 rounds, no disk folder, "
                   "no large input, unless other options say otherwise")
    p.add_argument("--veldor", default=str(REPO / "build" / "veldor"),
                   help="the program to measure (default build/veldor)")
    p.add_argument("--out", default=str(DEFAULT_OUT), help="JSON results file "
                   "(default bench/results/latest.json); the SVG chart goes beside it")
    p.add_argument("--svg", help="SVG chart file (default: --out with the suffix .svg)")
    p.add_argument("--chart-from", metavar="JSON",
                   help="only redraw the chart (and print the tables) from a results file")
    p.add_argument("--tmpdir", default="/dev/shm", help="the tmpfs folder the work directory "
                                                         "is made in (default /dev/shm)")
    p.add_argument("--dir", default=None,
                   help="a folder on a disk where every command is measured again "
                        "(default /var/tmp; 'none' leaves the disk out)")
    p.add_argument("--small-runs", type=int, default=None,
                   help="rounds of the 1 KiB comparison with GNU sharutils (default 300; 0 "
                        "leaves it out)")
    p.add_argument("--large-mib", type=int, default=None,
                   help="size in MiB of the input whose peak memory is measured once per "
                        "command (default 2048; 0 leaves it out)")
    p.add_argument("--timeout", type=float, default=900.0,
                   help="seconds one run of a command may take before it is killed and the "
                        "command left out (default 900)")
    p.add_argument("--budget", type=float, default=40.0,
                   help="seconds of timed runs one command may take in one folder; a slower "
                        "command gets fewer runs (default 40)")
    p.add_argument("--no-install", action="store_true",
                   help="do not apt-get install missing peer tools")
    p.add_argument("--keep", action="store_true", help="keep the work directories")
    a = p.parse_args()
    if a.mib is None:
        a.mib = 16 if a.quick else 256
    if a.runs is None:
        a.runs = 3 if a.quick else 11
    if a.dir is None:
        a.dir = "none" if a.quick else "/var/tmp"
    if a.small_runs is None:
        a.small_runs = 30 if a.quick else 300
    if a.large_mib is None:
        a.large_mib = 0 if a.quick else 2048
    if a.mib < 1 or a.runs < 1:
        p.error("--mib and --runs must be at least 1")
    return a


def write_outputs(res: dict, out: Path, svg: Path) -> None:
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(json.dumps(res, indent=2) + "\n")
    svg.parent.mkdir(parents=True, exist_ok=True)
    svg.write_text(svg_chart(res))
    log(f"wrote {out} and {svg}")


def measure_in(base: Path, veldor: str, floor: str, args: argparse.Namespace,
               size: int) -> tuple[dict, list[Command], Path]:
    """Checks and times every command in a new work directory under base; returns the
    figures, the commands, and the work directory (kept for the later steps)."""
    root = Path(tempfile.mkdtemp(prefix="veldor-bench-", dir=base))
    logs = root / "logs"
    env = dict(os.environ, TMPDIR=str(root), LC_ALL="C")
    logs.mkdir()
    log(f"work directory {root} ({fs_type(root)}); making {args.mib} MiB of random input")
    cmds, d = build_commands(root, veldor, floor, size)
    log("checking that every tool's output decodes back to the original:")
    check_all(cmds, d, args, env, logs, size)
    encoded = d["input"] / "data.uue"
    encoded_size = encoded.stat().st_size if encoded.exists() else None
    time_all(cmds, args, env, logs)
    return result_json(cmds, args, size, encoded_size, root), list(cmds.values()), root


def main() -> int:
    args = parse_args()
    out = Path(args.out)
    svg = Path(args.svg) if args.svg else out.with_suffix(".svg")
    if args.chart_from:
        res = json.loads(Path(args.chart_from).read_text())
        svg = Path(args.svg) if args.svg else Path(args.chart_from).with_suffix(".svg")
        svg.write_text(svg_chart(res))
        print(report(res))
        return 0

    veldor = str(Path(args.veldor).resolve())
    if not os.access(veldor, os.X_OK):
        log(f"{args.veldor} is not an executable; build it first (make)")
        return 2
    install_missing(args.no_install)

    size = args.mib * MIB
    places = [Path(args.tmpdir) if Path(args.tmpdir).is_dir() else Path(tempfile.gettempdir())]
    if args.dir != "none":
        places.append(Path(args.dir))
    # Alive at once: the input, veldor's encoded file, the sections, one output being written
    # and the encoded file of the peer being checked: about 6 times the input.
    for base in places:
        free = shutil.disk_usage(base).free if base.is_dir() else 0
        if free < 6 * size:
            log(f"{base} has {free // MIB} MiB free; the benchmark needs about "
                f"{6 * size // MIB} MiB")
            return 2
    res: dict = {
        "date": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
        "input_mib": size / MIB,
        "runs": args.runs,
        "machine": {"cpu": cpu_name(), "cores": os.cpu_count(), "kernel": platform.release()},
        "versions": {
            "veldor": git_describe(veldor),
            "uuencode": tool_version(["uuencode", "--version"]),
            "uudeview": tool_version(["uudeview", "-V"]),
            "uuenview": tool_version(["uuenview", "-V"]),
        },
        "places": {},
    }
    roots: list[Path] = []
    all_cmds: list[Command] = []
    try:
        floor_dir = Path(tempfile.mkdtemp(prefix="veldor-bench-floor-", dir=places[0]))
        roots.append(floor_dir)
        floor = build_floor(floor_dir) or "/bin/false"
        for base in places:
            place, cmds, root = measure_in(base, veldor, floor, args, size)
            roots.append(root)
            all_cmds += cmds
            res["places"][place["workdir_fs"] + " " + str(base)] = place
        env = dict(os.environ, TMPDIR=str(roots[1]), LC_ALL="C")
        if args.small_runs > 0:
            res["small"] = time_small(roots[1], veldor, args, env)
        if args.large_mib > 0:
            if shutil.disk_usage(places[0]).free < 4 * args.large_mib * MIB:
                log(f"{places[0]} has too little room for the {args.large_mib} MiB input")
            else:
                res["large_mib"] = args.large_mib
                res["large_rss"] = large_rss(roots[1], veldor, args.large_mib,
                                             roots[1] / "input" / "data.bin", args, env)
        res["gf16"] = gf16_speed(veldor)
        res["targets"] = targets(res)
    finally:
        for root in roots:
            if args.keep:
                log(f"kept {root}")
            else:
                shutil.rmtree(root, ignore_errors=True)

    print(report(res))
    write_outputs(res, out, svg)
    failed = [c.label for c in all_cmds if c.check_error]
    if failed:
        log("not measured or failed: " + ", ".join(failed))
    # A veldor command that failed its check makes the run fail; a missing peer does not.
    return 1 if any(c.check_error and c.kind == "veldor" for c in all_cmds) else 0


if __name__ == "__main__":
    sys.exit(main())
