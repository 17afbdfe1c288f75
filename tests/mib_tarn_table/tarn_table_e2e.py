"""The domain table in a real snmpd, against the manager-daemon simulator:
walks over every SNMP version, the 5 s refresh gate and the per-user rows,
stale rows after a failed domain list, and the administrative-state SET."""
import os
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

TABLE = ROOT_OID + ".1.1.1.1"
ENTRY = TABLE + ".1"
DATA = tarn_paths.data("mib_tarn_table")


def expected_rows(model_path):
    m = tarn_model.Model(model_path)
    return {i + 1: m.tarn_row(d) for i, d in enumerate(m.domains)}


def as_table(varbinds):
    """{(column, row): value} from walk output of the table."""
    return tarn_tables.as_cells(ENTRY, varbinds)


def table_entries(sim):
    """The journal without the notification poller's own requests."""
    return tarn_tables.requests(sim, actions_only=True)


class TableCase(tarn_case.AgentCase):
    model = os.path.join(DATA, "domains.xml")
    tmp_prefix = "tarn-table-"

    get = staticmethod(tarn_snmp.get)

    def set(self, version, oid, typ, value):
        rc, out, err = tarn_snmp.run_client("snmpset", version, oid, typ, str(value))
        return rc, out + err


class Walks(TableCase):
    def test_every_version_and_bulk_shows_the_model(self):
        want = tarn_tables.flatten(expected_rows(self.model))
        for version, user in (("1", "snmpV1"), ("2c", "snmpV2"), ("3", tarn_snmp.V3_USER)):
            for bulk in ((False,) if version == "1" else (False, True)):
                with self.subTest(version=version, bulk=bulk):
                    got = as_table(tarn_snmp.walk(version, TABLE, bulk=bulk))
                    self.assertEqual(got, want)
            users = {e["user"] for e in table_entries(self.sim)}
            self.assertIn(user, users)

    def test_bulk_walk_whose_first_request_waits_for_the_refresh(self):
        # Every repetition of the first GETBULK is answered after the refresh.
        want = tarn_tables.flatten(expected_rows(self.model))
        self.assertEqual(as_table(tarn_snmp.walk("2c", TABLE, bulk=True)), want)

    def test_domain_list_then_details_on_behalf_of_the_user(self):
        tarn_snmp.walk("3", TABLE)
        actions = [(e["action"], e["domain"], e["user"]) for e in table_entries(self.sim)]
        names = tarn_model.Model(self.model).domain_names()
        want = [("list-domain", "", tarn_snmp.V3_USER)]
        for n in names:
            want += [("list-constraints", n, tarn_snmp.V3_USER), ("list-bindings", n, tarn_snmp.V3_USER)]
        self.assertEqual(actions[:len(want)], want)
        # Rows were current for the whole walk: one refresh only. (The walk's
        # last step reaches the next table, which may refresh on its own;
        # it reads no bindings.)
        self.assertNotIn("list-bindings", [a for a, _, _ in actions[len(want):]])


class BulkRepetitions(TableCase):
    """A table of many rows: with the rows current, one GETBULK of 100
    repetitions is answered from them at once, not one deferral per
    repetition (a deferred answer waits for the agent's 10 ms alarm, so
    that would take over a second). The deferrals are counted in the
    agent's trace, which a busy machine does not change."""
    DOMAINS = 120
    # The notification poller's cycles on the agent's main thread would
    # stand in the way of the request; they are failed at once.
    sim_faults = ("fail-user=snmpTrap",)

    def model_path(self):
        # Called by start_sim once the case's directory exists.
        model = os.path.join(self.dir, "generated.xml")
        subprocess.run([tarn_paths.program("tgrd_gen_model"), str(self.DOMAINS), "1", model],
                       check=True)
        self.model = model
        return model

    def deferred_answers(self):
        return self.agent.log_text().count(": tarnTable_return\n")

    def test_getbulk_of_100_repetitions_within_the_clients_time_limit(self):
        want = tarn_tables.flatten(expected_rows(self.model))
        first = min(c for c, _ in want)
        for version in ("2c", "3"):
            with self.subTest(version=version):
                def attempt():
                    # Makes the rows current for this request's user.
                    rc, _, err = tarn_snmp.run_client("snmpget", version, ENTRY + ".%d.1" % first)
                    self.assertEqual(rc, 0, err)
                    before = self.deferred_answers()
                    rc, out, err = tarn_snmp.run_client("snmpbulkget", version, "-Cn0", "-Cr100", TABLE)
                    return rc, out, err, self.deferred_answers() - before
                rc, out, err, deferred = tarn_tables.within_gate(self, attempt, "GET then GETBULK")
                self.assertEqual(rc, 0, out + err)
                self.assertEqual(deferred, 0, "repetitions answered by deferral")
                got = as_table(tarn_snmp.parse_varbinds(out))
                self.assertEqual(got, {(first, r): want[(first, r)] for r in range(1, 101)})


class Gate(TableCase):
    def test_change_is_seen_only_after_the_gate(self):
        name1 = ENTRY + ".2.1"

        def attempt():
            rc, vb, _ = self.get("2c", name1)
            self.assertEqual(vb[0][2], "primary")
            self.rewrite_model('name="primary"', 'name="control"')
            rc, vb, _ = self.get("2c", name1)
            return vb[0][2]
        # Within the gate: the old rows.
        self.assertEqual(tarn_tables.within_gate(
            self, attempt, "GET, change, GET",
            undo=lambda: self.rewrite_model('name="control"', 'name="primary"')), "primary")
        time.sleep(GATE + 0.3)
        rc, vb, _ = self.get("2c", name1)
        self.assertEqual(vb[0][2], "control")

    def test_another_user_gets_rows_read_for_them(self):
        tarn_snmp.walk("2c", TABLE)
        before = len(table_entries(self.sim))
        tarn_snmp.walk("3", TABLE)
        users = [e["user"] for e in table_entries(self.sim)[before:]]
        self.assertTrue(users, "the second user's walk made no exchange")
        self.assertEqual(set(users), {tarn_snmp.V3_USER})

    def test_failed_domain_list_keeps_stale_rows_for_get_only(self):
        tarn_snmp.walk("2c", TABLE)
        self.sim.fault("fail-action=list-domain")
        time.sleep(GATE + 0.3)
        rc, vb, _ = self.get("2c", ENTRY + ".2.2")   # opens the gate: refresh fails
        self.assertEqual(vb[0][2], "ldg1")
        self.assertEqual(tarn_snmp.walk("2c", TABLE), [])
        rc, vb, _ = self.get("2c", ENTRY + ".2.3")
        self.assertEqual(vb[0][2], "ldg2")


class AdminState(TableCase):
    def journal_actions(self, action):
        return [(e["domain"], e["user"]) for e in table_entries(self.sim) if e.get("action") == action]

    def test_start_and_stop_reach_the_manager_as_the_set_user(self):
        rc, out = self.set("2c", ENTRY + ".3.2", "i", 1)
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.journal_actions("start-domain"), [("ldg1", "snmpV2")])
        rc, vb, _ = self.get("2c", ENTRY + ".3.2")
        self.assertEqual(vb[0][2], "1")
        rc, out = self.set("3", ENTRY + ".3.1", "i", 2)
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.journal_actions("stop-domain"), [("primary", tarn_snmp.V3_USER)])

    def test_set_errors(self):
        cases = [
            ("2c", ENTRY + ".3.1", "i", 3, "wrongValue"),
            ("2c", ENTRY + ".3.9", "i", 1, "noCreation"),
            ("2c", ENTRY + ".3.1", "s", "x", "wrongType"),
            # A read-only column: notWritable (17) in v2c and v3 responses,
            # readOnly (4) only where SNMPv1 has nothing else.
            ("2c", ENTRY + ".2.1", "s", "x", "notWritable"),
            ("3", ENTRY + ".4.1", "i", 1, "notWritable"),
            ("1", ENTRY + ".2.1", "s", "x", "readOnly"),
        ]
        tarn_snmp.walk("2c", TABLE)
        for version, oid, typ, value, reason in cases:
            with self.subTest(version=version, oid=oid, value=value):
                rc, out = self.set(version, oid, typ, value)
                self.assertNotEqual(rc, 0)
                self.assertIn(reason, out)
                if reason != "readOnly":
                    self.assertNotIn("readOnly", out)
        self.assertEqual(self.journal_actions("start-domain"), [])
        self.assertEqual(self.journal_actions("stop-domain"), [])

    def test_refused_or_unreachable_manager_fails_the_set(self):
        tarn_snmp.walk("2c", TABLE)
        self.sim.fault("fail-action=start-domain")
        rc, out = self.set("2c", ENTRY + ".3.3", "i", 1)
        self.assertNotEqual(rc, 0)
        self.assertIn("commitFailed", out)
        self.sim.clear()
        self.sim.fault("refuse")
        rc, out = self.set("2c", ENTRY + ".3.1", "i", 2)
        self.assertNotEqual(rc, 0)
        self.assertIn("commitFailed", out)


TABLE_LIST = ["tarnTable", "vcpuTable", "vmemTable", "vmemPhysBindTable", "vdsTable",
              "vdsdevTable", "vdiskTable", "vswTable", "vnetTable", "envVarsTable", "vccTable",
              "vconsTable", "vconsVccRelTable", "cryptoTable", "iobusTable", "policyTable",
              "spconfigTable", "coreTable"]


class Registration(TableCase):
    agent_at_setup = False

    def test_tables_register_in_list_order(self):
        self.start_agent()
        log = self.agent.log_text()
        self.assertEqual(tarn_tables.registered(log), TABLE_LIST)
        self.assertNotIn("initialization failed", log)

    def test_duplicate_registration_is_logged_for_that_table_only(self):
        self.start_agent(modules=[("memtable", tarn_paths.program("memtable")),
                                  ("tarnMIB", tarn_snmp.module_path())],
                         extra_env={"MEMTABLE_OID": TABLE, "MEMTABLE_ROWS": "2"})
        log = self.agent.log_text()
        self.assertIn("tarnMIB: table tarnTable initialization failed: duplicate registration\n", log + "\n")
        self.assertEqual(log.count("initialization failed"), 1)
        # The other tables registered, and the one that took the OID answers.
        self.assertEqual(tarn_tables.registered(log), TABLE_LIST[1:])
        rc, vb, _ = self.get("2c", ENTRY + ".2.1")
        self.assertEqual(vb[0][1], "INTEGER")

    def test_varbind_that_cannot_be_deferred_is_answered_as_missing(self):
        flag = os.path.join(self.dir, "alarms-fail")
        self.start_agent(preload=[tarn_paths.program("alarm_fail")],
                         extra_env={"TARN_ALARM_FAIL_FILE": flag})
        open(flag, "w").close()
        t0 = time.monotonic()
        rc, out, err = tarn_snmp.run_client("snmpget", "2c", ENTRY + ".2.1")
        self.assertLess(time.monotonic() - t0, tarn_snmp.CLIENT_TIMEOUT / 2,
                        "the request was left hanging")
        self.assertIn("No Such Instance", out + err)
        os.unlink(flag)
        rc, vb, _ = self.get("2c", ENTRY + ".2.1")
        self.assertEqual(vb[0][2], "primary")


class Daemonised(TableCase):
    agent_at_setup = False

    def setUp(self):
        super().setUp()
        self.forks = os.path.join(self.dir, "forks")
        self.start_agent(foreground=False, preload=[tarn_paths.program("fork_probe")],
                         extra_env={"TARN_FORK_PROBE_FILE": self.forks})

    def test_agent_forks_with_its_main_thread_alone(self):
        # A thread still starting when the agent forks may hold a lock (the
        # allocator's) that the background process then never sees released:
        # its refreshes, then its answers, stop.
        counts = [int(n) for n in tarn_paths.text(self.forks).split()]
        self.assertNotEqual(counts, [], "snmpd did not fork")
        self.assertEqual(set(counts), {1}, "threads of the agent at each of its forks")

    def test_forked_agent_still_refreshes(self):
        self.assertNotEqual(self.agent.pid, self.agent.proc.pid, "snmpd did not fork")
        want = tarn_tables.flatten(expected_rows(self.model))
        self.assertEqual(as_table(tarn_snmp.walk("2c", TABLE)), want)
        # The refresh ran on a worker of the process that answers.
        self.assertGreaterEqual(len(os.listdir("/proc/%d/task" % self.agent.pid)), 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)
