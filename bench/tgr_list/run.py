"""Benchmark of the whole `tgr list` with many sockets about.

Run inside the test launcher with a Release build (as root), holding the
machine's benchmark lock:
    flock /tmp/tarn-bench.lock tests/launcher/ns_run.sh -- \\
        env TARN_SOURCE_DIR=$PWD TARN_BINARY_DIR=$PWD/build-rel \\
        PYTHONPATH=$PWD/tests/e2e_lib \\
        python3 bench/tgr_list/run.py [--runs 200] [--sockets 14000] [--out FILE]

The real client against the manager-daemon simulator on the namespace's
own 127.0.0.1:5311: RUNS runs of `tgr list` with no other sockets, then
RUNS runs after SOCKETS loopback connections were left in TIME_WAIT (the
client finds its peer through the kernel, so a lookup that read the whole
TCP table would slow with them). Each run is timed from start to reaped
(bench_tgr_list_timer) and must exit 0; the simulator's journal must show
every one of them answered. Prints median and max of each set and their
ratios. With --sockets 0 both sets run alike: their ratio is the noise of
the comparison on the machine as it is.
"""
import argparse
import subprocess
import tempfile

import tarn_paths
import tarn_sim


def measure(runs, sockets):
    """(median_ms, max_ms) with no other sockets, then with sockets."""
    r = subprocess.run([tarn_paths.program("bench_tgr_list_timer"), str(runs), str(sockets),
                        tarn_paths.program("tgr"), "list"],
                       capture_output=True, text=True, timeout=600)
    if r.returncode != 0:
        raise RuntimeError("bench_tgr_list_timer: %s" % r.stderr.strip())
    return [(float(median), float(top)) for _, median, top in
            (line.split() for line in r.stdout.splitlines())]


def check_journal(sim, expected):
    lists = [e for e in sim.entries() if e.get("args") == "list"]
    good = [e for e in lists if e.get("answer") == "reply=5" and e.get("broke") == ""]
    if len(lists) != expected or len(good) != expected:
        raise RuntimeError("journal: %d `list` connections, %d answered cleanly, %d expected"
                           % (len(lists), len(good), expected))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=200)
    ap.add_argument("--sockets", type=int, default=14000)
    ap.add_argument("--out")
    a = ap.parse_args()

    sim = tarn_sim.Sim("demo.xml", workdir=tempfile.mkdtemp(prefix="tarn-bench-tgr-")).start()
    try:
        # Also the warm-up: the program and its libraries in the page cache.
        r = subprocess.run([tarn_paths.program("tgr"), "list"], capture_output=True, text=True,
                           timeout=60)
        if r.returncode != 0 or "primary" not in r.stdout:
            raise RuntimeError("tgr list: status %d, %r %r" % (r.returncode, r.stdout, r.stderr))
        figures = measure(a.runs, a.sockets)
        check_journal(sim, 1 + 2 * a.runs)
    finally:
        sim.stop()

    none, full = figures
    tarn_paths.emit("\n".join([
        "| `tgr list`, %d runs each | no other sockets | %s in TIME_WAIT | ratio |" % (
            a.runs, format(a.sockets, ",")),
        "|---|---|---|---|",
        "| median ms | %.2f | %.2f | %.2f |" % (none[0], full[0], full[0] / none[0]),
        "| max ms | %.2f | %.2f | %.2f |" % (none[1], full[1], full[1] / none[1]),
    ]) + "\n", a.out)


if __name__ == "__main__":
    main()
