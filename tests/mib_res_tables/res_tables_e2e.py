"""The virtual disk, network and memory tables in a real snmpd, against the
manager-daemon simulator: every row and join index as derived from the
model, the 5 s gate per user, stale rows after a failed domain list,
read-only registration, a slow refresh of one table beside the others,
and the module's table list."""
import os
import subprocess
import time
import unittest

import res_model
import tarn_case
import tarn_paths
import tarn_snmp
import tarn_tables
import tarn_wait
from tarn_snmp import ROOT_OID
from tarn_tables import GATE

DATA = tarn_paths.data("mib_res_tables")
MODEL = os.path.join(DATA, "resources.xml")
MOVED = os.path.join(DATA, "resources_moved.xml")

# name -> (table OID, derivation of its rows from a model)
TABLES = {
    "vmemTable": (ROOT_OID + ".1.1.3.2", res_model.Model.vmem),
    "vmemPhysBindTable": (ROOT_OID + ".1.1.3.3", res_model.Model.vmem_physbind),
    "vdsTable": (ROOT_OID + ".1.1.3.4", res_model.Model.vds),
    "vdsdevTable": (ROOT_OID + ".1.1.3.5", res_model.Model.vdsdev),
    "vdiskTable": (ROOT_OID + ".1.1.3.6", res_model.Model.vdisk),
    "vswTable": (ROOT_OID + ".1.1.3.7", res_model.Model.vsw),
    "vnetTable": (ROOT_OID + ".1.1.3.8", res_model.Model.vnet),
}

ALL_TABLES = ["tarnTable", "vcpuTable", "vmemTable", "vmemPhysBindTable", "vdsTable",
              "vdsdevTable", "vdiskTable", "vswTable", "vnetTable", "envVarsTable",
              "vccTable", "vconsTable", "vconsVccRelTable", "cryptoTable", "iobusTable",
              "policyTable", "spconfigTable", "coreTable"]


def entry(name):
    return TABLES[name][0] + ".1"


def expected(name, model_path):
    return tarn_tables.flatten(TABLES[name][1](res_model.Model(model_path)))


def walk_table(name, version="2c", bulk=False):
    return tarn_tables.as_cells(entry(name), tarn_snmp.walk(version, TABLES[name][0], bulk=bulk))


class TableCase(tarn_case.AgentCase):
    model = MODEL
    tmp_prefix = "tarn-res-"

    get = staticmethod(tarn_snmp.get)

    def exchanges(self, since=0):
        # The notification poller queries as "snmpTrap" on its own: not a table's.
        return tarn_tables.requests(self.sim, actions_only=True, since=since)


class Rows(TableCase):
    def test_every_row_and_join_index_equals_the_model(self):
        for name in TABLES:
            with self.subTest(table=name):
                want = expected(name, MODEL)
                self.assertTrue(want, "the model gives %s no rows" % name)
                self.assertEqual(walk_table(name), want)

    def test_bulk_walk_equals_getnext_walk(self):
        for name in TABLES:
            with self.subTest(table=name):
                # The first bulk walk waits for the table's refresh.
                bulk = walk_table(name, bulk=True)
                self.assertEqual(bulk, walk_table(name))
                self.assertEqual(bulk, expected(name, MODEL))

    def test_one_refresh_asks_the_manager_per_domain(self):
        names = [d.get("name") for d in res_model.Model(MODEL).domains]
        with_vds = {d.get("name") for d in res_model.Model(MODEL).domains if d.findall("vds")}

        def per_domain(*actions):
            return [(a, n) for a in actions for n in names]

        def vds_queries():
            out = []
            for n in names:
                out.append(("list-constraints", n))
                if n in with_vds:
                    out.append(("list-bindings", n))
            return out

        cases = {
            "vmemTable": per_domain("list-bindings"),
            "vmemPhysBindTable": per_domain("list-bindings"),
            "vdsTable": vds_queries(),
            "vdsdevTable": vds_queries() + per_domain("list-constraints"),
            "vdiskTable": per_domain("list-constraints") + per_domain("list-constraints"),
            "vswTable": per_domain("list-services"),
            "vnetTable": per_domain("list-services") + per_domain("list-bindings"),
        }
        for name, queries in cases.items():
            with self.subTest(table=name):
                # Past the window, so that nothing another table read is kept.
                time.sleep(GATE + 0.3)
                since = len(self.sim.entries())
                # A GET reaches this table only (a walk's last step would not).
                rc, vb, text = self.get("2c", entry(name) + ".2.1")
                self.assertEqual(rc, 0, text)
                got = [(e["action"], e["domain"], e["user"]) for e in self.exchanges(since)]
                # Each question once per user and window, however often the
                # refresh reads its reply.
                want = []
                for q in [("list-domain", "", "snmpV2")] + [(a, n, "snmpV2") for a, n in queries]:
                    if q not in want:
                        want.append(q)
                self.assertEqual(got, want)

    def test_join_indexes_of_the_model(self):
        # The cases the model was written for, spelled out.
        vdsdev = walk_table("vdsdevTable")
        volumes = {vdsdev[(3, r)]: vdsdev[(2, r)] for (c, r) in vdsdev if c == 3}
        # One row for "shared", the first (primary's), on server 1; orphan has
        # no server (1); data3 is on the third server of the refresh.
        self.assertEqual(volumes, {"vol1": 1, "shared": 1, "orphan": 1, "data3": 3})
        vdisk = walk_table("vdiskTable")
        disks = {vdisk[(4, r)]: vdisk[(3, r)] for (c, r) in vdisk if c == 4}
        # Pairs count every device: ldg3's "shared" is device 4, data3 device 5;
        # vol1 on the wrong server matches nothing.
        self.assertEqual(disks, {"disk0": 1, "disk1": 4, "disk2": 1, "disk3": 5})
        vnet = walk_table("vnetTable")
        devs = {(vnet[(2, r)], vnet[(4, r)]): vnet[(3, r)] for (c, r) in vnet if c == 4}
        self.assertEqual(devs, {(2, "vnet0"): 2, (2, "vnet1"): 1, (2, "vnet2"): 1,
                                (2, "vnet3"): 3, (4, "vnet0"): 1})

    def test_reconfiguration_moves_the_join_indexes(self):
        for name in TABLES:
            walk_table(name)
        self.assertEqual(self.sim.reload(MOVED), "ok")
        time.sleep(GATE + 0.3)
        for name in TABLES:
            with self.subTest(table=name):
                self.assertEqual(walk_table(name), expected(name, MOVED))


class Gate(TableCase):
    def two_walks_in_one_window(self, name, window_start):
        """Two v3 walks of the table, both within the gate of the rows they
        read: (first, second, the exchanges of the second, the start of the
        run). A walk's last step reaches into the next table, so a table's
        rows may have been read during the run for the table before, which
        began at window_start: a run that did not read the rows itself is
        timed from there."""
        for _ in range(3):
            start = time.monotonic()
            since = len(self.sim.entries())
            first = walk_table(name, version="3")
            read_now = bool(self.exchanges(since))
            after_first = len(self.sim.entries())
            second = walk_table(name, version="3")
            again = self.exchanges(after_first)
            begun = start if read_now or window_start is None else window_start
            if time.monotonic() - begun < GATE:
                return first, second, again, start
            # Too slow to say anything about the gate: once it is open
            # again, the next run reads the rows itself.
            time.sleep(GATE + 0.3)
            window_start = None
        self.fail("%s: every run took longer than the %g s gate" % (name, GATE))

    def test_v3_user_reaches_the_manager_once_per_window(self):
        started = time.monotonic()
        window_start = None
        for name in TABLES:
            with self.subTest(table=name):
                first, second, again, window_start = self.two_walks_in_one_window(
                    name, window_start)
                self.assertEqual(first, expected(name, MODEL))
                self.assertEqual(second, expected(name, MODEL))
                self.assertEqual(again, [], "a second walk within the gate reached the manager")
        # Every table refreshed once, on behalf of the v3 user. (A walk's last
        # step reaches into the next table, so a table may have refreshed
        # during the walk of the one before.)
        self.assertEqual({e["user"] for e in self.exchanges()}, {tarn_snmp.V3_USER})
        # The tables share what the manager answered: each question at most
        # once per window.
        asked = [(e["action"], e["domain"]) for e in self.exchanges()]
        lists = asked.count(("list-domain", ""))
        self.assertGreaterEqual(lists, 1)
        self.assertLessEqual(lists, (time.monotonic() - started) / GATE + 1)

    def test_another_user_gets_rows_read_for_them(self):
        for name in TABLES:
            with self.subTest(table=name):
                # Past the window: the first user's replies are not kept for
                # the second, and neither are the second's from the walk before.
                time.sleep(GATE + 0.3)
                walk_table(name, version="2c")
                since = len(self.sim.entries())
                self.assertEqual(walk_table(name, version="3"), expected(name, MODEL))
                users = [e["user"] for e in self.exchanges(since)]
                self.assertTrue(users, "the second user's walk made no exchange")
                self.assertEqual(set(users), {tarn_snmp.V3_USER})

    def test_set_is_refused_without_reaching_the_manager(self):
        for name in TABLES:
            walk_table(name)
        since = len(self.sim.entries())
        for name in TABLES:
            for version, typ, value in (("2c", "i", "1"), ("3", "s", "x")):
                with self.subTest(table=name, version=version):
                    rc, out, err = tarn_snmp.run_client("snmpset", version, entry(name) + ".2.1",
                                                        typ, value)
                    self.assertNotEqual(rc, 0)
                    self.assertIn("notWritable", out + err)
        self.assertEqual(self.exchanges(since), [])

    def test_failed_domain_list_keeps_stale_rows_for_get_only(self):
        want = {name: expected(name, MODEL) for name in TABLES}
        for name in TABLES:
            walk_table(name)
        self.sim.fault("fail-action=list-domain")
        time.sleep(GATE + 0.3)
        for name in TABLES:
            with self.subTest(table=name):
                # The GET opens the gate; the refresh fails; the old row answers.
                rc, vb, text = self.get("2c", entry(name) + ".2.1")
                self.assertEqual(rc, 0, text)
                self.assertEqual(int(vb[0][2]), want[name][(2, 1)])
                self.assertEqual(walk_table(name), {})
                rc, vb, text = self.get("2c", entry(name) + ".3.1")
                self.assertEqual(vb[0][2], str(want[name][(3, 1)]))
        self.sim.clear()


class Isolation(TableCase):
    # Each volume constraints exchange of the slow refresh takes this long;
    # a GET that waited for one would take over 0.6 of it.
    DELAY_MS = 3000

    def gets_during_slow_refresh(self, others):
        """The other tables' rows read, then vdsdevTable's slow refresh
        started by a GET, and a GET of each other table during it:
        ({table: (seconds, status, varbinds, output)}, whether the slow GET
        was still waiting after them, the slow GET's status and output).
        Only a run whose GETs all came within the gate of the rows they
        read is kept (the machine may be too slow for one)."""
        for _ in range(3):
            # The other tables' rows are read now; their gate stays closed
            # for 5 s. (GETs: a walk's last GETNEXT would reach into the
            # next table.)
            t0 = time.monotonic()
            for name in others:
                rc, vb, text = self.get("2c", entry(name) + ".2.1")
                self.assertEqual(rc, 0, text)
            # Only the volumes' constraints are slow: vdsdevTable's refresh
            # asks for them in both passes.
            self.sim.fault("delay-action=list-constraints:%d" % self.DELAY_MS)
            # Another user: the constraints the others' refreshes read for
            # snmpV2 are not kept for it.
            slow = self.start(
                ["snmpget"] + tarn_snmp.auth_args("3") +
                ["-On", "-t", str(tarn_wait.RUN), "-r", "0", tarn_snmp.AGENT,
                 entry("vdsdevTable") + ".3.4"],
                stderr=subprocess.STDOUT, env=tarn_snmp.client_env())
            time.sleep(0.3)
            # vdsdevTable is refreshing, waiting on the slow manager.
            during = {}
            for name in others:
                t = time.monotonic()
                rc, vb, text = self.get("2c", entry(name) + ".2.1")
                during[name] = (time.monotonic() - t, rc, vb, text)
            in_gate = time.monotonic() - t0 < GATE
            waiting = slow.poll() is None
            self.sim.clear()
            out, _ = slow.communicate(timeout=tarn_wait.RUN)
            if in_gate:
                return during, waiting, slow.returncode, out
            time.sleep(GATE + 0.3)
        self.fail("every run took longer than the %g s gate" % GATE)

    def test_slow_vdsdev_refresh_does_not_delay_the_other_tables(self):
        others = [n for n in TABLES if n != "vdsdevTable"]
        want = {name: expected(name, MODEL) for name in TABLES}
        during, waiting, slow_rc, out = self.gets_during_slow_refresh(others)
        for name in others:
            with self.subTest(table=name):
                took, rc, vb, text = during[name]
                self.assertLess(took, self.DELAY_MS / 1000.0 * 0.6,
                                "%s waited for vdsdevTable's refresh" % name)
                self.assertEqual(rc, 0, text)
                self.assertEqual(int(vb[0][2]), want[name][(2, 1)])
        self.assertTrue(waiting, "vdsdevTable answered before its refresh ended")
        # The deferred GET is answered from the finished refresh.
        vb = tarn_snmp.parse_varbinds(out)
        self.assertEqual(slow_rc, 0, out)
        self.assertEqual(vb[0][2], want["vdsdevTable"][(3, 4)])


class EngineDaemonised(TableCase):
    """snmpd started without -f forks after loading the module: every table's
    refresh still runs in the process that answers."""
    agent_kw = {"foreground": False}

    def test_forked_agent_refreshes_every_table(self):
        self.assertNotEqual(self.agent.pid, self.agent.proc.pid, "snmpd did not fork")
        for name in TABLES:
            with self.subTest(table=name):
                self.assertEqual(walk_table(name), expected(name, MODEL))


class EngineAlarmFailure(TableCase):
    """A GET that cannot be deferred (the 10 ms alarm is refused) is answered
    as missing at once, on every table, and answers again once alarms work."""

    agent_at_setup = False

    def setUp(self):
        super().setUp()
        self.flag = os.path.join(self.dir, "alarms-fail")
        self.start_agent(preload=[tarn_paths.program("alarm_fail")],
                         extra_env={"TARN_ALARM_FAIL_FILE": self.flag})

    def test_varbind_that_cannot_be_deferred_is_answered_as_missing(self):
        cells = {}
        for name in TABLES:
            want = expected(name, MODEL)
            col, row = min(want)
            cells[name] = ("%s.%d.%d" % (entry(name), col, row), {(col, row): want[(col, row)]})
        open(self.flag, "w").close()
        for name, (oid, _) in cells.items():
            with self.subTest(table=name, alarms="refused"):
                t0 = time.monotonic()
                rc, vb, out = self.get("2c", oid)
                self.assertLess(time.monotonic() - t0, tarn_snmp.CLIENT_TIMEOUT / 2,
                                "the request was left hanging")
                self.assertIn("No Such Instance", out)
        os.unlink(self.flag)
        for name, (oid, want) in cells.items():
            with self.subTest(table=name, alarms="working"):
                rc, vb, out = self.get("2c", oid)
                self.assertEqual(tarn_tables.as_cells(entry(name), vb), want, out)


class Registration(TableCase):
    def test_tables_register_in_list_order(self):
        log = self.agent.log_text()
        self.assertNotIn("initialization failed", log)
        order = tarn_tables.registered(log)
        # 18 tables, in the module's order.
        self.assertEqual(order, ALL_TABLES)


if __name__ == "__main__":
    unittest.main(verbosity=2)
