#!/usr/bin/env python3
"""Times the assembly: a random input split into the program's sections, its sections
shuffled into one mailbox with mail headers and into a folder of files under other names,
each assembled by the long form's decode (the index, the grouping and the decode that
seeks to each section), with a warm cache, beside the described merge of the same sections
in order (-M -D), the figure the assembly is held to.

Reports the median of --runs rounds after a warm-up round, each assembly's ratio to the
merge as the median of the round-by-round ratios (paired: a slow spell of a shared machine
moves both alike), and the peak memory of each (GNU time). Every output is compared with
the input. Only the standard library.
Usage: python3 bench/assemble.py [--mib 256] [--dir DIR] [--runs 5]     (DIR: /dev/shm)
"""

from __future__ import annotations

import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

from benchlib import BUILD, MIB, log, random_file, split_sections, timed

def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mib", type=float, default=256)
    parser.add_argument("--dir", default="/dev/shm" if os.path.isdir("/dev/shm") else None)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    subprocess.run(["cmake", "--build", str(BUILD), "--target", "veldor"], check=True,
                   stdout=subprocess.DEVNULL)
    veldor = str(BUILD / "veldor")
    with tempfile.TemporaryDirectory(prefix="veldor-assemble-", dir=args.dir) as tmp:
        work = Path(tmp)
        size = int(args.mib * MIB)
        log(f"making {args.mib:g} MiB of random bytes in {work} ...")
        random_file(work / "data.bin", size)
        sections = split_sections(veldor, work)
        order = list(range(len(sections)))
        random.Random(45).shuffle(order)
        (work / "box").mkdir()
        folder = work / "folder"
        folder.mkdir()
        with open(work / "box" / "inbox.mbox", "wb") as box:
            for place, i in enumerate(order):
                text = sections[i].read_bytes()
                box.write(b"From a@example.org Sat Jan  2 10:00:00 2027\n")
                box.write(f"Subject: {sections[i].name}\n\n".encode())
                box.write(text)
                box.write(b"\n")
                # Saved under the names a mail program gives, in the order they arrived.
                (folder / f"msg{place:05d}.eml").write_bytes(
                    f"Subject: {sections[i].name}\n\n".encode() + text)
        folder_names = sorted(p.name for p in folder.iterdir())
        mbox_bytes = (work / "box" / "inbox.mbox").stat().st_size
        original = (work / "data.bin").read_bytes()
        log(f"{len(sections)} sections, mailbox of {mbox_bytes / MIB:.1f} MiB")

        commands = {
            "merge": ([veldor, "-M", "-O", "-Ddata"], work),
            "mailbox": ([veldor, "--decode", "--overwrite", "inbox.mbox"], work / "box"),
            # As a user in that folder runs it: veldor --decode *.eml
            "files": ([veldor, "--decode", "--overwrite", *folder_names], folder),
        }
        seconds = {name: [] for name in commands}
        peaks = {name: [] for name in commands}
        for round_ in range(args.runs + 1):
            for name, (cmd, cwd) in commands.items():
                s, peak, _ = timed(cmd, cwd)
                if round_ > 0:  # the first round warms up
                    seconds[name].append(s)
                    peaks[name].append(peak)
        for where in (work, work / "box", folder):
            if (where / "data.bin").read_bytes() != original:
                sys.exit(f"{where}: the output is not the input")

        def ratio(name: str) -> float:
            return round(statistics.median(a / m for a, m in
                                           zip(seconds[name], seconds["merge"])), 3)

        report = {
            "input_mib": args.mib,
            "dir": args.dir,
            "sections": len(sections),
            "mailbox_bytes": mbox_bytes,
            "merge_in_order_seconds": round(statistics.median(seconds["merge"]), 4),
            "mailbox_seconds": round(statistics.median(seconds["mailbox"]), 4),
            "files_seconds": round(statistics.median(seconds["files"]), 4),
            "mailbox_to_merge": ratio("mailbox"),
            "files_to_merge": ratio("files"),
            "merge_peak_kib": max(peaks["merge"]),
            "mailbox_peak_kib": max(peaks["mailbox"]),
            "files_peak_kib": max(peaks["files"]),
        }
        print(json.dumps(report, indent=2))


if __name__ == "__main__":
    main()
