"""The CPU, core, crypto-unit, I/O-bus, configuration and console tables
and the resource-pool and version scalars, in a real snmpd against the
manager-daemon simulator: rows against models built for each table, walks
equal to bulk walks, stale and emptied rows after failures, pool figures
computed from the model, and the version read from a stand-in of the
manager's command-line program."""
import os
import shutil
import signal
import stat
import subprocess
import time
import unittest

import tarn_case
import tarn_model
import tarn_paths
import tarn_snmp
import tarn_tables
from tarn_snmp import ROOT_OID
from tarn_tables import GATE

DATA = tarn_paths.data("mib_tables")
CLOCK = 1200            # MHz of every strand, pinned in the agent
TGR = "/opt/KVRNtgr/bin/tgr"

# name: (table OID, last column)
TABLES = {
    "vcpuTable": (ROOT_OID + ".1.1.3.1", 8),
    "coreTable": (ROOT_OID + ".1.1.3.14", 4),
    "cryptoTable": (ROOT_OID + ".1.1.3.12", 3),
    "iobusTable": (ROOT_OID + ".1.1.3.13", 5),
    "envVarsTable": (ROOT_OID + ".1.1.1.2", 4),
    "policyTable": (ROOT_OID + ".1.1.1.3", 15),
    "spconfigTable": (ROOT_OID + ".1.1.1.4", 3),
    "vccTable": (ROOT_OID + ".1.1.3.9", 5),
    "vconsTable": (ROOT_OID + ".1.1.3.10", 4),
    "vconsvccrelTable": (ROOT_OID + ".1.1.3.11", 4),
}


def entry(table):
    return TABLES[table][0] + ".1"


def rows_to_cells(rows):
    """[(col2, col3, ...), ...] for rows 1..N into {(column, row): value}."""
    return {(c + 2, r + 1): v for r, row in enumerate(rows) for c, v in enumerate(row)}


def requests(sim):
    """The journal without the notification poller's own requests."""
    return tarn_tables.requests(sim)


class TablesCase(tarn_case.AgentCase):
    model = None
    tmp_prefix = "tarn-tables-"
    agent_kw = {"extra_env": {"TARN_PI_CLOCK_MHZ": str(CLOCK)}}

    def model_path(self):
        return os.path.join(DATA, self.model)

    def walk(self, table, version="2c", bulk=False):
        return tarn_tables.as_cells(entry(table),
                                    tarn_snmp.walk(version, TABLES[table][0], bulk=bulk))

    def get(self, oid, version="2c"):
        """(value, whole output); value None when the agent set none."""
        rc, out, err = tarn_snmp.run_client("snmpget", version, oid)
        vb = tarn_snmp.parse_varbinds(out)
        text = out + err
        if rc != 0 or not vb or vb[0][1].startswith("No Such"):
            return None, text
        typ, val = vb[0][1], vb[0][2]
        return (int(val) if typ == "INTEGER" else val), text

    def assert_table(self, table, rows):
        """The walk shows exactly rows; the bulk walk shows the same; the
        columns outside the served range answer nothing."""
        want = rows_to_cells(rows)
        got = self.walk(table)
        self.assertEqual(got, want, table)
        self.assertEqual(self.walk(table, bulk=True), got, table + " bulk walk")
        last = TABLES[table][1]
        for col in (1, last + 1):
            value, text = self.get("%s.%d.1" % (entry(table), col))
            self.assertIsNone(value, "%s column %d: %s" % (table, col, text))


class ResourceTables(TablesCase):
    model = "resources.xml"

    def test_rows_of_each_table(self):
        cut = "o" * 255
        vcpus = [(1, str(i), 1, str(i), CLOCK // 2 if i == 5 else CLOCK, "0" if i < 4 else "1",
                  "%d.5" % (10 + i)) for i in range(8)]
        vcpus += [(2, str(i), 1, str(8 + i), CLOCK, c, "" if i == 1 else "7.0")
                  for i, c in enumerate(["2", "3", "2", "2"])]
        vcpus += [(4, "0", 1, "12", CLOCK // 2, "4", "99.9"), (4, "1", 1, "13", CLOCK // 2, "4", "0.1")]
        cases = {
            # 8 then 4 CPUs: domain index 1 on rows 1..8, 2 on 9..12; the
            # inactive third domain is skipped, the fourth keeps index 4.
            "vcpuTable": vcpus,
            # A core split by another core makes one row per run.
            "coreTable": [(1, "0", "{0,1,2,3}"), (1, "1", "{4,5,6,7}"),
                          (2, "2", "{8}"), (2, "3", "{9}"), (2, "2", "{10,11}"),
                          (4, "4", "{12,13}")],
            # A domain without crypto units uses no row index.
            "cryptoTable": [(1, "{0,1,2,3}"), (1, "{4,5,6,7}"), (4, "{12,13}")],
            "iobusTable": [(1, "pci@400", "pci_0", "ioa"), (1, "pci@500", "pci_1", ""),
                           (2, "niu@480", "niu_0", cut), (4, "pci@600", "pci_2", "")],
        }
        for table, rows in cases.items():
            with self.subTest(table=table):
                self.assert_table(table, rows)

    def test_refresh_asks_each_domain_for_the_user(self):
        tarn_snmp.walk("3", TABLES["coreTable"][0])
        names = tarn_model.Model(os.path.join(DATA, self.model)).domain_names()
        want = [("list-domain", "")] + [("list-bindings", n) for n in names]
        entries = requests(self.sim)
        self.assertEqual([(e["action"], e["domain"]) for e in entries], want)
        self.assertEqual({e["user"] for e in entries}, {tarn_snmp.V3_USER})

    def test_change_between_two_refreshes_within_the_window_and_after(self):
        old, new = 'cpuset="0,1,2,3"', 'cpuset="0,1,2"'
        cell = (3, 1)

        def attempt():
            # vcpuTable's refresh reads every domain's bindings; cryptoTable's,
            # within the same window, reads the same kept replies.
            self.assertTrue(self.walk("vcpuTable"))
            self.rewrite_model(old, new)
            return self.walk("cryptoTable")[cell]

        got = tarn_tables.within_gate(self, attempt, "vcpuTable then cryptoTable",
                                      undo=lambda: self.rewrite_model(new, old))
        self.assertEqual(got, "{0,1,2,3}")
        # Past the window the next refresh asks the manager again.
        time.sleep(GATE + 0.3)
        self.assertEqual(self.walk("cryptoTable")[cell], "{0,1,2}")

    def test_failed_domain_list_leaves_stale_rows(self):
        for table in ("vcpuTable", "coreTable", "cryptoTable", "iobusTable"):
            self.assertTrue(self.walk(table))
        self.sim.fault("fail-action=list-domain")
        time.sleep(GATE + 0.3)
        for table, old in (("vcpuTable", "0"), ("coreTable", "0"), ("cryptoTable", "{0,1,2,3}"),
                           ("iobusTable", "pci@400")):
            with self.subTest(table=table):
                value, text = self.get(entry(table) + ".3.1")   # refreshes, and fails
                self.assertEqual(value, old, text)
                self.assertEqual(self.walk(table), {})
                value, text = self.get(entry(table) + ".2.2")
                self.assertEqual(value, 1, text)

    def test_failing_domain_in_the_middle_after_a_change(self):
        # ldg1's I/O bus loses its pseudonym: its reply can no longer be
        # read, and the next domain's bus takes its row index.
        self.assertEqual(len(self.walk("iobusTable")), 4 * 4)
        time.sleep(GATE + 0.3)
        self.rewrite_model('pseudonym="niu_0" ', "")
        self.assert_table("iobusTable", [(1, "pci@400", "pci_0", "ioa"), (1, "pci@500", "pci_1", ""),
                                         (4, "pci@600", "pci_2", "")])


class Walks(TablesCase):
    """A walk is judged by the time it started: the rows a table had then
    answer the whole walk, however long it runs, and each step forward
    asks nothing more of the manager."""
    model = "resources.xml"
    OLD, NEW = 'cpuset="0,1,2,3"', 'cpuset="0,1,2"'
    STEP = 2.0      # between the steps of one walk; well inside the window

    def step(self, oid):
        """One GETNEXT: the (oid, value) it answered."""
        rc, out, err = tarn_snmp.run_client("snmpgetnext", "2c", oid)
        vb = tarn_snmp.parse_varbinds(out)
        self.assertTrue(rc == 0 and vb, out + err)
        return vb[0][0], vb[0][2]

    def test_a_walk_longer_than_the_window_answers_from_its_start(self):
        crypto = entry("cryptoTable")
        t0 = time.monotonic()
        oid, _ = self.step(crypto)                      # opens the gate: rows read now
        self.assertEqual(oid, crypto + ".2.1")
        before = len(requests(self.sim))
        self.rewrite_model(self.OLD, self.NEW)
        seen = []
        while oid != crypto + ".3.1":
            time.sleep(self.STEP)
            oid, value = self.step(oid)
            seen.append(oid)
        self.assertEqual(seen, [crypto + ".2.2", crypto + ".2.3", crypto + ".3.1"])
        self.assertGreater(time.monotonic() - t0, GATE, "the walk outlived the window")
        self.assertEqual(value, "{0,1,2,3}", "rows of the walk's start")
        self.assertEqual(len(requests(self.sim)), before, "nothing asked during the walk")
        # A pause longer than the window ends the walk: the next step is
        # the first of a new one, which reads the rows again.
        time.sleep(GATE + 0.3)
        self.assertEqual(self.step(crypto + ".2.3"), (crypto + ".3.1", "{0,1,2}"))

    def test_a_step_in_place_does_not_hold_the_rows(self):
        crypto = entry("cryptoTable")
        self.assertEqual(self.step(crypto + ".2.3"), (crypto + ".3.1", "{0,1,2,3}"))
        self.rewrite_model(self.OLD, self.NEW)
        # The same GETNEXT again and again is no walk going forward: each
        # is judged when it comes, so past the window it sees the change.
        deadline = time.monotonic() + 3 * GATE
        value = None
        while time.monotonic() < deadline:
            time.sleep(self.STEP)
            _, value = self.step(crypto + ".2.3")
            if value != "{0,1,2,3}":
                break
        self.assertEqual(value, "{0,1,2}")


class ConfigTables(TablesCase):
    model = "config.xml"

    def test_rows_of_each_table(self):
        unlimited = 2147483647
        cases = {
            # A first domain without variables: row 1 has domain index 2.
            "envVarsTable": [(2, "auto-boot?", "false"), (2, "boot-device", "disk net"),
                             (3, "nvramrc", "v" * 255), (3, "empty", ""), (3, "security-mode", "none")],
            # "U" is no limit for the CPU maximum and the attack only; the
            # unnamed policy of ldg1 fails that domain's query.
            "policyTable": [
                (1, "high", "yes", 1, 2, unlimited, 25, 75, "09:00:00", "18:00:00", 10, 5, unlimited, 0),
                (1, "low", "", 0, 0, 0, 0, 0, "", "", 0, 0, 0, 0),
                (3, "night", "yes", 2, 0, 8, 0, 0, "", "", 0, 0, 1, 2),
            ],
            "spconfigTable": [("factory-default", ""), ("config-a", "current"), ("config-b", "next")],
        }
        for table, rows in cases.items():
            with self.subTest(table=table):
                self.assert_table(table, rows)

    def test_spconfig_asks_once_for_the_system(self):
        self.walk("spconfigTable", version="1")
        # (The walk's last step leaves the table for the pool scalars,
        # which ask the manager themselves.)
        entries = [e for e in requests(self.sim) if e["action"] != "list-devices"]
        self.assertEqual([(e["action"], e["domain"], e["user"]) for e in entries],
                         [("list-spconfig", "", "snmpV1")])

    def test_failures_keep_stale_rows_but_empty_spconfig(self):
        for table in ("envVarsTable", "policyTable", "spconfigTable"):
            self.assertTrue(self.walk(table))
        self.sim.fault("fail-action=list-domain")
        time.sleep(GATE + 0.3)
        # Variables and policies: the old rows, for GET only.
        for table, old in (("envVarsTable", "auto-boot?"), ("policyTable", "high")):
            with self.subTest(table=table):
                value, text = self.get(entry(table) + ".3.1")
                self.assertEqual(value, old, text)
                self.assertEqual(self.walk(table), {})
        # Configurations: none at all, not the old ones.
        self.sim.clear()
        self.sim.fault("fail-action=list-spconfig")
        time.sleep(GATE + 0.3)
        value, text = self.get(entry("spconfigTable") + ".2.1")
        self.assertIsNone(value, text)
        self.assertEqual(self.walk("spconfigTable"), {})

        # A manager that answers with no configuration empties it as well.
        self.sim.clear()
        time.sleep(GATE + 0.3)
        self.assertEqual(len(self.walk("spconfigTable")), 3 * 2)
        text = tarn_paths.text(self.model_copy)
        kept = "\n".join(l for l in text.splitlines() if "<spconfig " not in l)
        with open(self.model_copy, "w") as f:
            f.write(kept)
        self.assertEqual(self.sim.reload(), "ok")
        time.sleep(GATE + 0.3)
        value, text = self.get(entry("spconfigTable") + ".2.1")
        self.assertIsNone(value, text)
        self.assertEqual(self.walk("spconfigTable"), {})


class ConsoleTables(TablesCase):
    model = "consoles.xml"

    def test_join_of_two_domains(self):
        self.assertEqual(self.sim.reload(os.path.join(DATA, "console_join.xml")), "ok")
        self.assert_table("vccTable", [(1, "vcc-a", 100, 199)])
        self.assert_table("vconsTable", [("A", 100, "on"), ("B", 101, "off")])
        self.assert_table("vconsvccrelTable", [(1, 1, 1), (2, 2, 1)])

    def test_rows_across_failing_domains_and_shared_names(self):
        self.assert_table("vccTable", [(1, "vcc-p", 5000, 5100), (1, "shared", 6000, 6100),
                                       (3, "shared", 7000, 7100), (4, "vcc-3", -1, 65535)])
        self.assert_table("vconsTable", [("p-cons", 5000, "on"), ("c1", 6001, ""), ("c2", -1, ""),
                                         ("c3", 7001, ""), ("l3", 7002, "off")])
        # Column 2 names the vconsTable row, 3 the domain, 4 the vccTable
        # row: a shared name relates to its first concentrator; an empty or
        # unknown one to row 1.
        self.assert_table("vconsvccrelTable", [(1, 1, 1), (2, 3, 2), (3, 3, 1), (4, 3, 1),
                                               (5, 4, 4)])

    def test_failed_domain_list_leaves_stale_rows(self):
        for table in ("vccTable", "vconsTable", "vconsvccrelTable"):
            self.assertTrue(self.walk(table))
        self.sim.fault("fail-action=list-domain")
        time.sleep(GATE + 0.3)
        for table, old in (("vccTable", "shared"), ("vconsTable", 6001), ("vconsvccrelTable", 3)):
            with self.subTest(table=table):
                value, text = self.get(entry(table) + ".3.2")
                self.assertEqual(value, old, text)
                self.assertEqual(self.walk(table), {})


LIST_ORDER = ["vcpuTable", "envVarsTable", "vccTable", "vconsTable", "vconsVccRelTable", "cryptoTable",
              "iobusTable", "policyTable", "spconfigTable", "coreTable"]


class Registration(TablesCase):
    model = "consoles.xml"
    agent_at_setup = False

    def test_scalars_then_tables_in_list_order(self):
        self.start_agent()
        text = self.agent.log_text()
        log = text.splitlines()
        registered = tarn_tables.registered(text)
        self.assertEqual([n for n in registered if n in LIST_ORDER], LIST_ORDER)
        first_table = next(i for i, l in enumerate(log) if "registered table " in l)
        scalars = [i for i, l in enumerate(log) if l.endswith(": Initializing")]
        self.assertEqual(len(scalars), len(SCALARS))
        self.assertLess(max(scalars), first_table)
        self.assertNotIn("initialization failed", "\n".join(log))

    def test_duplicate_is_reported_under_the_list_name(self):
        # The relation table registers as vconsvccrelTable; the module's
        # messages name it as its table list does.
        self.start_agent(modules=[("memtable", tarn_paths.program("memtable")),
                                  ("tarnMIB", tarn_snmp.module_path())],
                         extra_env={"MEMTABLE_OID": TABLES["vconsvccrelTable"][0],
                                    "MEMTABLE_ROWS": "2"})
        log = self.agent.log_text()
        self.assertIn("tarnMIB: table vconsVccRelTable initialization failed: "
                      "duplicate registration\n", log)
        self.assertEqual(log.count("initialization failed"), 1)
        self.assertEqual(len(self.walk("vconsTable")), 5 * 3)


def strand_mhz(percent_text):
    return tarn_model.c_strtoll(percent_text)[0] * CLOCK // 100


def pool_figures(model_path):
    """{scalar: value} the manager's model gives for the ten pool scalars."""
    m = tarn_model.Model(model_path)
    pool = m.root.find("pool")
    bound = [d for d in m.domains if d.get("state") != "inactive"]
    mem_cap = tarn_model.mem_total(b.get("size") for b in pool.findall("mblock"))
    mem_res = tarn_model.mem_total(b.get("size") for d in bound for b in d.findall("mblock"))
    crypto_res = 0
    for d in bound:
        mau = d.find("mau")
        if mau is not None:
            crypto_res += tarn_model.c_strtoll(mau.get("AllocationUnits"))[0]
    return {
        "tarnCpuRpCapacity": sum(strand_mhz(s.get("strand_percent")) for s in pool.findall("strand")),
        "tarnCpuRpReserved": sum(strand_mhz(v.get("strand_percent"))
                                 for d in bound for v in d.findall("vcpu")),
        "tarnMemRpCapacity": mem_cap[0],
        "tarnMemRpCapacityUnit": mem_cap[1],
        "tarnMemRpReserved": mem_res[0],
        "tarnMemRpReservedUnit": mem_res[1],
        "tarnCryptoRpCapacity": len(pool.findall("crypto")),
        "tarnCryptoRpReserved": crypto_res,
        "tarnIOBusRpCapacity": len(pool.findall("iobus")),
        "tarnIOBusRpReserved": sum(len(d.findall("iobus")) for d in m.domains),
    }


SCALARS = {
    "tarnCpuRpCapacity": (".1.1.2.1.1.0", "list-devices"),
    "tarnCpuRpCapacityUnit": (".1.1.2.1.2.0", None),
    "tarnCpuRpReserved": (".1.1.2.1.3.0", "list-bindings"),
    "tarnCpuRpReservedUnit": (".1.1.2.1.4.0", None),
    "tarnMemRpCapacity": (".1.1.2.2.1.0", "list-devices"),
    "tarnMemRpCapacityUnit": (".1.1.2.2.2.0", "list-devices"),
    "tarnMemRpReserved": (".1.1.2.2.3.0", "list-bindings"),
    "tarnMemRpReservedUnit": (".1.1.2.2.4.0", "list-bindings"),
    "tarnCryptoRpCapacity": (".1.1.2.3.1.0", "list-devices"),
    "tarnCryptoRpReserved": (".1.1.2.3.2.0", "list-bindings"),
    "tarnIOBusRpCapacity": (".1.1.2.4.1.0", "list-devices"),
    "tarnIOBusRpReserved": (".1.1.2.4.2.0", "list-bindings"),
    "tarnVersionMajor": (".1.1.4.1.0", None),
    "tarnVersionMinor": (".1.1.4.2.0", None),
}


def scalar_oid(name):
    return ROOT_OID + SCALARS[name][0]


def install_tgr(script):
    """A stand-in for the manager's command-line program; None removes it."""
    if os.path.lexists(TGR):
        os.unlink(TGR)
    if script is None:
        return
    os.makedirs(os.path.dirname(TGR), exist_ok=True)
    with open(TGR, "w") as f:
        f.write("#!/bin/sh\n" + script)
    os.chmod(TGR, 0o755)


class PoolScalars(TablesCase):
    model = "pool.xml"

    def setUp(self):
        super().setUp()
        install_tgr("echo 'Manager VERSION 4.2'\n")
        self.addCleanup(install_tgr, None)

    def check_figures(self, version, user):
        want = pool_figures(self.model_copy)
        want.update({"tarnCpuRpCapacityUnit": 1, "tarnCpuRpReservedUnit": 1,
                     "tarnVersionMajor": 4, "tarnVersionMinor": 2})
        started = time.monotonic()
        for name, (suffix, action) in SCALARS.items():
            with self.subTest(name=name, version=version):
                before = len(requests(self.sim))
                value, text = self.get(scalar_oid(name), version)
                self.assertEqual(value, want[name], text)
                # At most one exchange per GET, as the requesting user (the
                # reply is kept for the window); none for the constant and
                # the version scalars.
                new = [(e["action"], e["domain"], e["user"]) for e in requests(self.sim)[before:]]
                self.assertIn(new, ([(action, "", user)], []) if action else ([],))
        # Every pool question was asked of the manager, once per window.
        asked = [e["action"] for e in requests(self.sim) if e["user"] == user]
        for action in ("list-devices", "list-bindings"):
            self.assertGreaterEqual(asked.count(action), 1, action)
            self.assertLessEqual(asked.count(action), (time.monotonic() - started) / GATE + 1,
                                 action)

    def test_agent_ends_when_stopped_after_serving_pool_figures(self):
        # The fetchers wait for work as long as the agent lives; stopping
        # the agent must not wait for them.
        value, text = self.get(ROOT_OID + SCALARS["tarnCpuRpReserved"][0])
        self.assertIsNotNone(value, text)
        proc = self.agent.proc
        os.kill(proc.pid, signal.SIGTERM)
        try:
            code = proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.fail("the agent did not end within 10 s of SIGTERM")
        self.assertNotEqual(code, -signal.SIGKILL)
        self.agent.pid = None
        self.start_agent(**self.agent_kw)   # the case ends with an agent that answers

    def test_figures_from_the_model_one_exchange_per_get(self):
        self.assertEqual(pool_figures(self.model_copy)["tarnMemRpCapacityUnit"], 2)
        self.check_figures("2c", "snmpV2")
        self.check_figures("3", tarn_snmp.V3_USER)

    def test_memory_units_follow_the_blocks(self):
        # Kilobytes in the pool, bytes among the bound blocks.
        self.rewrite_model('size="512M"', 'size="512K"')
        self.rewrite_model('phys_addr="0xc0000000" size="1G"', 'phys_addr="0xc0000000" size="100"')
        want = pool_figures(self.model_copy)
        self.assertEqual((want["tarnMemRpCapacityUnit"], want["tarnMemRpReservedUnit"]), (1, 4))
        self.check_figures("1", "snmpV1")

    def test_manager_down(self):
        self.sim.stop()
        for name in SCALARS:
            with self.subTest(name=name):
                rc, out, err = tarn_snmp.run_client("snmpget", "2c", scalar_oid(name))
                if name in ("tarnCpuRpCapacityUnit", "tarnCpuRpReservedUnit"):
                    self.assertEqual(tarn_snmp.parse_varbinds(out)[0][2], "1", out + err)
                elif name.startswith("tarnVersion"):
                    want = "4" if name == "tarnVersionMajor" else "2"
                    self.assertEqual(tarn_snmp.parse_varbinds(out)[0][2], want, out + err)
                else:
                    self.assertNotEqual(rc, 0)
                    self.assertIn("resourceUnavailable", out + err)

    def test_slow_manager_does_not_hold_the_agent(self):
        # The reserved figures' fetch waits on the manager: the GET is
        # deferred, and the agent answers others meanwhile.
        self.sim.fault("delay-action=list-bindings:3000")
        slow = self.start(["snmpget"] + tarn_snmp.auth_args("2c") +
                          ["-On", "-t", "30", "-r", "0", tarn_snmp.AGENT,
                           scalar_oid("tarnMemRpReserved")],
                          env=tarn_snmp.client_env())
        self.wait_for(lambda: "get_rp_all: snmp_user=snmpV2 rp_type=2" in
                      self.agent.log_text(), "the reserved figures' fetch")
        rc, out, err = tarn_snmp.run_client("snmpget", "2c", "1.3.6.1.2.1.1.3.0")
        self.assertEqual(rc, 0, out + err)
        self.assertIsNone(slow.poll(), "the pool GET ended before the manager answered")
        rc, out, err = self.finish(slow)
        self.assertEqual(rc, 0, out + err)
        self.assertEqual(int(tarn_snmp.parse_varbinds(out)[0][2]),
                         pool_figures(self.model_copy)["tarnMemRpReserved"])

    def test_bulk_walk_across_an_unreadable_pool_figure_reports_it(self):
        # The capacity figures cannot be read: a walk reaching them must
        # fail with the error, not end there as if the MIB had no more.
        self.sim.fault("fail-action=list-devices")
        for when in ("being fetched", "already known to fail"):
            with self.subTest(when=when):
                rc, out, err = tarn_snmp.run_client("snmpbulkwalk", "2c", ROOT_OID + ".1.1")
                self.assertNotEqual(rc, 0, out + err)
                self.assertIn("resourceUnavailable", out + err)
                self.assertNotIn("No more variables", out)

    def test_walk_of_the_pool_and_version_groups(self):
        want = pool_figures(self.model_copy)
        got = {oid: int(val) for oid, _, val in tarn_snmp.walk("2c", ROOT_OID + ".1.1.2")}
        self.assertEqual(got, {scalar_oid(n).lstrip("."): want.get(n, 1)
                               for n in SCALARS if not n.startswith("tarnVersion")})
        got = {oid: int(val) for oid, _, val in tarn_snmp.walk("2c", ROOT_OID + ".1.1.4")}
        self.assertEqual(got, {scalar_oid("tarnVersionMajor"): 4, scalar_oid("tarnVersionMinor"): 2})


class VersionScalars(TablesCase):
    model = "pool.xml"

    def setUp(self):
        super().setUp()
        self.addCleanup(install_tgr, None)

    def start_sim(self):
        # The manager's answers to the real command-line client (the case's
        # environment is put back when it ends).
        self.cli_script = os.path.join(self.dir, "cli-script")
        with open(self.cli_script, "w") as f:
            f.write("command list -p\ntext\nVERSION 1.6\n"
                    "DOMAIN|name=primary|state=active|flags=-n-cv-\n.\n")
        os.environ["TGRD_SIM_CLI_SCRIPT"] = self.cli_script
        super().start_sim()

    def version(self):
        major, t1 = self.get(scalar_oid("tarnVersionMajor"))
        minor, t2 = self.get(scalar_oid("tarnVersionMinor"))
        return major, minor, t1 + t2

    def test_version_line(self):
        long_prefix = "x" * 300
        cases = [
            ("echo 'tgrd VERSION 1.3'", (1, 3)),
            ("echo 'VERSION 10.2 (build 77)'", (10, 2)),
            ("echo 'VERSION 12'", (12, 0)),
            ("echo 'VERSION'; echo '7.7'", (0, 0)),
            ("echo 'Manager 3.1'; echo 'a VERSION b 2.7 c 5'; echo 'VERSION 9.9'", (2, 7)),
            ("echo '4.5 VERSION 6.7'", (6, 7)),
            ("echo 'version 3.4'", (0, 0)),
            ("echo 'no version here'; echo 'none here either'", (0, 0)),
            ("true", (0, 0)),
            # A line longer than the buffer is searched piece by piece.
            ("echo '%s VERSION 5.1'" % long_prefix, (5, 1)),
            ("echo 'VERSION 2.1'; exit 3", (2, 1)),
            # A number too large for the scalar stops at the largest one.
            ("echo 'VERSION 99999999999.1'", (2147483647, 1)),
        ]
        for script, want in cases:
            with self.subTest(script=script):
                install_tgr(script + "\n")
                major, minor, text = self.version()
                self.assertEqual((major, minor), want, text)

    def test_program_missing_or_not_runnable(self):
        install_tgr(None)
        self.assertEqual(self.version()[:2], (0, 0))
        install_tgr("echo 'VERSION 1.3'\n")
        os.chmod(TGR, stat.S_IRUSR | stat.S_IWUSR)
        self.assertEqual(self.version()[:2], (0, 0))
        os.chmod(TGR, 0o755)
        self.assertEqual(self.version()[:2], (1, 3))

    def test_program_runs_without_a_shell_and_is_waited_for(self):
        record = os.path.join(self.dir, "argv")
        # A shell would split and expand a command line; an argument vector
        # arrives as it is.
        install_tgr('for a in "$0" "$@"; do printf "%%s\\n" "$a"; done > %s\n'
                    'echo "VERSION 3.0"\n' % record)
        self.assertEqual(self.version()[:2], (3, 0))
        self.assertEqual(tarn_paths.text(record).splitlines(), [TGR, "list", "-p"])
        # Every run was waited for: no zombie children left behind.
        children = []
        for pid in os.listdir("/proc"):
            if pid.isdigit():
                try:
                    with open("/proc/%s/stat" % pid) as f:
                        st = f.read()
                except OSError:
                    continue
                fields = st.rsplit(")", 1)[1].split()
                if int(fields[1]) == self.agent.pid:
                    children.append((pid, fields[0]))
        self.assertEqual(children, [])

    def test_real_client_asks_the_manager(self):
        install_tgr(None)
        shutil.copy(tarn_paths.program("tgr"), TGR)
        self.assertEqual(self.version()[:2], (1, 6))
        commands = [e["args"] for e in self.sim.entries() if e.get("class") == "1"]
        self.assertEqual(commands, ["list,-p", "list,-p"])
        # Without a manager the client prints no version line.
        self.sim.stop()
        self.assertEqual(self.version()[:2], (0, 0))

    def test_endless_output_without_version(self):
        install_tgr("while :; do echo filler line; done\n")
        t0 = time.monotonic()
        major, minor, text = self.version()
        self.assertEqual((major, minor), (0, 0), text)
        # An agent that kept reading would leave each of the two GETs
        # unanswered until the client gave up.
        self.assertLess(time.monotonic() - t0, tarn_snmp.CLIENT_TIMEOUT, "the agent kept reading")
        install_tgr("echo 'VERSION 1.4'\n")
        self.assertEqual(self.version()[:2], (1, 4))


if __name__ == "__main__":
    unittest.main(verbosity=2)
