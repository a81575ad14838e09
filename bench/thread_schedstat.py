#!/usr/bin/env python3
"""Runs a command and prints, once per interval, what the scheduler did with
each of its threads: milliseconds on a processor, milliseconds runnable but
waiting for one, and the number of times it was put on one, with the
processor it was last on. Threads that neither ran nor waited are left out.

    bench/thread_schedstat.py 1.0 build/release/bench/fft_bench --quick --load 7 ...

The command's own output goes to the file named by THREAD_SCHEDSTAT_OUTPUT
(default: thread_schedstat_output.txt). A team thread that waits for a
processor while its team spins at a barrier is what slows a parallel plan on a
busy machine; steal time (the host running other guests) does not show here.
"""
import os
import subprocess
import sys
import time


def snapshot(pid):
    threads = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return threads
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as stat:
                fields = stat.read()
            processor = int(fields[fields.rfind(")") + 2:].split()[36])
            with open(f"/proc/{pid}/task/{tid}/schedstat") as schedstat:
                running, waiting, slices = map(int, schedstat.read().split())
            threads[tid] = (processor, running, waiting, slices)
        except (FileNotFoundError, ProcessLookupError, ValueError):
            pass
    return threads


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    interval = float(sys.argv[1])
    output = open(os.environ.get("THREAD_SCHEDSTAT_OUTPUT", "thread_schedstat_output.txt"), "w")
    child = subprocess.Popen(sys.argv[2:], stdout=output, stderr=subprocess.STDOUT)
    start = time.time()
    before = snapshot(child.pid)
    print("seconds  thread@processor:ran ms/waited ms/times put on a processor")
    while child.poll() is None:
        time.sleep(interval)
        now = snapshot(child.pid)
        cells = []
        for tid in sorted(now, key=int):
            if tid not in before:
                continue
            processor, running, waiting, slices = now[tid]
            ran = (running - before[tid][1]) / 1e6
            waited = (waiting - before[tid][2]) / 1e6
            if ran > 1 or waited > 1:
                cells.append(f"{tid}@{processor}:{ran:.0f}/{waited:.0f}/{slices - before[tid][3]}")
        print(f"{time.time() - start:7.1f}  " + " ".join(cells), flush=True)
        before = now
    sys.exit(child.returncode)


if __name__ == "__main__":
    main()
