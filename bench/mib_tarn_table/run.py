"""Benchmark of the domain table in a real snmpd, all figures from one run.

Run inside the test launcher (its own loopback and shipped paths), with the
tests' harness on the module path:
    tests/launcher/ns_run.sh -- env TARN_SOURCE_DIR=$PWD TARN_BINARY_DIR=$PWD/build \\
        PYTHONPATH=$PWD/tests/e2e_lib \\
        python3 bench/mib_tarn_table/run.py [--sizes 16,128,512] [--out FILE]

For each model of N domains (generated): the time of one refresh against
the exchanges it made and against the same number of bare exchanges of the
same documents; the wall time of full snmpbulkwalk and snmpwalk runs of the
table with rows current, against the same walks of an in-memory table of
the same size served at once by a tiny module in the same snmpd; the
longest single PDU; snmpd's resident memory over 100 refreshes.
"""
import argparse
import os
import subprocess
import tempfile
import time

import tarn_paths
import tarn_sim
import tarn_snmp

TABLE = tarn_snmp.ROOT_OID + ".1.1.1.1"
NEXT_TABLE = tarn_snmp.ROOT_OID + ".1.1.1.2"
MEMTABLE = "1.3.6.1.4.1.32473.99.1"
COLUMNS = 18


def timed(cmd):
    t0 = time.monotonic()
    r = subprocess.run(cmd, capture_output=True, text=True, env=tarn_snmp.client_env())
    return time.monotonic() - t0, r



def walk_seconds(kind, oid):
    cmd = (["snmpbulkwalk"] if kind == "bulk" else ["snmpwalk"]) + [
        "-v2c", "-c", tarn_snmp.COMMUNITY_RO, "-On", "-t", "30", "-r", "0", tarn_snmp.AGENT, oid]
    dt, r = timed(cmd)
    lines = [l for l in r.stdout.splitlines() if " = " in l]
    return dt, len(lines)


def pdu_stats(kind, oid):
    r = subprocess.run([tarn_paths.program("bench_walk_timer"), kind,
                        tarn_snmp.COMMUNITY_RO, "." + oid], capture_output=True, text=True,
                       env=tarn_snmp.client_env())
    vbs, pdus, total, longest = r.stdout.split()
    return int(vbs), int(pdus), float(total), float(longest)


def one_size(n, work):
    model = os.path.join(work, "model-%d.xml" % n)
    subprocess.run([tarn_paths.program("tgrd_gen_model"), str(n), "1", model], check=True)
    names = tarn_sim_names(model)
    sim = tarn_sim.Sim(model, workdir=os.path.join(work, "sim-%d" % n))
    os.makedirs(sim.dir, exist_ok=True)
    sim.start()
    # The notification poller queries the manager on the agent's main thread
    # every 10 s; its requests are failed at once so that they do not stand
    # in the table's figures (a failed domain list skips the cycle).
    sim.fault("fail-user=snmpTrap")
    agent_dir = os.path.join(work, "agent-%d" % n)
    os.makedirs(agent_dir, exist_ok=True)
    agent = tarn_snmp.Snmpd(workdir=agent_dir, debug_tokens=(),
                            modules=[("memtable", tarn_paths.program("memtable")),
                                     ("tarnMIB", tarn_snmp.module_path())],
                            extra_env={"MEMTABLE_OID": MEMTABLE, "MEMTABLE_ROWS": str(n),
                                       "MEMTABLE_COLS": str(COLUMNS)})
    agent.start()
    res = {"n": n}
    try:
        # One refresh: the first GET opens the gate and waits for it. The cost
        # of a GET the agent answers at once (client start-up, one PDU) is
        # taken off.
        base = min(timed(["snmpget", "-v2c", "-c", tarn_snmp.COMMUNITY_RO, "-On", "-t", "60", "-r", "0",
                          tarn_snmp.AGENT, "1.3.6.1.2.1.1.3.0"])[0] for _ in range(5))
        before = len(sim.entries())
        dt, r = timed(["snmpget", "-v2c", "-c", tarn_snmp.COMMUNITY_RO, "-On", "-t", "60", "-r", "0",
                       tarn_snmp.AGENT, TABLE + ".1.2.1"])
        res["refresh_s"] = max(dt - base, 0.0)
        res["exchanges"] = len(sim.entries()) - before
        r = subprocess.run([tarn_paths.program("bench_bare_refresh"), "snmpV2"] + names,
                           capture_output=True, text=True)
        count, failed, secs = r.stdout.split()
        res["bare_exchanges"] = int(count)
        res["bare_s"] = float(secs)
        # Walks with rows current: each timed walk starts right after a
        # refresh of its own, so the 5 s gate stays closed for all of it. The
        # walk's last request reaches the next table (envVarsTable), whose
        # own refresh would be counted in the walk: it is made current too.
        def fresh_rows():
            time.sleep(5.2)
            timed(["snmpget", "-v2c", "-c", tarn_snmp.COMMUNITY_RO, "-On", "-t", "60", "-r", "0",
                   tarn_snmp.AGENT, TABLE + ".1.2.1"])
            timed(["snmpgetnext", "-v2c", "-c", tarn_snmp.COMMUNITY_RO, "-On", "-t", "60", "-r", "0",
                   tarn_snmp.AGENT, NEXT_TABLE])
        for kind in ("bulk", "next"):
            fresh_rows()
            res[kind + "_walk_s"], res[kind + "_rows"] = walk_seconds(kind, TABLE)
            res[kind + "_mem_walk_s"], _ = walk_seconds(kind, MEMTABLE)
            fresh_rows()
            vbs, pdus, total, longest = pdu_stats(kind, TABLE)
            res[kind + "_longest_pdu_s"] = longest
            _, _, _, mlongest = pdu_stats(kind, MEMTABLE)
            res[kind + "_mem_longest_pdu_s"] = mlongest
        # Resident memory over 100 refreshes: alternating users reopen the gate.
        rss = [tarn_snmp.resident_kb(agent.pid)]
        for i in range(100):
            version = "2c" if i % 2 == 0 else "1"
            subprocess.run(["snmpget", "-v" + version, "-c", tarn_snmp.COMMUNITY_RO, "-On", "-t", "60",
                            "-r", "0", tarn_snmp.AGENT, TABLE + ".1.2.1"],
                           capture_output=True, env=tarn_snmp.client_env())
            if i in (9, 49, 99):
                rss.append(tarn_snmp.resident_kb(agent.pid))
        res["rss_kb"] = rss
    finally:
        agent.stop()
        sim.stop()
    return res


def tarn_sim_names(model):
    import xml.etree.ElementTree as ET
    return [d.get("name") for d in ET.parse(model).getroot().findall("domain")]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="16,128,512")
    ap.add_argument("--out", default=None)
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="tarn-bench-")
    rows = [one_size(int(n), work) for n in a.sizes.split(",")]
    out = ["| domains | refresh s (exchanges) | bare exchanges s (count) | refresh / bare "
           "| bulkwalk s (in-memory s) | walk s (in-memory s) | longest PDU bulk / next s "
           "(in-memory) | snmpd RSS kB at 0/10/50/100 refreshes |",
           "|---|---|---|---|---|---|---|---|"]
    for r in rows:
        out.append("| %d | %.3f (%d) | %.3f (%d) | %.2f | %.3f (%.3f) | %.3f (%.3f) | %.4f / %.4f (%.4f / %.4f) | %s |" % (
            r["n"], r["refresh_s"], r["exchanges"], r["bare_s"], r["bare_exchanges"],
            r["refresh_s"] / r["bare_s"] if r["bare_s"] else 0,
            r["bulk_walk_s"], r["bulk_mem_walk_s"], r["next_walk_s"], r["next_mem_walk_s"],
            r["bulk_longest_pdu_s"], r["next_longest_pdu_s"],
            r["bulk_mem_longest_pdu_s"], r["next_mem_longest_pdu_s"],
            "/".join(str(x) for x in r["rss_kb"])))
    tarn_paths.emit("\n".join(out) + "\n", a.out)


if __name__ == "__main__":
    main()
