#!/usr/bin/env python3
"""The installed tree: `cmake --install` of this build into an empty
DESTDIR, then snmpd configured as the README says (Debian's stock
configuration and the shipped example beside it, nothing else) with the
installed module and the installed tgr, which the module runs for the
version scalars: a walk by SNMPv2c and SNMPv3, a start by an SNMPv3 SET,
and the notification of the change at snmptrapd. Runs inside
tests/launcher/ns_run.sh: the installed /opt/KVRNtgr and /var/opt/KVRNtgr
are bound over the namespace's own, so the compiled-in paths find them."""
import os
import subprocess
import unittest

import tarn_case
import tarn_install
import tarn_paths
import tarn_snmp
import tarn_wait
from tarn_snmp import ROOT_OID

TGR = "opt/KVRNtgr"
P2V = "opt/KVRNtgrp2v"
EXAMPLE = tarn_install.EXAMPLE

TABLE = ROOT_OID + ".1.1.1.1.1"
VERSION_MAJOR = ROOT_OID + ".1.1.4.1.0"
VERSION_MINOR = ROOT_OID + ".1.1.4.2.0"
STATE_TRAP = ROOT_OID + ".1.2.0.3"


def installed_files(root):
    out = set()
    for d, dirs, files in os.walk(root):
        for name in dirs + files:
            out.add(os.path.relpath(os.path.join(d, name), root))
    return out


class Installed(tarn_case.AgentCase):
    tmp_prefix = "tarn-install-"
    model = tarn_paths.data("models", "demo.xml")
    agent_at_setup = False

    def install(self):
        root = os.path.join(self.dir, "root")
        r = tarn_install.install(os.environ["TARN_BINARY_DIR"], root)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return root

    def start_trapd(self):
        conf = os.path.join(self.dir, "snmptrapd.conf")
        self.traps = os.path.join(self.dir, "traps.log")
        with open(conf, "w") as f:
            f.write("authCommunity log public\n")
        env = dict(tarn_snmp.client_env(), SNMP_PERSISTENT_DIR=os.path.join(self.dir, "trapd"))
        p = self.start(["/usr/sbin/snmptrapd", "-f", "-C", "-c", conf, "-Lf", self.traps, "-On",
                        "-M", "/nonexistent", "-m", "", "udp:127.0.0.1:162"], env=env)
        self.wait_for(lambda: "NET-SNMP version" in tarn_paths.text(self.traps) or p.poll() is not None,
                      "snmptrapd started", tarn_wait.STARTUP)
        self.assertIsNone(p.poll(), tarn_paths.text(self.traps))

    def test_installed_tree_serves_the_mib(self):
        root = self.install()
        plugins = tarn_paths.text(os.path.join(os.environ["TARN_BINARY_DIR"], "tarn_plugins.txt")).split()
        want = {"opt", TGR, TGR + "/bin", TGR + "/bin/tgr", TGR + "/bin/tgrpower",
                TGR + "/lib", TGR + "/lib/tarnMIB.so", TGR + "/lib/plugins",
                TGR + "/doc", EXAMPLE, TGR + "/doc/objects.md", TGR + "/doc/README.md",
                P2V, P2V + "/bin", P2V + "/bin/tgrp2v_prepare", P2V + "/lib", P2V + "/lib/tgrp2v_finish",
                "var", "var/opt", "var/opt/KVRNtgr"}
        want |= {TGR + "/lib/plugins/" + p for p in plugins}
        self.assertTrue(plugins, "the build names its plug-ins")
        self.assertEqual(installed_files(root), want)
        for prog in ("bin/tgr", "bin/tgrpower"):
            self.assertTrue(os.access(os.path.join(root, TGR, prog), os.X_OK), prog)
        for prog in ("bin/tgrp2v_prepare", "lib/tgrp2v_finish"):
            self.assertTrue(os.access(os.path.join(root, P2V, prog), os.X_OK), prog)

        # Where the programs look for each other.
        for undo in tarn_install.bind(root):
            self.addCleanup(subprocess.run, undo)
        self.start_trapd()
        persist = os.path.join(self.dir, "agent", "persist")
        self.agent = tarn_snmp.Snmpd(workdir=os.path.join(self.dir, "agent"), debug_tokens=(),
                                     conf_text=tarn_install.snmpd_conf(root, self.dir, persist))
        tarn_install.create_user(persist, tarn_snmp.V3_USER, tarn_snmp.V3_AUTH, tarn_snmp.V3_PRIV)
        self.agent.start()
        self.addCleanup(self.agent.stop)

        for version, user in (("2c", "snmpV2"), ("3", tarn_snmp.V3_USER)):
            with self.subTest(version=version):
                # The read community of the example, not the tests' own.
                vbs = self.walk_public() if version == "2c" else tarn_snmp.walk("3", ROOT_OID)
                values = {oid: val for oid, _, val in vbs}
                names = [values.get("%s.2.%d" % (TABLE, i)) for i in range(1, 5)]
                self.assertEqual(names, ["primary", "web", "db", "test"], vbs[:8])
                self.assertEqual((values.get(VERSION_MAJOR), values.get(VERSION_MINOR)), ("3", "4"),
                                 "the version read by running the installed tgr")
                users = {e.get("user") for e in self.sim.entries() if e.get("action") == "list-domain"}
                self.assertIn(user, users)

        # A start by SNMPv3 reaches the manager as the USM user; the poller
        # reports the state change to the trap sink of the example.
        rc, out, err = tarn_snmp.run_client("snmpset", "3", "%s.3.3" % TABLE, "i", "1")
        self.assertEqual(rc, 0, out + err)
        starts = [(e.get("domain"), e.get("user")) for e in self.sim.entries()
                  if e.get("action") == "start-domain"]
        self.assertEqual(starts, [("db", tarn_snmp.V3_USER)])
        self.wait_for(lambda: STATE_TRAP in tarn_paths.text(self.traps), "the state notification")
        self.assertNotIn("tarnMIB: ", self.agent.log_text())

    def walk_public(self):
        r = subprocess.run(["snmpwalk", "-v2c", "-c", "public", "-On", "-Oe", "-t",
                            str(tarn_snmp.CLIENT_TIMEOUT), "-r", "0", tarn_snmp.AGENT, ROOT_OID],
                           capture_output=True, text=True, env=tarn_snmp.client_env())
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return [v for v in tarn_snmp.parse_varbinds(r.stdout) if not v[1].startswith("No more variables")]


if __name__ == "__main__":
    unittest.main(verbosity=2)
