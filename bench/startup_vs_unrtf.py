#!/usr/bin/python3
"""Start-up of corvane-cli (`corvane-cli --version`, the whole process) side by side in one
run with `unrtf --version` and with a program that does nothing (/bin/true): the median
processor time (user and system, as the kernel counts it for the child) and wall time of
interleaved runs.

    bench/startup_vs_unrtf.py CORVANE_CLI [RUNS]

Goal: corvane-cli starts and answers within 3 ms of processor time more than doing nothing.
"""
import os
import statistics
import subprocess
import sys
import time

GOAL_CPU_MS = 3.0


def run(argv):
    """Processor and wall milliseconds of one run of argv, its output dropped."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit("startup_vs_unrtf: %s exited with %d" % (" ".join(argv), proc.returncode))
    return (usage.ru_utime + usage.ru_stime) * 1000.0, wall * 1000.0


def main():
    cli = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    contenders = {
        "corvane-cli --version": [cli, "--version"],
        "unrtf --version": ["unrtf", "--version"],
        "nothing (/bin/true)": ["/bin/true"],
    }
    times = {name: [] for name in contenders}
    for _ in range(runs):  # interleaved, so that the machine's load falls on all alike
        for name, argv in contenders.items():
            times[name].append(run(argv))
    median = {name: (statistics.median(t[0] for t in runs_), statistics.median(t[1] for t in runs_))
              for name, runs_ in times.items()}
    print("%-24s %10s %10s" % ("", "CPU ms", "wall ms"))
    for name, (cpu, wall) in median.items():
        print("%-24s %10.2f %10.2f" % (name, cpu, wall))
    print("medians of %d interleaved runs" % runs)
    cpu, _ = median["corvane-cli --version"]
    ref, _ = median["unrtf --version"]
    nothing, _ = median["nothing (/bin/true)"]
    print("RESULT\tstart-up: corvane-cli --version vs unrtf --version (CPU)\t%.2f ms (%.2f over "
          "nothing)\t%.2f ms (nothing %.2f)\t%.2fx\t<= %.0f ms CPU over nothing\t%s" % (
              cpu, cpu - nothing, ref, nothing, cpu / ref if ref else float("nan"), GOAL_CPU_MS,
              "yes" if cpu - nothing <= GOAL_CPU_MS else "no"))


if __name__ == "__main__":
    main()
