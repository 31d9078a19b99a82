#!/usr/bin/python3
"""Speed of an attachment copied out of a message, beside plain copies of a
file of the same size, on this machine in this run.

Writes the 300 MiB attachment workloads (B1: 512-byte blocks, B2: 4 KiB
blocks) with kivbench, then times in fresh processes, each writing a new
file in the same folder (everything in the page cache):
  cp ATTACHMENT OUT              the attachment's bytes as a plain file
  cat ATTACHMENT > OUT
  kivmsg cat MESSAGE STREAM > OUT
  kivmsg cat MESSAGE STREAM | cat > /dev/null    (a pipe: plain writes)
  kivmsg extract -o DIR MESSAGE
and prints the median time, MB/s (10^6 bytes per second of attachment),
the time against cp's and the peak resident size of the kivmsg process.
Figures only: nothing asserts.

  bench/copy_speed.py [--build DIR] [--dir DIR] [--repetitions N]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

STREAM = "/__attach_version1.0_#00000000/__substg1.0_37010102"


def timed(command, stdout=None):
    """Seconds and peak resident KiB of the first process of `command`
    (a pipeline's other processes are waited for too)."""
    started = time.monotonic()
    first = subprocess.Popen(command[0], stdout=subprocess.PIPE
                             if len(command) > 1 else stdout)
    rest = []
    if len(command) > 1:
        rest.append(subprocess.Popen(command[1], stdin=first.stdout,
                                     stdout=subprocess.DEVNULL))
        first.stdout.close()
    _, status, usage = os.wait4(first.pid, 0)
    first.returncode = os.waitstatus_to_exitcode(status)
    for p in rest:
        p.wait()
    seconds = time.monotonic() - started
    if first.returncode != 0 or any(p.returncode for p in rest):
        sys.exit("failed: %s" % command)
    return seconds, usage.ru_maxrss


def main():
    root = Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=str(root / "build-bench"))
    parser.add_argument("--dir", help="workload folder, kept (default: a "
                        "temporary one, removed)")
    parser.add_argument("--repetitions", type=int, default=5)
    args = parser.parse_args()

    build = Path(args.build)
    subprocess.run(["cmake", "-S", str(root), "-B", str(build), "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DKIVMSG_TESTS=OFF",
                    "-DKIVMSG_CLI=ON", "-DKIVMSG_BENCH=ON"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build), "-j4", "--target",
                    "kivbench", "kivmsg"], check=True,
                   stdout=subprocess.DEVNULL)
    kivmsg = str(build / "bin" / "kivmsg")
    folder = Path(args.dir or tempfile.mkdtemp(prefix="kivmsg-copy-"))
    folder.mkdir(parents=True, exist_ok=True)
    try:
        subprocess.run([str(build / "bin" / "kivbench"), "--dir=%s" % folder,
                        "--reuse", "--only=B1,B2",
                        "--benchmark_filter=^none$"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        print("%-4s %-44s %9s %9s %7s %10s" %
              ("", "command", "median s", "MB/s", "vs cp", "peak RSS"))
        for workload in ("B1", "B2"):
            message = folder / (workload + ".msg")
            plain = folder / (workload + "-attachment.bin")
            with open(plain, "wb") as out:
                subprocess.run([kivmsg, "cat", str(message), STREAM],
                               stdout=out, check=True)
            size = plain.stat().st_size
            out_file = folder / "out.bin"
            out_dir = folder / "extracted"
            cases = [
                ("cp ATTACHMENT OUT", [["cp", str(plain), str(out_file)]],
                 False),
                ("cat ATTACHMENT > OUT", [["cat", str(plain)]], True),
                ("kivmsg cat MESSAGE STREAM > OUT",
                 [[kivmsg, "cat", str(message), STREAM]], True),
                ("kivmsg cat MESSAGE STREAM | cat > /dev/null",
                 [[kivmsg, "cat", str(message), STREAM], ["cat"]], False),
                ("kivmsg extract -o DIR MESSAGE",
                 [[kivmsg, "extract", "-o", str(out_dir), str(message)]],
                 False),
            ]
            base = None
            for name, command, redirect in cases:
                times, peaks = [], []
                for _ in range(args.repetitions):
                    if out_file.exists():
                        out_file.unlink()
                    shutil.rmtree(out_dir, ignore_errors=True)
                    out_dir.mkdir()
                    if redirect:
                        with open(out_file, "wb") as out:
                            seconds, peak = timed(command, out)
                    else:
                        seconds, peak = timed(command, subprocess.DEVNULL)
                    times.append(seconds)
                    peaks.append(peak)
                median = statistics.median(times)
                base = base or median
                peak = ("%.1f MiB" % (max(peaks) / 1024)
                        if command[0][0] == kivmsg else "")
                print("%-4s %-44s %9.3f %9.0f %6.2fx %10s" %
                      (workload, name, median, size / 1e6 / median,
                       median / base, peak))
            plain.unlink()
            out_file.unlink(missing_ok=True)
            shutil.rmtree(out_dir, ignore_errors=True)
    finally:
        if not args.dir:
            shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
