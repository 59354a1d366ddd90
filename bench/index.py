#!/usr/bin/env python3
"""Times the assembly index: a random input split into the program's sections, its sections
written into one mailbox in a shuffled order with mail headers, and the index (one read of
the mailbox, every section found, grouped into runs) timed with a warm cache beside the
described merge of the same sections in order (-M -D), the figure the assembly is held to.

Reports the median of --runs rounds after a warm-up round, the ratio of the index to the
merge as the median of the round-by-round ratios (paired: a slow spell of a shared machine
moves both alike), the index's speed in MB/s, its peak memory (GNU time) and the heap it
holds per section. Only the standard library.
Usage: python3 bench/index.py [--mib 256] [--dir DIR] [--runs 5]     (DIR: /dev/shm)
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

    subprocess.run(["cmake", "--build", str(BUILD), "--target", "veldor", "veldor_index_bench"],
                   check=True, stdout=subprocess.DEVNULL)
    veldor = str(BUILD / "veldor")
    tool = str(BUILD / "veldor_index_bench")
    with tempfile.TemporaryDirectory(prefix="veldor-index-", dir=args.dir) as tmp:
        work = Path(tmp)
        size = int(args.mib * MIB)
        log(f"making {args.mib:g} MiB of random bytes in {work} ...")
        random_file(work / "data.bin", size)
        sections = split_sections(veldor, work)
        order = list(range(len(sections)))
        random.Random(45).shuffle(order)
        with open(work / "inbox.mbox", "wb") as box:
            for i in order:
                box.write(b"From a@example.org Sat Jan  2 10:00:00 2027\n")
                box.write(f"Subject: {sections[i].name}\n\n".encode())
                box.write(sections[i].read_bytes())
                box.write(b"\n")
        mbox_bytes = (work / "inbox.mbox").stat().st_size
        (work / "data.bin").rename(work / "original.bin")
        log(f"{len(sections)} sections, mailbox of {mbox_bytes / MIB:.1f} MiB")

        index_runs, merge_runs, ratios, peaks, figures = [], [], [], [], {}
        for round_ in range(args.runs + 1):
            seconds, peak, out = timed([tool, "inbox.mbox"], work)
            figures = json.loads(out)
            merge_s, _, _ = timed([veldor, "-M", "-O", "-Ddata"], work)
            if round_ == 0:
                continue  # the warm-up
            index_runs.append(seconds)
            merge_runs.append(merge_s)
            ratios.append(seconds / merge_s)
            peaks.append(peak)
        if (work / "data.bin").read_bytes() != (work / "original.bin").read_bytes():
            sys.exit("the merge did not give the input back")
        index_s = statistics.median(index_runs)
        merge_s = statistics.median(merge_runs)
        report = {
            "input_mib": args.mib,
            "dir": args.dir,
            "sections": figures["sections"],
            "runs": figures["runs"],
            "complete": figures["complete"],
            "mailbox_bytes": mbox_bytes,
            "index_seconds": round(index_s, 4),
            "index_mb_per_s": round(mbox_bytes / 1e6 / index_s, 1),
            "index_only_seconds": round(figures["index_s"], 4),
            "merge_in_order_seconds": round(merge_s, 4),
            "index_to_merge": round(statistics.median(ratios), 3),
            "index_peak_kib": max(peaks),
            "heap_bytes_per_section": round(figures["heap_bytes"] / figures["sections"], 1),
            "section_record_bytes": figures["section_bytes"],
        }
        print(json.dumps(report, indent=2))


if __name__ == "__main__":
    main()
