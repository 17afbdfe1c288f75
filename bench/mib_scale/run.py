"""Benchmark of the module at scale, all figures from one run per size.

Run inside the test launcher with a Release build:
    tests/launcher/ns_run.sh -- env TARN_SOURCE_DIR=$PWD TARN_BINARY_DIR=$PWD/build-rel \\
        PYTHONPATH=$PWD/tests/e2e_lib \\
        python3 bench/mib_scale/run.py [--sizes 16,128,512,2048] [--out FILE]

For each generated model of N domains, with the notification poller live:
the whole-subtree bulk walk with rows cold and current, and the GETNEXT
walk with rows current, against an in-memory table of as many varbinds
served by a tiny module in the same snmpd; the manager exchanges of a cold
walk (and the time the same exchanges take bare, one after the other) and
of one poll cycle; the latency of a scalar GET every 100 ms
(1 s time-out, no retry) over three poll cycles; one GET of the twelve
pool scalars; snmpd's resident memory and the allocator's in-use figure
(malloc_info of the agent, through gdb when present) over back-to-back
walks, each checked for the model's varbinds.
"""
import argparse
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time

import tarn_paths
import tarn_sim
import tarn_snmp

ROOT = tarn_snmp.ROOT_OID
MEMTABLE = "1.3.6.1.4.1.32473.99.1"
COLUMNS = 18
POLLER = "snmpTrap"
POOL = [ROOT + ".1.1.2.%d.%d.0" % (g, i) for g, n in ((1, 4), (2, 4), (3, 2), (4, 2))
        for i in range(1, n + 1)]


def run(cmd, timeout=600):
    t0 = time.monotonic()
    r = subprocess.run(cmd, capture_output=True, text=True, env=tarn_snmp.client_env(),
                       timeout=timeout)
    return time.monotonic() - t0, r


def walk(kind, oid, lines=None):
    tool = ["snmpbulkwalk"] if kind == "bulk" else ["snmpwalk"]
    dt, r = run(tool + ["-v2c", "-c", tarn_snmp.COMMUNITY_RO, "-On", "-t", "60", "-r", "0",
                        tarn_snmp.AGENT, oid])
    got = [l for l in r.stdout.splitlines() if " = " in l]
    if lines is not None:
        lines.extend(got)
    return dt, len(got)


def table_oids(lines):
    """The module's tables a walk went through: ROOT.1.1.{1,3}.T of every
    table cell ROOT.1.1.G.T.1.C.I (the scalars are under ROOT.1.1.2)."""
    depth = len(ROOT.split("."))
    tables = []
    for l in lines:
        parts = l.split(" = ", 1)[0].lstrip(".").split(".")
        if len(parts) == depth + 7 and parts[depth + 2] in ("1", "3"):
            t = ".".join(parts[:depth + 4])
            if t not in tables:
                tables.append(t)
    return tables


def make_current(tables):
    """Has every table read its rows now: one GETNEXT of each, answered once
    each refresh is done. A walk started right after is judged with all
    its rows current, whatever its length."""
    run(["snmpgetnext", "-v2c", "-c", tarn_snmp.COMMUNITY_RO, "-On", "-t", "60", "-r", "0",
         tarn_snmp.AGENT] + tables)


def bare_exchanges(entries, user):
    """The seconds the walk's manager exchanges take one after the other,
    each on its own connection, without the module."""
    todo = "".join("%s %s\n" % (e.get("action"), e.get("domain") or "") for e in entries)
    r = subprocess.run([tarn_paths.program("bench_bare_refresh"), user, "-"], input=todo,
                       capture_output=True, text=True, timeout=600)
    count, failed, secs = r.stdout.split()
    return float(secs), int(count), int(failed)



def in_use_kb(pid, work):
    """What the agent's allocator has in use (malloc_info through gdb), or
    None without gdb."""
    if shutil.which("gdb") is None:
        return None
    out = os.path.join(work, "malloc-info.xml")
    subprocess.run(["gdb", "-batch", "-p", str(pid),
                    "-ex", 'set $f = (void *)fopen("%s", "w")' % out,
                    "-ex", "call (int)malloc_info(0, $f)", "-ex", "call (int)fclose($f)"],
                   capture_output=True, timeout=120)
    with open(out) as f:
        text = f.read()
    total = text[text.rfind("</heap>"):]
    free = sum(int(re.search(r'<total type="%s" count="\d+" size="(\d+)"' % t, total).group(1))
               for t in ("fast", "rest"))
    heap = int(re.search(r'<system type="current" size="(\d+)"', total).group(1))
    return (heap - free) // 1024


def exchanges(sim, poller=False):
    return [e for e in sim.entries() if (e.get("user") == POLLER) == poller]


def cycle_exchanges(sim):
    ents = exchanges(sim, poller=True)
    starts = [i for i, e in enumerate(ents) if e.get("action") == "list-domain"]
    return starts[-1] - starts[-2] if len(starts) >= 3 else None


def latency(seconds):
    """GETs of sysUpTime every 100 ms: sorted latencies and time-outs."""
    lat, timeouts = [], 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        dt, r = run(["snmpget", "-v2c", "-c", tarn_snmp.COMMUNITY_RO, "-t", "1", "-r", "0",
                     tarn_snmp.AGENT, "1.3.6.1.2.1.1.3.0"])
        if r.returncode != 0:
            timeouts += 1
        else:
            lat.append(dt)
        time.sleep(max(0.0, 0.1 - dt))
    return sorted(lat), timeouts


def pct(xs, p):
    return xs[min(len(xs) - 1, int(len(xs) * p))] if xs else 0.0


def one_size(n, work, walks):
    model = os.path.join(work, "model-%d.xml" % n)
    subprocess.run([tarn_paths.program("tgrd_gen_model"), str(n), "1", model], check=True)
    sim = tarn_sim.Sim(model, workdir=os.path.join(work, "sim-%d" % n))
    os.makedirs(sim.dir, exist_ok=True)
    sim.start()
    agent_dir = os.path.join(work, "agent-%d" % n)
    os.makedirs(agent_dir, exist_ok=True)
    # The in-memory table holds as many varbinds as the module's subtree.
    agent = tarn_snmp.Snmpd(workdir=agent_dir, debug_tokens=(),
                            modules=[("memtable", tarn_paths.program("memtable")),
                                     ("tarnMIB", tarn_snmp.module_path())],
                            extra_env={"MEMTABLE_OID": MEMTABLE,
                                       "MEMTABLE_ROWS": str(max(1, (96 * n + 21) // COLUMNS)),
                                       "MEMTABLE_COLS": str(COLUMNS)})
    agent.start()
    res = {"n": n}
    try:
        time.sleep(1)
        before = len(exchanges(sim))
        lines = []
        res["cold_bulk_s"], res["varbinds"] = walk("bulk", ROOT, lines)
        cold = exchanges(sim)[before:]
        res["cold_exchanges"] = len(cold)
        res["bare_s"], _, res["bare_failed"] = bare_exchanges(cold, tarn_snmp.COMMUNITY_RO)
        tables = table_oids(lines)
        make_current(tables)
        res["current_bulk_s"], _ = walk("bulk", ROOT)
        res["mem_bulk_s"], res["mem_varbinds"] = walk("bulk", MEMTABLE)
        make_current(tables)
        res["next_s"], _ = walk("next", ROOT)
        res["mem_next_s"], _ = walk("next", MEMTABLE)
        # Scalar GETs over three poll cycles, and the pool scalars meanwhile.
        pool = {}

        def pool_get():
            time.sleep(12)
            dt, r = run(["snmpget", "-v2c", "-c", tarn_snmp.COMMUNITY_RO, "-t", "1", "-r", "0",
                         tarn_snmp.AGENT] + POOL)
            pool["s"], pool["ok"] = dt, r.returncode == 0
        t = threading.Thread(target=pool_get)
        t.start()
        lat, timeouts = latency(31)
        t.join()
        res.update(get_p50=pct(lat, 0.5), get_p99=pct(lat, 0.99), get_max=lat[-1] if lat else 0,
                   get_n=len(lat) + timeouts, get_timeouts=timeouts,
                   pool_s=pool.get("s", 0), pool_ok=pool.get("ok", False))
        res["cycle_exchanges"] = cycle_exchanges(sim)
        # Resident memory over back-to-back walks (refreshed as each window
        # ends), each checked for the model's varbinds.
        rss = [tarn_snmp.resident_kb(agent.pid)]
        shorts = 0
        for i in range(walks):
            _, c = walk("bulk", ROOT)
            shorts += c != res["varbinds"]
            if i in (walks // 2 - 1, walks - 1):
                rss.append(tarn_snmp.resident_kb(agent.pid))
        res["rss_kb"] = rss
        res["in_use_kb"] = in_use_kb(agent.pid, work)
        res["walks"] = walks
        res["short_walks"] = shorts
    finally:
        agent.stop()
        sim.stop()
    return res


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="16,128,512,2048")
    ap.add_argument("--walks", type=int, default=10)
    ap.add_argument("--out", default=None)
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="tarn-bench-scale-")
    rows = []
    for n in a.sizes.split(","):
        rows.append(one_size(int(n), work, a.walks))
        print(rows[-1], flush=True)
    out = ["| domains | varbinds | cold bulk walk s (exchanges; 4N+20) "
           "| bare exchanges s (+ in-memory bulk; cold / that) | current bulk walk s "
           "| in-memory bulk s | GETNEXT walk s (in-memory s) | exchanges per poll cycle (3N+1) "
           "| scalar GET p50 / p99 / max s (time-outs of n) | 12 pool scalars s "
           "| snmpd RSS kB start / mid / end of walks (walks short) | allocator in use kB at end |",
           "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for r in rows:
        base = r["bare_s"] + r["mem_bulk_s"]
        out.append("| %d | %d | %.2f (%d; %d) | %.2f (%.2f; %.2fx%s) | %.2f | %.2f | %.2f (%.2f) "
                   "| %s (%d) "
                   "| %.3f / %.3f / %.3f (%d of %d) | %.3f%s | %s (%d of %d) | %s |" % (
                       r["n"], r["varbinds"], r["cold_bulk_s"], r["cold_exchanges"],
                       4 * r["n"] + 20, r["bare_s"], base, r["cold_bulk_s"] / base if base else 0,
                       ", %d failed" % r["bare_failed"] if r["bare_failed"] else "",
                       r["current_bulk_s"], r["mem_bulk_s"], r["next_s"],
                       r["mem_next_s"], r["cycle_exchanges"], 3 * r["n"] + 1,
                       r["get_p50"], r["get_p99"], r["get_max"], r["get_timeouts"], r["get_n"],
                       r["pool_s"], "" if r["pool_ok"] else " (failed)",
                       "/".join(str(x) for x in r["rss_kb"]), r["short_walks"], r["walks"],
                       r["in_use_kb"] if r["in_use_kb"] is not None else "-"))
    tarn_paths.emit("\n".join(out) + "\n", a.out)


if __name__ == "__main__":
    main()
