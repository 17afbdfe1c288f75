"""The SNMP demo: the manager-daemon simulator with a sample system, and the
installed tree (cmake --install of the build) with a real snmpd configured
as the README says, from Debian's stock configuration and the shipped
example doc/snmpd-tarnMIB.conf; a walk of the domain table, the manager's
version read by the installed tgr, a domain started by snmpset, and its
state change. Runs inside the test launcher's private namespaces, so
nothing on the host is touched; started by scripts/demo-run.sh, which puts
tests/e2e_lib on PYTHONPATH."""
import os
import subprocess
import sys
import tempfile
import time

import tarn_install
import tarn_sim
import tarn_snmp

TABLE = tarn_snmp.ROOT_OID + ".1.1.1.1"
ENTRY = TABLE + ".1"
VERSION = tarn_snmp.ROOT_OID + ".1.1.4"
COLUMNS = {2: "tarnName", 3: "tarnAdminState", 4: "tarnOperState", 5: "tarnNumVcpu",
           6: "tarnMemSize", 7: "tarnMemUnit", 8: "tarnNumCrypto", 9: "tarnNumIOBus",
           10: "tarnUUID", 11: "tarnMacAddress", 12: "tarnHostID", 13: "tarnFailurePolicy",
           14: "tarnMaster", 15: "tarnExtMapinSpace", 16: "tarnThreading",
           17: "tarnWholeCore", 18: "tarnCpuArch", 19: "tarnShutdownGroup"}
# The codes doc/objects.md explains, by column.
CODES = {
    3: {0: "no request", 1: "start", 2: "stop"},
    4: {1: "active", 2: "stopping", 3: "inactive", 4: "binding", 5: "unbinding", 6: "bound",
        7: "starting", 8: "suspending", 9: "resuming", 10: "suspended", -1: "unknown"},
    7: {0: "no memory size", 1: "KB", 2: "MB", 3: "GB", 4: "bytes"},
    19: {-1: "none"},
}


def client(tool, version, *args, opts=()):
    """The client's command line, as an administrator would type it."""
    if version == "2c":
        auth = ["-v2c", "-c", "public"]
    else:
        auth = ["-v3", "-u", tarn_snmp.V3_USER, "-l", "authPriv", "-a", "SHA", "-A", tarn_snmp.V3_AUTH,
                "-x", "AES", "-X", tarn_snmp.V3_PRIV]
    return [tool] + auth + ["-On"] + list(opts) + [tarn_snmp.AGENT] + list(args)


def show(cmd):
    print("$ " + " ".join(cmd))
    r = subprocess.run(cmd, capture_output=True, text=True, env=tarn_snmp.client_env())
    print((r.stdout + r.stderr).rstrip())
    return r


def meaning(col, val):
    codes = CODES.get(col)
    if codes is None:
        return val
    try:
        return "%s (%s)" % (val, codes[int(val)])
    except (ValueError, KeyError):
        return val


def table():
    r = subprocess.run(client("snmpwalk", "2c", TABLE, opts=("-t", "30", "-r", "0")), capture_output=True,
                       text=True, env=tarn_snmp.client_env())
    if r.returncode != 0:
        raise RuntimeError("snmpwalk failed: " + r.stdout + r.stderr)
    rows = {}
    for oid, typ, val in tarn_snmp.parse_varbinds(r.stdout):
        if not oid.startswith(ENTRY + "."):
            continue
        col, row = (int(x) for x in oid[len(ENTRY) + 1:].split("."))
        rows.setdefault(row, {})[col] = val
    return rows


def main():
    build = os.environ["TARN_BINARY_DIR"]
    workdir = tempfile.mkdtemp(prefix="tarn-demo-")
    root = os.path.join(workdir, "root")
    r = tarn_install.install(build, root)
    if r.returncode != 0:
        print(r.stdout + r.stderr)
        return 1
    tarn_install.bind(root)
    print("Installed the build into %s; its /opt/KVRNtgr and /var/opt/KVRNtgr are bound over" % root)
    print("the namespace's own, where the module finds /opt/KVRNtgr/bin/tgr.")
    persist = os.path.join(workdir, "agent", "persist")
    conf = tarn_install.snmpd_conf(root, workdir, persist)
    tarn_install.create_user(persist, tarn_snmp.V3_USER, tarn_snmp.V3_AUTH, tarn_snmp.V3_PRIV)
    print("snmpd: Debian's stock configuration, %s as snmpd.conf.d/tarnMIB.conf," % tarn_install.EXAMPLE)
    print("and the SNMPv3 user %r created in its persistent file.\n" % tarn_snmp.V3_USER)

    sim = tarn_sim.Sim("demo.xml", workdir=os.path.join(workdir, "tarn-demo-sim"))
    os.makedirs(sim.dir, exist_ok=True)
    agent = tarn_snmp.Snmpd(workdir=os.path.join(workdir, "agent"), debug_tokens=(), conf_text=conf)
    with sim, agent:
        print("Manager-daemon simulator on 127.0.0.1:5311 with %s" % sim.model)
        print("snmpd with tarnMIB on %s (pid %d)\n" % (tarn_snmp.AGENT, agent.pid))
        print("The manager's version, read by running /opt/KVRNtgr/bin/tgr list -p:")
        show(client("snmpwalk", "2c", VERSION))
        print("\nThe domain table (tarnTable, %s; codes as in doc/objects.md):" % TABLE)
        rows = table()
        for r in sorted(rows):
            cols = rows[r]
            print("  row %d" % r)
            for c in sorted(cols):
                print("    %-18s %s" % (COLUMNS[c], meaning(c, cols[c])))
        target = next((r for r, c in rows.items() if int(c[4]) == 6), None)
        if target is None:
            print("no bound domain to start")
            return 1
        name = rows[target][2]
        print("\nStart the bound domain %r by setting tarnAdminState.%d to 1 (start), as the" % (name, target))
        print("SNMPv3 user of the example:")
        show(client("snmpset", "3", "%s.3.%d" % (ENTRY, target), "i", "1"))
        starts = [e for e in sim.entries() if e.get("action") == "start-domain"]
        for e in starts:
            print("  the manager received start-domain for %r from user %r" % (e["domain"], e["user"]))
        print("\nThe table refreshes at most every 5 s; after that:")
        time.sleep(5.5)
        show(client("snmpget", "2c", "%s.2.%d" % (ENTRY, target), "%s.4.%d" % (ENTRY, target)))
        state = int(table()[target][4])
        print("  %s is now %s" % (name, meaning(4, state)))
        return 0 if state == 1 else 1


if __name__ == "__main__":
    sys.exit(main())
