"""The notification poller in a real snmpd, against the manager-daemon
simulator, sending to a real snmptrapd on loopback as SNMPv1 traps and
SNMPv2c notifications: domain and resource changes between two polls, a
state change made by an SNMP SET, and a manager outage of one cycle."""
import os
import subprocess
import unittest
import xml.etree.ElementTree as ET

import tarn_case
import tarn_paths
import tarn_sim
import tarn_snmp
import tarn_wait
from tarn_snmp import ROOT_OID

DATA = tarn_paths.data("mib_trap")
TRAPS = ROOT_OID + ".1.2"
# A notification of the test's own, outside the module's: once the receiver
# has logged it, it has logged everything sent to it before.
SENTINEL = "1.3.6.1.4.1.32473.99.2"
SYS_UPTIME = "1.3.6.1.2.1.1.3.0"
SNMP_TRAP_OID = "1.3.6.1.6.3.1.1.4.1.0"
SNMP_TRAP_ENTERPRISE = "1.3.6.1.6.3.1.1.4.3.0"
VB_SEP = "~~"

IDX = TRAPS + ".1.6"
NAME = ROOT_OID + ".1.1.1.1.1.2"
DESC = TRAPS + ".1.7"
FLAG = TRAPS + ".1.5"

# Notification number: (short name, middle varbind OIDs, description).
NOTIFICATIONS = {
    1: ("create", [], "Tarn Created"),
    2: ("destroy", [], "Tarn Destroyed"),
    3: ("state", [ROOT_OID + ".1.1.1.1.1.4", TRAPS + ".1.1"], "Tarn State Changed"),
    4: ("vcpu", [ROOT_OID + ".1.1.1.1.1.5", TRAPS + ".1.2"], "Tarn virtual CPU Changed"),
    5: ("vmem", [ROOT_OID + ".1.1.1.1.1.6", TRAPS + ".1.3", ROOT_OID + ".1.1.1.1.1.7", TRAPS + ".1.4"],
        "Tarn Virtual Memory Changed"),
    6: ("vds", [ROOT_OID + ".1.1.3.4.1.3", FLAG], "Tarn Virtual Disk Service Changed"),
    7: ("vdisk", [ROOT_OID + ".1.1.3.6.1.4", FLAG], "Tarn Virtual Disk Device Changed"),
    8: ("vsw", [ROOT_OID + ".1.1.3.7.1.3", FLAG], "Tarn Virtual Switch Service Changed"),
    9: ("vnet", [ROOT_OID + ".1.1.3.8.1.4", FLAG], "Tarn Virtual Network Device Changed"),
    10: ("vcc", [ROOT_OID + ".1.1.3.9.1.3", FLAG], "Tarn Virtual Console Service Changed"),
    11: ("vcons", [ROOT_OID + ".1.1.3.10.1.2", FLAG], "Tarn Virtual Console Group Changed"),
}


def split_varbind(text):
    oid, rest = text.split(" = ", 1)
    typ, val = rest.split(": ", 1) if ": " in rest else (rest, "")
    if typ == "STRING" and len(val) >= 2 and val[0] == '"' and val[-1] == '"':
        val = val[1:-1]
    return oid.lstrip("."), typ, val


def compact(n, vbs):
    """Checks one notification's varbinds against its definition and gives
    it as "KIND INDEX DOMAIN VALUE..." (values in varbind order)."""
    kind, middle, desc = NOTIFICATIONS[n]
    want_oids = [IDX, NAME] + middle + [DESC]
    got_oids = [v[0] for v in vbs]
    if got_oids != want_oids:
        raise AssertionError("notification %d varbinds %s, wanted %s" % (n, got_oids, want_oids))
    for oid, typ, val in vbs:
        want_type = "STRING" if oid in (NAME, DESC) or (oid in middle and oid != FLAG and n >= 6) \
            else "INTEGER"
        if typ != want_type:
            raise AssertionError("notification %d: %s is %s, wanted %s" % (n, oid, typ, want_type))
    if vbs[-1][2] != desc:
        raise AssertionError("notification %d text %r, wanted %r" % (n, vbs[-1][2], desc))
    return " ".join([kind] + [v[2] for v in vbs[:-1]])


# The main thread has sent what one poll cycle found.
CYCLE_DELIVERED = "tarn_trap_deliver: cycle delivered"
# A cycle was due while the one before was still being collected.
CYCLE_SKIPPED = "tarn_trap_poll: the previous cycle is still running; this one is skipped"

class Trapd:
    """One snmptrapd on 127.0.0.1:162 logging every notification on one
    line, OIDs numeric."""

    def __init__(self, workdir):
        self.dir = workdir
        os.makedirs(self.dir, exist_ok=True)
        self.conf = os.path.join(self.dir, "snmptrapd.conf")
        self.log = os.path.join(self.dir, "traps.log")
        with open(self.conf, "w") as f:
            f.write("disableAuthorization yes\n")
            f.write("format1 TRAP1|%%N|%%w|%%q|%%V%s%%v\\n\n" % VB_SEP)
            f.write("format2 TRAP2|%%V%s%%v\\n\n" % VB_SEP)
        self.proc = None
        self.sentinels = 0

    def start(self):
        env = tarn_snmp.client_env()
        env["SNMP_PERSISTENT_DIR"] = os.path.join(self.dir, "persist")
        self.proc = subprocess.Popen(
            ["/usr/sbin/snmptrapd", "-f", "-Lf", self.log, "-C", "-c", self.conf, "-On", "-X",
             "-M", "/nonexistent", "-m", "", "udp:127.0.0.1:162"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        tarn_wait.until(lambda: "NET-SNMP version" in self.text() or self.proc.poll() is not None,
                        tarn_wait.STARTUP, interval=0.05)
        if self.proc.poll() is not None:
            raise RuntimeError("snmptrapd exited with %d:\n%s" % (self.proc.returncode, self.text()))
        if "NET-SNMP version" not in self.text():
            raise RuntimeError("snmptrapd did not start:\n" + self.text())
        return self

    def sync(self):
        """Returns once the receiver has logged every notification sent to
        it before: it logs them in the order they came, so it waits for a
        notification of its own sent now."""
        self.sentinels += 1
        subprocess.run(["snmptrap", "-v2c", "-c", tarn_snmp.COMMUNITY_RO, "127.0.0.1:162", "",
                        SENTINEL], check=True, capture_output=True, env=tarn_snmp.client_env())
        if not tarn_wait.until(lambda: self.text().count(SENTINEL) >= self.sentinels,
                               tarn_wait.SETTLE, interval=0.05):
            raise RuntimeError("snmptrapd did not log the notification sent to it:\n" + self.text())

    def text(self):
        return tarn_paths.text(self.log)

    def notifications(self):
        """The module's notifications received so far, as
        (version, compact text), in arrival order."""
        out = []
        for line in self.text().splitlines():
            if line.startswith("TRAP1|"):
                _, enterprise, generic, specific, vbs = line.split("|", 4)
                if enterprise.lstrip(".") != TRAPS:
                    continue  # the agent's own (coldStart)
                if generic != "6":
                    raise AssertionError("generic trap %s: %s" % (generic, line))
                vbs = [split_varbind(v) for v in vbs.split(VB_SEP) if v]
                # With numeric OIDs the receiver prints the number as ".N".
                out.append(("v1", compact(int(specific.lstrip(".")), vbs)))
            elif line.startswith("TRAP2|"):
                vbs = [split_varbind(v) for v in line[len("TRAP2|"):].split(VB_SEP) if v]
                if len(vbs) < 2 or vbs[0][0] != SYS_UPTIME or vbs[1][0] != SNMP_TRAP_OID:
                    raise AssertionError("v2c notification without its header: " + line)
                trap_oid = vbs[1][2].lstrip(".")
                if not trap_oid.startswith(TRAPS + ".0."):
                    continue
                body = vbs[2:]
                # The agent appends snmpTrapEnterprise.0 when converting an
                # enterprise-specific trap; it must name the enterprise.
                if body and body[-1][0] == SNMP_TRAP_ENTERPRISE:
                    if body[-1][2].lstrip(".") != TRAPS:
                        raise AssertionError("snmpTrapEnterprise %s" % body[-1][2])
                    body = body[:-1]
                out.append(("v2c", compact(int(trap_oid.rsplit(".", 1)[1]), body)))
        return out

    def stop(self):
        if self.proc is None:
            return
        tarn_sim.stop_process(self.proc)
        self.proc = None


class PollerCase(tarn_case.AgentCase):
    model = "resources.xml"
    tmp_prefix = "tarn-trap-"
    agent_at_setup = False

    def model_path(self):
        return os.path.join(DATA, self.model)

    def write_model_copy(self, path):
        self.tree = ET.parse(self.model_path())
        self.prepare_model(self.tree.getroot())
        self.tree.write(path, encoding="UTF-8", xml_declaration=True)

    def setUp(self):
        super().setUp()
        self.trapd = Trapd(os.path.join(self.dir, "trapd")).start()
        self.addCleanup(self.trapd.stop)
        self.start_agent(
            extra_conf="trapsink 127.0.0.1:162 public\ntrap2sink 127.0.0.1:162 public\n",
            **self.agent_kw)
        self.seen = 0
        if not self.sim_faults:
            # The first cycle compares with the start-up baseline: nothing.
            self.wait_cycle()
            self.assertEqual(self.new_notifications(), [])

    def prepare_model(self, root):
        pass

    def domain(self, name):
        for d in self.tree.getroot().findall("domain"):
            if d.get("name") == name:
                return d
        raise KeyError(name)

    def reload_model(self):
        self.tree.write(self.model_copy, encoding="UTF-8", xml_declaration=True)
        self.assertEqual(self.sim.reload(), "ok")

    def poller_entries(self):
        return [e for e in self.sim.entries() if e.get("user") == "snmpTrap"]

    def wait_cycle(self, timeout=60):
        """Waits for the next poll cycle (every 10 s) to start (its domain
        list) and end, and for the receiver to have logged what it sent."""
        def lists():
            return sum(1 for e in self.poller_entries() if e.get("action") == "list-domain")
        start = lists()
        delivered = self.agent.log_text().count(CYCLE_DELIVERED)
        if not tarn_wait.until(lambda: lists() != start, timeout, interval=0.1):
            self.fail("no poll cycle within %d s:\n%s" % (timeout, self.agent.log_text()[-3000:]))
        self.wait_trace(CYCLE_DELIVERED, delivered + 1, timeout)
        self.cycle_ended()

    def cycle_ended(self):
        """Returns once the receiver has logged what the agent sent; the
        agent keeps answering while the poller collects a cycle."""
        self.assertTrue(self.agent.answers(), "snmpd stopped answering:\n" + self.agent.log_text())
        self.trapd.sync()

    def wait_trace(self, text, count, timeout=60):
        """Waits until the agent's log holds `text` `count` times."""
        if not tarn_wait.until(lambda: self.agent.log_text().count(text) >= count, timeout,
                               interval=0.1):
            self.fail("no %r in the agent's log:\n%s" % (text, self.agent.log_text()[-3000:]))

    def new_notifications(self):
        got = self.trapd.notifications()
        new = got[self.seen:]
        self.seen = len(got)
        return new

    def assertReceived(self, want):
        """Both receivers got exactly `want`, in order."""
        new = self.new_notifications()
        self.assertEqual([t for v, t in new if v == "v1"], want, "as SNMPv1 traps")
        self.assertEqual([t for v, t in new if v == "v2c"], want, "as SNMPv2c notifications")


class Domains(PollerCase):
    model = "domains.xml"

    def test_cycle_still_running_when_the_next_is_due_is_skipped(self):
        # The domain list takes longer than the poll period: the next cycle
        # is skipped, not run beside the first, and the agent answers
        # meanwhile.
        self.sim.fault("delay-action=list-domain:%d" % 11000)
        self.wait_trace(CYCLE_SKIPPED, 1)
        self.assertTrue(self.agent.answers(), self.agent.log_text()[-3000:])
        self.assertEqual(self.sim.clear().split()[0], "ok")
        self.wait_cycle()
        self.assertReceived([])

    def test_created_destroyed_renamed_cpu_and_memory(self):
        self.domain("ldg1").find("cpu").set("AllocationUnits", "4")
        self.domain("ldg1").find("memory").set("AllocationUnits", "4096M")
        self.domain("ldg2").set("name", "ldg2b")
        self.tree.getroot().remove(self.domain("ldg3"))
        ET.SubElement(self.tree.getroot(), "domain", {"name": "ldg4", "state": "active"})
        self.reload_model()
        self.wait_cycle()
        self.assertReceived([
            "vcpu 2 ldg1 4 2",
            "vmem 2 ldg1 4096 4 2 3",
            "create 3 ldg2b",
            "create 4 ldg4",
            "destroy 3 ldg2",
            "destroy 4 ldg3",
        ])

        # A domain stopped through the domain table's administrative state.
        rc, out, err = tarn_snmp.run_client("snmpset", "2c", ROOT_OID + ".1.1.1.1.1.3.2", "i", "2")
        self.assertEqual(rc, 0, out + err)
        self.wait_cycle()
        self.assertReceived(["state 2 ldg1 6 1"])
        # A quiet cycle over four domains: the domain list, then each
        # domain's constraints, bindings and services, each asked once
        # however many resource kinds read the reply.
        before = len(self.poller_entries())
        self.wait_cycle()
        self.assertReceived([])
        asked = [(e["action"], e["domain"]) for e in self.poller_entries()[before:]]
        self.assertEqual(len(asked), len(set(asked)), asked)
        self.assertLessEqual(len(asked), 1 + 3 * 4)


class Resources(PollerCase):
    def test_each_kind_added_changed_and_removed(self):
        ldg1 = self.domain("ldg1")
        added = [
            ET.SubElement(ldg1, "vds", {"service_name": "ldg1-vds0"}),
            ET.SubElement(ldg1, "vdisk", {"vdisk_name": "disk1", "vol_name": "vol9",
                                          "service_name": "ldg1-vds0"}),
            ET.SubElement(ldg1, "vsw", {"service_name": "ldg1-vsw0", "Address": "00:14:4f:f8:90:05"}),
            ET.SubElement(ldg1, "vnet", {"vnet_name": "vnet1", "service_name": "ldg1-vsw0",
                                         "Address": "00:14:4f:f8:00:11"}),
            ET.SubElement(ldg1, "vcc", {"service_name": "ldg1-vcc0", "min_port": "6000",
                                        "max_port": "6010"}),
            ET.SubElement(ldg1, "console", {"group": "ldg1-b", "port": "6000",
                                            "service_name": "ldg1-vcc0"}),
        ]
        self.reload_model()
        self.wait_cycle()
        self.assertReceived([
            "vds 2 ldg1 ldg1-vds0 1",
            "vdisk 2 ldg1 disk1 1",
            "vsw 2 ldg1 ldg1-vsw0 1",
            "vnet 2 ldg1 vnet1 1",
            "vcc 2 ldg1 ldg1-vcc0 1",
            "vcons 2 ldg1 ldg1-b 1",
        ])

        primary = self.domain("primary")
        ET.SubElement(primary, "volume", {"vol_name": "vol3", "service_name": "primary-vds0",
                                          "block_dev": "/export/images/spare.img"})
        disk0 = ldg1.find("vdisk")
        disk0.set("timeout", "30")
        disk0.set("id", "7")
        primary.find("vsw").attrib.update({
            "Address": "00:14:4f:fb:90:99", "dev_path": "net1", "mode": "sc",
            "default-vlan-id": "2", "pvid": "2", "vid": "20", "linkprop": "phys-state",
            "mtu": "9000", "id": "1", "inter_vnet_link": "off"})
        ldg1.find("vnet").attrib.update({"Address": "00:14:4f:f8:00:99", "pvid": "3", "mtu": "9000"})
        primary.find("vcc").attrib.update({"min_port": "5200", "max_port": "5300"})
        ldg1.find("console").attrib.update({"port": "5005", "enable-log": "off"})
        self.reload_model()
        self.wait_cycle()
        self.assertReceived(
            ["vds 1 primary primary-vds0 2"]
            + ["vdisk 2 ldg1 disk0 2"] * 2
            + ["vsw 1 primary primary-vsw0 2"] * 10
            + ["vnet 2 ldg1 vnet0 2"] * 3
            + ["vcc 1 primary primary-vcc0 2"] * 2
            + ["vcons 2 ldg1 ldg1 2"] * 2)

        for e in added:
            ldg1.remove(e)
        self.reload_model()
        self.wait_cycle()
        self.assertReceived([
            "vds 2 ldg1 ldg1-vds0 3",
            "vdisk 2 ldg1 disk1 3",
            "vsw 2 ldg1 ldg1-vsw0 3",
            "vnet 2 ldg1 vnet1 3",
            "vcc 2 ldg1 ldg1-vcc0 3",
            "vcons 2 ldg1 ldg1-b 3",
        ])


POLL_FAILED = "poll_tarninfo: Error in getting tarn data from tarn mgr"


class Outage(PollerCase):
    def prepare_model(self, root):
        ET.SubElement(root, "domain", {"name": "ldg2", "state": "bound"})

    def test_outage_of_one_cycle_sends_nothing_and_a_destroy_meanwhile_follows(self):
        self.assertEqual(self.sim.fault("refuse").split()[0], "ok")
        self.tree.getroot().remove(self.domain("ldg1"))
        self.reload_model()
        # One cycle finds the manager refusing, then it is back.
        failed = self.agent.log_text().count(POLL_FAILED)
        self.wait_trace(POLL_FAILED, failed + 1)
        self.assertEqual(self.sim.clear().split()[0], "ok")
        # The failed cycle's delivery is the first one logged after its failure.
        def delivered_after_failure():
            log = self.agent.log_text()
            at = -1
            for _ in range(failed + 1):
                at = log.index(POLL_FAILED, at + 1)
            return CYCLE_DELIVERED in log[at:]
        self.wait_for(delivered_after_failure, "the failed cycle's delivery", timeout=60)
        self.cycle_ended()
        self.assertReceived([])
        self.wait_cycle()
        # ldg1's disk bound primary-vds0's vol1: the server's used count drops.
        self.assertReceived([
            "destroy 2 ldg1",
            "vds 1 primary primary-vds0 2",
            "vdisk 2 ldg1 disk0 3",
            "vnet 2 ldg1 vnet0 3",
            "vcons 2 ldg1 ldg1 3",
        ])
        self.wait_cycle()
        self.assertReceived([])


# The start-up baseline's last snapshot has been taken.
BASELINE_TAKEN = "vcons(s) found from tarn manager"


class Daemonised(PollerCase):
    """The agent forks into the background, and the manager answers each
    request 3 s late while the start-up baseline (7 exchanges) is taken."""
    sim_faults = ("delay=3000",)
    agent_kw = {"foreground": False}

    def test_agent_answers_during_a_slow_baseline_and_the_first_cycles_compare_with_it(self):
        self.assertNotEqual(self.agent.pid, self.agent.proc.pid, "snmpd did not fork")
        # A poll comes due while the baseline is still being taken: it is
        # skipped, and the agent answers meanwhile.
        self.wait_trace(CYCLE_SKIPPED, 1)
        self.assertTrue(self.agent.answers(), "snmpd stopped answering:\n" + self.agent.log_text())
        self.assertNotIn(BASELINE_TAKEN, self.agent.log_text(), "the baseline ended too soon")
        self.assertEqual(self.sim.clear().split()[0], "ok")
        # The baseline is delivered (sending nothing) before any cycle.
        self.wait_trace(BASELINE_TAKEN, 1)
        self.wait_trace(CYCLE_DELIVERED, 1)
        self.wait_cycle()
        self.assertReceived([])
        self.domain("ldg1").find("cpu").set("AllocationUnits", "4")
        ET.SubElement(self.domain("ldg1"), "vds", {"service_name": "ldg1-vds0"})
        self.reload_model()
        self.wait_cycle()
        self.assertReceived(["vcpu 2 ldg1 4 2", "vds 2 ldg1 ldg1-vds0 1"])
        # Stopped, it ends: the poller thread waiting for the next cycle
        # does not hold up the module's unloading.
        pid = self.agent.pid
        self.agent.stop()
        self.assertFalse(tarn_snmp.process_exists(pid), "snmpd did not end on SIGTERM")
        self.agent = None   # stopped on purpose: no live agent to check after the case


class DownAtStartUp(PollerCase):
    sim_faults = ("refuse",)

    def test_manager_down_at_start_up_then_everything_is_new(self):
        self.wait_trace("init_tarnMIB_trap: Error in getting tarn names from tarn manager", 1)
        self.assertEqual(self.sim.clear().split()[0], "ok")
        self.wait_cycle()
        self.assertReceived([
            "create 1 primary",
            "create 2 ldg1",
            "vds 1 primary primary-vds0 1",
            "vdisk 2 ldg1 disk0 1",
            "vsw 1 primary primary-vsw0 1",
            "vnet 2 ldg1 vnet0 1",
            "vcc 1 primary primary-vcc0 1",
            "vcons 2 ldg1 ldg1 1",
        ])
        self.wait_cycle()
        self.assertReceived([])


if __name__ == "__main__":
    unittest.main()
