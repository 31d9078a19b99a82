#!/usr/bin/python3
"""Files per second through kivmsg.dask on a local cluster of 1, 2 and 4
worker processes (one thread each), beside `kivmsg json --jobs N` over the
same files: the corpus repeated to --files files (symbolic links in a
temporary folder), read and written as JSON Lines shards.

    PYTHONPATH=build/python /usr/bin/python3 bench/dask_throughput.py \\
        [--files 10000] [--workers 1,2,4] [--blocksize 100] [--rounds 3] \\
        [--tool build/bin/kivmsg] [--corpus ../shared/corpus/msg]

Each figure is the best of --rounds runs, the cluster started (and warmed
with one small batch) before the clock starts.
"""

import argparse
import logging
import os
import pathlib
import shutil
import subprocess
import tempfile
import time

import distributed

import kivmsg.dask

HERE = pathlib.Path(__file__).resolve().parent


def make_files(corpus, count, folder):
    sources = sorted(corpus.glob("*.msg"))
    if not sources:
        raise SystemExit(f"no .msg files in {corpus}")
    files = []
    for i in range(count):
        link = folder / f"{i:06d}-{sources[i % len(sources)].name}"
        link.symlink_to(sources[i % len(sources)].resolve())
        files.append(str(link))
    return files


def best(rounds, run):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def dask_rate(files, workers, blocksize, rounds, out):
    cluster = distributed.LocalCluster(
        n_workers=workers,
        threads_per_worker=1,
        processes=True,
        dashboard_address=":0",  # any free port: 8787 may be taken
        silence_logs=logging.ERROR,
        timeout=60,
    )
    try:
        with distributed.Client(cluster, timeout=60) as client:
            client.wait_for_workers(workers, timeout=60)
            kivmsg.dask.read_messages(files[: workers * 4], blocksize=1).count().compute()

            def run():
                shutil.rmtree(out, ignore_errors=True)
                kivmsg.dask.write_jsonl(kivmsg.dask.read_messages(files, blocksize=blocksize), out)

            return len(files) / best(rounds, run)
    finally:
        cluster.close(timeout=60)


def tool_rate(tool, files, jobs, rounds):
    names = "".join(f"{f}\0" for f in files).encode()

    def run():
        subprocess.run(
            [tool, "json", "--files-from", "-", "-0", "--jobs", str(jobs)],
            input=names,
            stdout=subprocess.DEVNULL,
            check=False,
            timeout=600,
        )

    return len(files) / best(rounds, run)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--workers", default="1,2,4")
    parser.add_argument("--blocksize", type=int, default=100)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--tool", default=str(HERE.parent / "build" / "bin" / "kivmsg"))
    parser.add_argument("--corpus", type=pathlib.Path, default=HERE.parent.parent / "shared" / "corpus" / "msg")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="kivmsg-dask-bench-") as temp:
        temp = pathlib.Path(temp)
        (temp / "in").mkdir()
        files = make_files(args.corpus, args.files, temp / "in")
        print(f"{len(files)} files (the corpus of {args.corpus} repeated), blocksize {args.blocksize}, "
              f"best of {args.rounds}, {os.cpu_count()} CPUs")
        print(f"{'workers':>8} {'kivmsg.dask files/s':>20} {'kivmsg json --jobs N files/s':>30}")
        for workers in (int(w) for w in args.workers.split(",")):
            dask = dask_rate(files, workers, args.blocksize, args.rounds, temp / "out")
            tool = tool_rate(args.tool, files, workers, args.rounds) if os.path.exists(args.tool) else float("nan")
            print(f"{workers:>8} {dask:>20.0f} {tool:>30.0f}", flush=True)


if __name__ == "__main__":
    main()
