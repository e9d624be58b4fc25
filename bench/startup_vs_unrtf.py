#!/usr/bin/python3
"""Start-up of corvane-cli (`corvane-cli --version`, the whole process) side by side in one
run with `unrtf --version` and with a program that does nothing (/bin/true): the median
processor time (user and system, as the kernel counts it for the child) and wall time of
interleaved runs. Besides, start-up on the smallest real job: `corvane-cli rtf2html` of a
1 KB article body beside `unrtf --html` of the same body.

    bench/startup_vs_unrtf.py CORVANE_CLI [RUNS]

Goal: corvane-cli starts and answers within 3 ms of processor time more than doing nothing.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

GOAL_CPU_MS = 3.0


def body_1kb():
    """An article body of about 1 KB as the editor writes it."""
    head = ("{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 "
            "Times New Roman;}}\r\n{\\colortbl ;\\red0\\green70\\blue160;}\r\n"
            "\\viewkind4\\uc1\\pard\\f0\\fs24 ")
    line = ("The market moves to the quay on \\cf1\\b Saturday\\cf0\\b0 ; the ferry leaves "
            "at nine.\r\n\\par ")
    text = head
    while len(text) + len(line) + 4 <= 1024:
        text += line
    return (text + "}\r\n").encode("cp1252")


def run(argv, stdin=None):
    """Processor and wall milliseconds of one run of argv, its output dropped."""
    start = time.perf_counter()
    source = open(stdin, "rb") if stdin else subprocess.DEVNULL
    proc = subprocess.Popen(argv, stdin=source, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    if stdin:
        source.close()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit("startup_vs_unrtf: %s exited with %d" % (" ".join(argv), proc.returncode))
    return (usage.ru_utime + usage.ru_stime) * 1000.0, wall * 1000.0


def main():
    cli = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    body = tempfile.NamedTemporaryFile(suffix=".rtf")
    body.write(body_1kb())
    body.flush()
    contenders = {
        "corvane-cli --version": ([cli, "--version"], None),
        "unrtf --version": (["unrtf", "--version"], None),
        "nothing (/bin/true)": (["/bin/true"], None),
        "corvane-cli rtf2html 1KB": ([cli, "rtf2html"], body.name),
        "unrtf --html 1KB": (["unrtf", "--html"], body.name),
    }
    times = {name: [] for name in contenders}
    for _ in range(runs):  # interleaved, so that the machine's load falls on all alike
        for name, (argv, stdin) in contenders.items():
            times[name].append(run(argv, stdin))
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
    job, job_wall = median["corvane-cli rtf2html 1KB"]
    ref_job, ref_wall = median["unrtf --html 1KB"]
    print("RESULT\tstart-up on a real job: corvane-cli rtf2html vs unrtf --html of a %d-byte body "
          "(CPU)\t%.2f ms (wall %.2f)\t%.2f ms (wall %.2f)\t%.2fx\t-\t-" % (
              os.path.getsize(body.name), job, job_wall, ref_job, ref_wall,
              job / ref_job if ref_job else float("nan")))


if __name__ == "__main__":
    main()
