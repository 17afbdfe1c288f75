#!/usr/bin/env python3
"""Domain, CPU, memory and resource-pool queries against the manager
simulator: every query through tgr_probe, its records compared with what
the model file implies (derived here from the model, by the reading rules,
not from the product), and the simulator's journal checked for the number
of connections each query makes and the user on each."""
import os
import re
import unittest
import xml.etree.ElementTree as ET

import tarn_case
import tarn_paths
from tarn_model import STATES, mem_total
from tarn_model import as_int32 as int32, c_strtoll as strtoll
from tarn_sim import Sim, models_dir

CLOCK = 999
MODEL = os.path.join(models_dir(), "three_domains.xml")


def trunc_div(a, b):
    q = abs(a) // b
    return q if a >= 0 else -q


def text255(v):
    return (v or "")[:255]


def bound(d):
    return d.get("state") != "inactive"


# ---- what the model implies -------------------------------------------

def expect_names(model):
    out = []
    for d in model.findall("domain"):
        st = d.get("state")
        out.append({"index": "0", "name": text255(d.get("name")),
                    "state": str(STATES.index(st) + 1 if st in STATES else -1)})
    return out


def expect_info(d):
    def units(tag, unsigned=False):
        e = d.find(tag)
        if e is None or e.get("AllocationUnits") is None:
            return None
        return strtoll(e.get("AllocationUnits"), unsigned)
    cpu, mem, mau = units("cpu"), units("memory", True), units("mau")
    if mem is None:
        mem_size, mem_unit = 0, 0
    else:
        mem_size = int32(mem[0])
        mem_unit = {"k": 1, "m": 2, "g": 3}.get(mem[1][:1].lower(), 4) if mem[1] else 4
    emap = d.get("extended-mapin-space")
    arch = d.get("cpu-arch")
    sg = d.get("shutdown-group")
    mac = d.get("Address")
    return {
        "num_vcpu": str(int32(cpu[0]) if cpu else 0),
        "mem_size": str(mem_size), "mem_unit": str(mem_unit),
        "num_crypto": str(int32(mau[0]) if mau else 0),
        "num_iobus": str(len(d.findall("iobus"))),
        "uuid": text255(d.get("uuid")),
        "mac_addr": mac if mac is not None and len(mac) <= 17 else "00:00:00:00:00:00",
        "hostid": text255(d.get("hostid")),
        "failure_policy": {"3": "panic", "2": "reset", "1": "stop"}.get(
            d.get("failure-policy"), "ignore"),
        "master": text255(d.get("master")),
        "extended_mapin_space": "on" if emap is None or emap == "1" else "off",
        "threading": "max-ipc" if d.get("threading") == "1" else "max-throughput",
        "wcore": str(int32(strtoll(d.get("wcore"))[0]) if d.get("wcore") is not None else 0),
        "cpu_arch": arch if arch in ("generic", "migration-class1", "korvex-class1") else "native",
        "shutdown_group": str(int32(strtoll(sg)[0]) if sg is not None else -1),
    }


def strand_mhz(pct):
    return trunc_div(strtoll(pct)[0] * CLOCK, 100) if pct is not None else 0


def expect_vcpu(d):
    """None when the query must fail, else the records."""
    cpu = d.find("cpu")
    if not bound(d) or (cpu is None and not d.findall("vcpu")):
        return None
    n = int32(strtoll(cpu.get("AllocationUnits", ""))[0]) if cpu is not None and \
        cpu.get("AllocationUnits") is not None else None
    if n is None or n <= 0:
        return None
    out = []
    for v in d.findall("vcpu")[:n]:
        out.append({"index": "0", "tarn_index": "0", "vid": text255(v.get("vid")), "status": "1",
                    "pid": text255(v.get("pid")),
                    "phys_bind_usage": str(strand_mhz(v.get("strand_percent"))),
                    "cid": text255(v.get("cid")), "util_percent": text255(v.get("util_percent"))})
    return out


def expect_physbind(d):
    blocks = [b for b in d.findall("mblock") if b.get("size") is not None]
    if not bound(d) or not blocks:
        return None
    return [{"index": "0", "tarn_index": "0",
             "physbind": ("{%s,%s,%s}" % (b.get("phys_addr", ""), b.get("real_addr", ""),
                                          b.get("size")))[:255]} for b in blocks]


def expect_rp(model, resource, capacity):
    pool = model.find("pool")
    doms = model.findall("domain")
    if resource == 1:
        strands = pool.findall("strand") if capacity else \
            [v for d in doms if bound(d) for v in d.findall("vcpu")]
        return sum(strand_mhz(s.get("strand_percent")) for s in strands) % 2**64, 1
    if resource == 2:
        blocks = pool.findall("mblock") if capacity else \
            [b for d in doms if bound(d) for b in d.findall("mblock")]
        return mem_total([b.get("size") for b in blocks if b.get("size") is not None])
    if resource == 3:
        if capacity:
            return len(pool.findall("crypto")), 1
        total = 0
        for d in doms:
            mau = d.find("mau")
            has_section = mau is not None or d.findall("crypto")
            if has_section and bound(d):  # a bound domain's mau Item has a Binding
                units = mau.get("AllocationUnits") if mau is not None else None
                total += strtoll(units)[0] if units is not None else 0
        return total, 1
    if capacity:
        return len(pool.findall("iobus")), 1
    return sum(len(d.findall("iobus")) for d in doms), 1


# ---- running the product ----------------------------------------------

class QueriesProbe(tarn_case.ProgramCase):
    def setUp(self):
        super().setUp()
        self.model = ET.parse(MODEL).getroot()
        self.doms = self.model.findall("domain")
        self.names = [d.get("name") for d in self.doms]
        self.sim = Sim(MODEL, workdir=self.dir).start()
        self.addCleanup(self.sim.stop)

    def probe(self, user, *args):
        r = self.run_program([tarn_paths.program("tgr_probe"), "-u", user] + [str(a) for a in args],
                             env={"TARN_PI_CLOCK_MHZ": str(CLOCK)})
        lines = r.stdout.splitlines()
        m = re.match(r"rc=(-?\d+) count=(\d+)$", lines[0]) if lines else None
        if m is None:
            raise RuntimeError("tgr_probe %s: %r %r" % (args, r.stdout, r.stderr))
        records = [dict(f.split("=", 1) for f in line.split("\t")) for line in lines[1:]]
        rc = int(m.group(1))
        # A sanitizer report (leak, bad access) changes the exit status.
        self.assertTrue(r.returncode == (0 if rc == 0 else 1) and "Sanitizer" not in r.stderr,
                        "tgr_probe %s: exit %d: %s" % (args, r.returncode, r.stderr[-2000:]))
        return rc, int(m.group(2)), records

    def run_query(self, user, *args):
        """Runs one query; returns its result and the journal entries it made."""
        before = len(self.sim.entries())
        rc, count, records = self.probe(user, *args)
        return rc, count, records, self.sim.entries()[before:]

    def check_journal(self, entries, what, user, actions):
        # No domain sent shows as "-" (or, decoded, as the empty text).
        got = [(e.get("action"), e.get("domain") or "-") for e in entries]
        self.assertEqual(got, actions, "%s: connections" % what)
        self.assertTrue(all(e.get("user") == user for e in entries),
                        "%s: users %s, expected %s" % (what, [e.get("user") for e in entries], user))

    def test_names(self):
        # The domain list: one connection.
        rc, count, recs, j = self.run_query("u-names", "names")
        exp = expect_names(self.model)
        self.assertTrue(rc == 0 and count == len(exp), "names: rc=%d count=%d" % (rc, count))
        for r, e in zip(recs, exp):
            with self.subTest(domain=e["name"]):
                self.assertTrue(all(r[k] == v for k, v in e.items()), "names: %s != %s" % (r, e))
                self.assertTrue(r["num_vcpu"] == "0" and r["uuid"] == "" and r["shutdown_group"] == "0",
                                "names: only name and state set: %s" % r)
        self.check_journal(j, "names", "u-names", [("list-domain", "-")])

    def test_all(self):
        # Every domain: 1 + 2N connections.
        rc, count, recs, j = self.run_query("u-all", "all")
        self.assertTrue(rc == 0 and count == len(self.doms), "all: rc=%d count=%d" % (rc, count))
        for i, (r, d) in enumerate(zip(recs, self.doms)):
            e = dict(expect_info(d), index=str(i + 1), **{
                k: v for k, v in expect_names(self.model)[i].items() if k != "index"})
            for k, v in e.items():
                self.assertEqual(r.get(k), v, "all: %s %s" % (d.get("name"), k))
        self.check_journal(j, "all", "u-all", [("list-domain", "-")] + [
            (a, n) for n in self.names for a in ("list-constraints", "list-bindings")])
        self.assertEqual(len(j), 1 + 2 * len(self.doms), "all: connections for %d domains" % len(self.doms))

    def test_info(self):
        # One domain's details: 2 connections.
        for d in self.doms:
            n = d.get("name")
            with self.subTest(domain=n):
                rc, count, recs, j = self.run_query("u-info", "info", n)
                self.assertTrue(rc == 0 and count == 1, "info %s: rc=%d" % (n, rc))
                for k, v in expect_info(d).items():
                    self.assertEqual(recs[0].get(k), v, "info %s: %s" % (n, k))
                self.assertTrue(recs[0]["name"] == "" and recs[0]["state"] == "0" and recs[0]["index"] == "0",
                                "info %s: index, name and state left 0" % n)
                self.check_journal(j, "info " + n, "u-info",
                                   [("list-constraints", n), ("list-bindings", n)])

    def test_cpus_and_memory(self):
        # CPUs and memory of each domain: one connection each.
        for d in self.doms:
            n = d.get("name")
            for what, exp in (("vcpu", expect_vcpu(d)), ("physbind", expect_physbind(d))):
                with self.subTest(query=what, domain=n):
                    rc, count, recs, j = self.run_query("u-" + what, what, n)
                    if exp is None:
                        self.assertTrue(rc == -1 and count == 0, "%s %s: rc=%d count=%d, expected failure" % (
                            what, n, rc, count))
                    else:
                        self.assertTrue(rc == 0 and recs == exp, "%s %s: rc=%d %s, expected %s" % (
                            what, n, rc, recs, exp))
                    self.check_journal(j, what + " " + n, "u-" + what, [("list-bindings", n)])
            with self.subTest(query="vmem", domain=n):
                pb = expect_physbind(d)
                rc, count, recs, j = self.run_query("u-vmem", "vmem", n)
                if pb is None:
                    self.assertTrue(rc == -1 and count == 0, "vmem %s: rc=%d, expected failure" % (n, rc))
                else:
                    self.assertTrue(rc == 0 and count == 1 and recs[0]["num_mblocks"] == str(len(pb)),
                                    "vmem %s: rc=%d %s, expected %d blocks" % (n, rc, recs, len(pb)))
                self.check_journal(j, "vmem " + n, "u-vmem", [("list-bindings", n)])

    def test_pool_totals(self):
        # Pool totals: every resource, both selectors, one connection each
        # without a domain name. rp_type 3 reads as reserved.
        for resource in (1, 2, 3, 4):
            for rp_type in (1, 2, 3):
                with self.subTest(resource=resource, rp_type=rp_type):
                    capacity = rp_type == 1
                    rc, count, recs, j = self.run_query("u-rp", "rp", resource, rp_type)
                    qty, unit = expect_rp(self.model, resource, capacity)
                    self.assertTrue(rc == 0 and recs[0] == {"qty": str(qty), "unit": str(unit)},
                                    "rp %d %d: rc=%d %s, expected qty=%d unit=%d" % (
                                        resource, rp_type, rc, recs, qty, unit))
                    self.check_journal(j, "rp %d %d" % (resource, rp_type), "u-rp",
                                       [("list-devices" if capacity else "list-bindings", "-")])
        rc, count, recs, j = self.run_query("u-rp", "rp", 5, 1)
        self.assertTrue(rc == -1 and recs[0] == {"qty": "0", "unit": "0"}, "rp 5: %d %s" % (rc, recs))
        self.check_journal(j, "rp 5 1", "u-rp", [("list-devices", "-")])

    def test_failing_domain_fails_the_list(self):
        # A failing domain fails the whole list, after the connections made.
        self.sim.fault("fail-action=list-bindings")
        rc, count, recs, j = self.run_query("u-fail", "all")
        self.assertTrue(rc == -1 and count == 0, "all with failing bindings: rc=%d count=%d" % (rc, count))
        self.check_journal(j, "all with failing bindings", "u-fail", [
            ("list-domain", "-"), ("list-constraints", self.names[0]), ("list-bindings", self.names[0])])
        self.sim.clear()

    def test_start_and_stop(self):
        # Start and stop: 1 and 2 send, anything else sends nothing.
        target = [d.get("name") for d in self.doms if d.get("state") == "bound"][0]
        for state, action in ((1, "start-domain"), (2, "stop-domain"), (0, None), (3, None),
                              (-1, None)):
            with self.subTest(state=state):
                rc, count, recs, j = self.run_query("u-admin", "mgmt", target, state)
                if action is None:
                    self.assertTrue(rc == -1 and j == [],
                                    "mgmt %d: rc=%d, %d connections" % (state, rc, len(j)))
                else:
                    self.assertEqual(rc, 0, "mgmt %d" % state)
                    self.check_journal(j, "mgmt %d" % state, "u-admin", [(action, target)])
        rc, count, recs, j = self.run_query("u-names", "names")
        self.assertEqual(recs[self.names.index(target)]["state"], str(STATES.index("bound") + 1),
                         "state after start and stop")
        # An unbound domain cannot start: the failure status is the result.
        unbound = [d.get("name") for d in self.doms if not bound(d)][0]
        rc, count, recs, j = self.run_query("u-admin", "mgmt", unbound, 1)
        self.assertEqual(rc, -1, "start of an unbound domain")
        self.check_journal(j, "mgmt unbound", "u-admin", [("start-domain", unbound)])


if __name__ == "__main__":
    unittest.main(verbosity=2)
