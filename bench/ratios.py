#!/usr/bin/env python3
"""Prints each goal's ratio from Google Benchmark JSON files: ours against its anchor, measured in
the same run. Usage: ratios.py FILE.json...  (scripts/bench passes one file per program)."""
import json
import sys

# (program, ours, anchor, what the ratio means). Names are benchmark names without aggregate
# suffixes; a ratio is ours' real time over the anchor's, so below 1.0 is faster than the anchor.
PAIRS = [
    ("jni_write_bench", "BM_Write/512", "BM_CriticalAnchor/512", "write / Critical transfer, 512-element array"),
    ("jni_write_bench", "BM_Write/1048576", "BM_CriticalAnchor/1048576", "write / Critical transfer, 1M-element array"),
    ("jni_write_bench", "BM_Write/1048576", "BM_Write/512", "write, 1M-element array / 512-element array"),
    ("jni_read_bench", "BM_Read/512", "BM_ReadCriticalAnchor/512", "read / Critical transfer, 512-element array"),
    ("jni_read_bench", "BM_Read/1048576", "BM_ReadCriticalAnchor/1048576", "read / Critical transfer, 1M-element array"),
    ("jni_load_url_bench", "BM_LoadUrlIntoArray/11534336", "BM_LoadUrlIntoArray/16384", "loadURL of 10 KB, 11 MB array / 16 KB array"),
    ("net_bench", "BM_PollRecv1024", "BM_LoadUrl", "bare 1024-byte loop / loadURL (loadURL's share of the bare loop's speed)"),
    ("net_bench", "BM_Curl", "BM_LoadUrl", "curl / loadURL"),
]


def times(path):
    """Real time per iteration by benchmark name: the median aggregate when there is one."""
    with open(path) as f:
        data = json.load(f)
    plain, medians = {}, {}
    for b in data.get("benchmarks", []):
        parts = b.get("run_name", b["name"]).split("/")
        name = "/".join(p for p in parts if not p.startswith("min_time:") and p != "real_time")
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = b["real_time"]
        elif "error_occurred" not in b:
            plain.setdefault(name, b["real_time"])
    plain.update(medians)
    return plain


def main(paths):
    by_program = {}
    for path in paths:
        program = path.rsplit("/", 1)[-1].removesuffix(".json")
        by_program[program] = times(path)
    shown = False
    for program, ours, anchor, what in PAIRS:
        t = by_program.get(program, {})
        if ours in t and anchor in t and t[anchor] > 0:
            if not shown:
                print("== ratios (same run)")
                shown = True
            print(f"  {t[ours] / t[anchor]:6.2f}  {what}")


if __name__ == "__main__":
    main(sys.argv[1:])
