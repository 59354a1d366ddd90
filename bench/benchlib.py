"""What the benchmark scripts share: the build's paths, one timed run with its peak memory,
a random input, and the program's split of it in number order. Only the standard library.
"""

from __future__ import annotations

import os
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
BUILD = REPO / "build"
VELDOR = BUILD / "veldor"
GNU_TIME = "/usr/bin/time"
MIB = 1024 * 1024


def log(msg: str) -> None:
    print(msg, file=sys.stderr, flush=True)


def timed(cmd: list[str], cwd: Path, timeout: float | None = None) -> tuple[float, int, str]:
    """Seconds, peak resident KiB (0 without GNU time) and standard output of one run, which
    must succeed; (-1, 0, "") when it ran past timeout and was killed."""
    with_time = [GNU_TIME, "-f", "%M", *cmd] if os.path.exists(GNU_TIME) else cmd
    start = time.perf_counter()
    try:
        done = subprocess.run(with_time, cwd=cwd, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return -1.0, 0, ""
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"failed: {' '.join(cmd)}\n{done.stderr.strip()}")
    last = done.stderr.strip().splitlines()[-1:] if with_time is not cmd else []
    return seconds, int(last[0]) if last and last[0].isdigit() else 0, done.stdout


def random_file(path: Path, size: int) -> None:
    """`size` random bytes into `path`, written 8 MiB at a time."""
    with open(path, "wb") as out:
        left = size
        while left > 0:
            out.write(os.urandom(min(left, 8 * MIB)))
            left -= min(left, 8 * MIB)


def split_sections(veldor: str, work: Path, name: str = "data.bin") -> list[Path]:
    """The section files of `-M -E` of `name` in `work`, in number order."""
    subprocess.run([veldor, "-M", f"-E{name}"], cwd=work, check=True,
                   stdout=subprocess.DEVNULL)
    stem = name.rsplit(".", 1)[0] + "."
    return sorted((p for p in work.iterdir() if p.name.startswith(stem)
                   and p.suffix[1:].isdigit()), key=lambda p: int(p.suffix[1:]))
