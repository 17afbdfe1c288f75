"""The SNMP demo: the manager-daemon simulator with a sample system, a real
snmpd with the tarnMIB module on 127.0.0.1:161, a walk of the domain table,
a domain started by snmpset, and its state change. Runs inside the test
launcher's private namespaces, so nothing on the host is touched; started
by scripts/demo-run.sh, which puts tests/e2e_lib on PYTHONPATH."""
import os
import subprocess
import sys
import tempfile
import time

import tarn_sim
import tarn_snmp

TABLE = tarn_snmp.ROOT_OID + ".1.1.1.1"
ENTRY = TABLE + ".1"
COLUMNS = {2: "tarnName", 3: "tarnAdminState", 4: "tarnOperState", 5: "tarnNumVcpu",
           6: "tarnMemSize", 7: "tarnMemUnit", 8: "tarnNumCrypto", 9: "tarnNumIOBus",
           10: "tarnUUID", 11: "tarnMacAddress", 12: "tarnHostID", 13: "tarnFailurePolicy",
           14: "tarnMaster", 15: "tarnExtMapinSpace", 16: "tarnThreading",
           17: "tarnWholeCore", 18: "tarnCpuArch", 19: "tarnShutdownGroup"}
STATES = {1: "active", 2: "stopping", 3: "inactive", 4: "binding", 5: "unbinding", 6: "bound",
          7: "starting", 8: "suspending", 9: "resuming", 10: "suspended", -1: "unknown"}


def show(cmd):
    print("$ " + " ".join(cmd))
    r = subprocess.run(cmd, capture_output=True, text=True, env=tarn_snmp.client_env())
    print((r.stdout + r.stderr).rstrip())
    return r


def table():
    rows = {}
    for oid, typ, val in tarn_snmp.walk("2c", TABLE):
        col, row = (int(x) for x in oid[len(ENTRY) + 1:].split("."))
        rows.setdefault(row, {})[col] = val
    return rows


def main():
    workdir = tempfile.mkdtemp(prefix="tarn-demo-")
    sim = tarn_sim.Sim("demo.xml", workdir=os.path.join(workdir, "tarn-demo-sim"))
    os.makedirs(sim.dir, exist_ok=True)
    agent_dir = os.path.join(workdir, "tarn-demo-agent")
    os.makedirs(agent_dir, exist_ok=True)
    with sim, tarn_snmp.Snmpd(workdir=agent_dir, debug_tokens=()) as agent:
        print("Manager-daemon simulator on 127.0.0.1:5311 with %s" % sim.model)
        print("snmpd with tarnMIB on %s (pid %d)\n" % (tarn_snmp.AGENT, agent.pid))
        print("The domain table (tarnTable, %s):" % TABLE)
        rows = table()
        for r in sorted(rows):
            cols = rows[r]
            print("  row %d" % r)
            for c in sorted(cols):
                val = cols[c]
                if c == 4:
                    val = "%s (%s)" % (val, STATES.get(int(val), "?"))
                print("    %-18s %s" % (COLUMNS[c], val))
        target = next((r for r, c in rows.items() if int(c[4]) == 6), None)
        if target is None:
            print("no bound domain to start")
            return 1
        name = rows[target][2]
        print("\nStart the bound domain %r by setting tarnAdminState.%d to 1:" % (name, target))
        show(["snmpset", "-v2c", "-c", tarn_snmp.COMMUNITY_RW, "-On", tarn_snmp.AGENT,
              "%s.3.%d" % (ENTRY, target), "i", "1"])
        starts = [e for e in sim.entries() if e.get("action") == "start-domain"]
        for e in starts:
            print("  the manager received start-domain for %r from user %r" % (e["domain"], e["user"]))
        print("\nThe table refreshes at most every 5 s; after that:")
        time.sleep(5.5)
        show(["snmpget", "-v2c", "-c", tarn_snmp.COMMUNITY_RO, "-On", tarn_snmp.AGENT,
              "%s.2.%d" % (ENTRY, target), "%s.4.%d" % (ENTRY, target)])
        state = int(table()[target][4])
        print("  %s is now %s" % (name, STATES.get(state, "?")))
        return 0 if state == 1 else 1


if __name__ == "__main__":
    sys.exit(main())
