#!/usr/bin/env python3
"""End-to-end tests of the memory, migration and init-system verbs: the real
tgr program against the XMPP service simulator, with real TLS. Runs inside
tests/launcher/ns_run.sh, so 127.0.0.1:6482 and /var/opt/KVRNtgr are
private to the test. One case per test:

    memcfg_e2e.py Memcfg.test_CASE
"""
import base64
import os
import pty
import select
import signal
import socket
import time
import unittest
import xml.etree.ElementTree as ET

import tarn_case
import tarn_paths
import tarn_wait
from tarn_xmpp_sim import XmppSim, daemon_cert

DATA = tarn_paths.data("memcfg")
VAR = "/var/opt/KVRNtgr"
SAVED = os.path.join(DATA, "saved_config.xml")

GPROP = "{./schemas/GenericProperty}"
RASD = "{./schemas/CIM_ResourceAllocationSettingData}"
OVF_ID = "{./schemas/envelope}id"

NOBODY = ["setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"]
WITH_DAC = ["--inh-caps", "+dac_read_search", "--ambient-caps", "+dac_read_search"]


def commands(doc):
    """One line per cmd: "action id", id "-" without Content."""
    out = []
    for cmd in doc.findall("cmd"):
        content = cmd.find("data/Envelope/Content")
        out.append("%s %s" % (cmd.findtext("action"),
                              content.get(OVF_ID) if content is not None else "-"))
    return out


def item_values(item):
    """{key or tag: text} of an Item's children."""
    out = {}
    for c in item:
        key = c.get("key") or c.tag.split("}")[-1]
        out[key] = c.text or ""
    return out


def write_secret(name, text, mode=0o600, owner=0):
    p = os.path.join(VAR, name)
    with open(p, "w") as f:
        f.write(text)
    os.chmod(p, mode)
    os.chown(p, owner, owner)
    return p


# The root element every request opens with: the version, then the seven
# interface attributes in their order.
ROOT = ('<TGR_interface version="1.3" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
        'xsi:noNamespaceSchemaLocation="./schemas/combined-v3.xsd" xmlns:ovf="./schemas/envelope" '
        'xmlns:rasd="./schemas/CIM_ResourceAllocationSettingData" '
        'xmlns:vssd="./schemas/CIM_VirtualSystemSettingData" '
        'xmlns:gprop="./schemas/GenericProperty" xmlns:bind="./schemas/Binding">')


def migrate_fields(req):
    contents = req.findall("cmd/data/Envelope/Content")
    item = contents[1].find("Section/Item") if len(contents) == 2 else None
    return ([c.get(OVF_ID) for c in contents], item_values(item) if item is not None else {})


def run_on_pty(argv, answer, timeout=tarn_wait.RUN):
    """Runs argv on a new terminal, types answer after the prompt; (output, status)."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(argv[0], argv, os.environ)
    out = b""
    sent = False
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        r, _, _ = select.select([fd], [], [], 0.2)
        if r:
            try:
                chunk = os.read(fd, 1024)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
        if not sent and b"Target Password: " in out:
            os.write(fd, answer)
            sent = True
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return out, os.waitstatus_to_exitcode(status)


# The requests of a full run for the saved control domain and two guests:
# (first command's action, number of commands) per connection.
FULL_RUN = [
    ("list-constraints", ["list-constraints -"]),
    ("services", ["add-vswitch primary", "add-vdiskserver primary", "add-vconscon primary",
                  "add-domain ldg1", "add-domain ldg2"]),
    ("guests", ["set-mau ldg1", "set-vcpu ldg1", "set-memory ldg1", "add-memory ldg1",
                "add-memory ldg1", "add-vdisk ldg1", "add-vnet ldg1", "add-io ldg1",
                "set-mau ldg2", "set-core ldg2", "set-memory ldg2", "add-vdisk ldg2",
                "add-vdpcc ldg2", "add-io ldg2"]),
    ("bindings", ["list-bindings primary"]),
    ("removal", ["init-system-start-reconf primary", "remove-io primary", "remove-io primary"]),
    ("primary", ["init-system-start-reconf primary", "set-mau primary", "set-vcpu primary",
                 "set-core primary", "set-memory primary", "set-domain primary",
                 "add-vdiskserverdevice -", "add-vdiskserverdevice -", "add-variable primary"]),
]
REBOOT = ("reboot", ["reboot-primary -"])


def run_commands(sim):
    return [commands(r) for r in sim.requests()]


# What the daemon of a factory-default system answers each step: its
# constraints, the control domain's bindings, success for the rest.
FACTORY = {"list-constraints": "reply_constraints.xml", "list-bindings": "reply_bindings.xml"}


class Memcfg(tarn_case.ProgramCase):
    tmp_prefix = "tarn-memcfg-"
    # The client gives up starting processes, so the leak checker cannot
    # start its tracer at exit; the unit tests keep the leak checks.
    environ = {"ASAN_OPTIONS": "detect_leaks=0"}

    def tgr(self, args, prefix=()):
        return self.run_program([tarn_paths.program("tgr")] + args, prefix=prefix)

    def expect_not_factory_default(self, reason, what):
        """init-system stops after its check: the reason, then the verdict,
        status 1."""
        r = self.tgr(["init-system", "-i", SAVED])
        self.assertTrue(r.returncode == 1 and
                        r.stderr == reason + "System is not in a factory-default config\n",
                        "%s: %s" % (what, r.stdout + r.stderr))

    def xmpp(self, reply, faults=(), reply_for=None):
        """The XMPP service answering every request with one reply file of
        tests/data/memcfg, or with a file of its own for the actions named
        in reply_for."""
        return XmppSim(os.path.join(DATA, reply), faults=faults, reply_for={
            action: os.path.join(DATA, f) for action, f in (reply_for or {}).items()})

    def test_memory(self):
        daemon_cert()
        with self.xmpp("reply_success.xml") as sim:
            runs = [
                (["set-memory", "--auto-adj", "4G", "ldg1"], "set-memory", "4G", True),
                (["add-mem", "512M", "ldg2"], "add-memory", "512M", False),
                (["rm-memory", "mblock=0x80000000:256M,0x90000000:256M", "ldg1"], "remove-memory",
                 "mblock=0x80000000:256M,0x90000000:256M", False),
            ]
            for words, _, _, _ in runs:
                r = self.tgr(words)
                self.assertTrue(r.returncode == 0 and r.stdout == "Request accepted by the test daemon\n",
                                "%s: reply message, status 0: %s" % (words[0], r.stdout + r.stderr))
            reqs = sim.requests()
            self.assertTrue(len(reqs) == len(runs), "memory: one request per run: %s" % (reqs,))
            for (words, action, size, auto), req in zip(runs, reqs):
                content = req.find("cmd/data/Envelope/Content")
                item = content.find("Section/Item") if content is not None else None
                vals = item_values(item) if item is not None else {}
                self.assertTrue(req.get("version") == "1.3" and req.findtext("cmd/action") == action and
                                req.find("cmd/data").get("version") == "3.0" and
                                req.find("cmd/data/Envelope/References") is not None and
                                content.get(OVF_ID) == words[-1] and
                                vals.get("OtherResourceType") == "memory" and
                                vals.get("AllocationUnits") == size and
                                (vals.get("auto-adj") == "--auto-adj") == auto,
                                "%s: action, domain, size and options: "
                                "%s" % (words[0], ET.tostring(req)))
            # One request byte for byte: the element order inside the Item
            # (the size, then auto-adj) and the section and Content types.
            want = (ROOT + '<cmd><action>set-memory</action><data version="3.0"><Envelope><References/>'
                    '<Content xsi:type="ovf:VirtualSystem_Type" ovf:id="ldg1">'
                    '<Section xsi:type="ovf:VirtualHardwareSection_Type"><Item>'
                    '<rasd:OtherResourceType>memory</rasd:OtherResourceType>'
                    '<rasd:AllocationUnits>4G</rasd:AllocationUnits><auto-adj>--auto-adj</auto-adj>'
                    '</Item></Section></Content></Envelope></data></cmd></TGR_interface>')
            texts = sim.request_texts()
            self.assertTrue(bool(texts) and texts[0].rstrip() == want,
                            "set-memory --auto-adj: the request as sent: %s" % (texts[:1],))

        # Refused before any connection is made.
        with self.xmpp("reply_success.xml") as sim:
            usage = ("\nUsage:\n\ttgr add-mem  [--auto-adj] <number>[GMK] |\n\t\t     "
                     "mblock=<PA[GMK]:size[GMK]>\n\t\t     [,<PA[GMK]:size[GMK]>[,...]] <tarn>\n")
            for words, err in (
                    (["add-mem", "mblock=0x80000000:256M", "--auto-adj", "ldg1"],
                     "Cannot use both 'mblock=' and '--auto-adj' options\n"),
                    (["add-mem", "--auto-adj", "mblock=0x80000000:256M", "ldg1"],
                     "Cannot use both 'mblock=' and '--auto-adj' options\n"),
                    (["add-mem", "1G", "ldg1", "ldg2", "ldg3"], ""),
                    (["add-mem", "ldg1"], "")):
                r = self.tgr(words)
                self.assertTrue(r.returncode == 1 and r.stdout == usage and r.stderr == err,
                                "refused locally: %s: %s" % (" ".join(words), r.stdout + r.stderr))
            self.assertTrue(sim.accepted() == 0,
                            "refused locally: no connection: %s" % (sim.lines(),))

        # An unprivileged user: the TLS preparation raises the file-read
        # privilege, which only the capability grants.
        with self.xmpp("reply_success.xml") as sim:
            r = self.tgr(["set-memory", "4G", "ldg1"], prefix=NOBODY)
            self.assertTrue(r.returncode == 1 and r.stdout == "Cannot enable FILE_DAC_READ privilege\n",
                            "unprivileged without the capability: the privilege text, status 1: "
                            "%s" % (r.stdout + r.stderr,))
            self.assertTrue(sim.requests() == [],
                            "unprivileged without the capability: nothing sent: "
                            "%s" % (sim.lines(),))
            r = self.tgr(["set-memory", "4G", "ldg1"], prefix=NOBODY + WITH_DAC)
            self.assertTrue(r.returncode == 0 and r.stdout == "Request accepted by the test daemon\n",
                            "unprivileged with the capability: sent and answered: "
                            "%s" % (r.stdout + r.stderr,))
            self.assertTrue(len(sim.requests()) == 1,
                            "unprivileged with the capability: one request: %s" % (sim.lines(),))

        # A daemon that refuses: its text and status 1; no daemon at all.
        with self.xmpp("reply_refused.xml"):
            r = self.tgr(["set-memory", "4G", "ldg1"])
            self.assertTrue(r.returncode == 1 and r.stdout == "Request refused by the test daemon\n",
                            "refused by the daemon: its text, status 1: "
                            "%s" % (r.stdout + r.stderr,))
        r = self.tgr(["set-memory", "4G", "ldg1"])
        self.assertTrue(r.returncode == 1 and r.stderr.endswith("XMPP connection failed\n") and
                        "Failed to connect to tarn manager" in r.stderr,
                        "no XMPP service: connection message, status 1: "
                        "%s" % (r.stdout + r.stderr,))

    def test_migrate(self):
        daemon_cert()
        pwfile = write_secret("pw", "s3cret pass\nsecond line\n")
        with self.xmpp("reply_success.xml") as sim:
            r = self.tgr(["migrate", "-n", "-p", pwfile, "ldg1", "admin@tgt-host:ldg9"])
            self.assertTrue(r.returncode == 0 and r.stdout == "Request accepted by the test daemon\n",
                            "migrate: reply printed, status 0: %s" % (r.stdout + r.stderr,))
            r = self.tgr(["migrate-domain", "--force", "--password-file", pwfile, "ldg2", "tgt-host"])
            self.assertTrue(r.returncode == 0,
                            "migrate with a host alone: status 0: %s" % (r.stdout + r.stderr,))
            reqs = sim.requests()
            self.assertTrue(len(reqs) == 2, "migrate: two requests: %s" % (reqs,))
            if len(reqs) == 2:
                ids, vals = migrate_fields(reqs[0])
                self.assertTrue(reqs[0].findtext("cmd/action") == "migrate-domain" and
                                ids == ["ldg1", "ldg9"],
                                "migrate: action and the two Contents: "
                                "%s" % (ET.tostring(reqs[0]),))
                self.assertTrue(vals == {"OtherResourceType": "tarn_info", "target": "tgt-host",
                                         "username": base64.b64encode(b"admin").decode(),
                                         "password": base64.b64encode(b"s3cret pass").decode(),
                                         "dry_run": ""},
                                "migrate: target, user and password (first line) in base64, dry "
                                "run: %s" % (vals,))
                # The first request byte for byte: the property order.
                want = (ROOT + '<cmd><action>migrate-domain</action><data version="3.0"><Envelope>'
                        '<References/><Content xsi:type="ovf:VirtualSystem_Type" ovf:id="ldg1"/>'
                        '<Content xsi:type="ovf:VirtualSystem_Type" ovf:id="ldg9">'
                        '<Section xsi:type="ovf:ResourceAllocationSection_Type"><Item>'
                        '<rasd:OtherResourceType>tarn_info</rasd:OtherResourceType>'
                        '<gprop:GenericProperty key="target">tgt-host</gprop:GenericProperty>'
                        '<gprop:GenericProperty key="username">YWRtaW4=</gprop:GenericProperty>'
                        '<gprop:GenericProperty key="password">czNjcmV0IHBhc3M=</gprop:GenericProperty>'
                        '<gprop:GenericProperty key="dry_run"/></Item></Section></Content></Envelope>'
                        '</data></cmd></TGR_interface>')
                texts = sim.request_texts()
                self.assertTrue(texts[0].rstrip() == want,
                                "migrate: the request as sent: %s" % (texts[:1],))
                ids, vals = migrate_fields(reqs[1])
                self.assertTrue(ids == ["ldg2", "ldg2"] and
                                vals.get("username") == base64.b64encode(b"root").decode() and
                                "force" in vals and "dry_run" not in vals,
                                "migrate with a host alone: source named twice, user of the real "
                                "uid, force: %s" % (vals,))

        # Refused without a connection: this host, bad targets, bad options.
        with self.xmpp("reply_success.xml") as sim:
            host = socket.gethostname()
            r = self.tgr(["migrate", "-p", pwfile, "ldg1", "admin@%s:ldg9" % host])
            self.assertTrue(r.returncode == 1 and
                            r.stdout == "Source and target hosts (%s) are identical\n" % host,
                            "target equal to this host: refused: %s" % (r.stdout + r.stderr,))
            usage = ("\nUsage:\n\ttgr migrate [-f] [-n] [-p <password_file>] <source_tarn>\n"
                     "\t\t[<user>@]<target_host>[:<target_tarn>]\n\n")
            for words in (["ldg1", "@h"], ["ldg1", "u@"], ["ldg1", "h:"], ["ldg1"], ["-x", "ldg1", "h"],
                          ["ldg1", "h", "extra"]):
                r = self.tgr(["migrate"] + words)
                self.assertTrue(r.returncode == 1 and r.stdout == usage,
                                "usage: migrate %s: %s" % (" ".join(words), r.stdout + r.stderr))
            self.assertTrue(sim.accepted() == 0,
                            "refused targets: no connection: %s" % (sim.lines(),))

        # The password file is read with the caller's rights: a user holding the
        # file-read override cannot send a file they may not read.
        with self.xmpp("reply_success.xml") as sim:
            r = self.tgr(["migrate", "-p", pwfile, "ldg1", "tgt-host"], prefix=NOBODY + WITH_DAC)
            self.assertTrue(r.returncode == 1 and
                            "Unable to open specified password file: Permission denied\n" in r.stderr,
                            "unreadable password file: refused for an unprivileged user: "
                            "%s" % (r.stdout + r.stderr,))
            own = write_secret("own-pw", "mine\n", owner=65534)
            r = self.tgr(["migrate", "-p", own, "ldg1", "u@tgt-host"], prefix=NOBODY + WITH_DAC)
            self.assertTrue(r.returncode == 0 and
                            "warning: specified password file is not owned by root\n" in r.stderr,
                            "own password file of an unprivileged user: sent: "
                            "%s" % (r.stdout + r.stderr,))
            reqs = sim.requests()
            self.assertTrue(len(reqs) == 1 and migrate_fields(reqs[0])[1].get("password") ==
                            base64.b64encode(b"mine").decode(),
                            "unreadable password file: its request never sent, the user's own "
                            "one is: %s" % ([ET.tostring(q) for q in reqs],))

        # Password file faults.
        with self.xmpp("reply_success.xml") as sim:
            long_pw = write_secret("long", "a" * 300)
            r = self.tgr(["migrate", "-p", long_pw, "ldg1", "tgt-host"])
            self.assertTrue(r.returncode == 1 and
                            r.stderr == "Password cannot be longer than 256 characters\n",
                            "300-byte password file without newline: refused: "
                            "%s" % (r.stdout + r.stderr,))
            open_pw = write_secret("open", "pw\n", mode=0o644)
            r = self.tgr(["migrate", "-p", open_pw, "ldg1", "tgt-host"])
            self.assertTrue(r.returncode == 0 and r.stderr ==
                            "warning: users other than the owner can access specified password file\n",
                            "password file readable by others: warned, sent: "
                            "%s" % (r.stdout + r.stderr,))
            r = self.tgr(["migrate", "-p", VAR, "ldg1", "tgt-host"])
            self.assertTrue(r.returncode == 1 and
                            r.stderr == "Specified password file is not a plain text file\n",
                            "password file that is a directory: refused: "
                            "%s" % (r.stdout + r.stderr,))
            self.assertTrue(len(sim.requests()) == 1,
                            "password faults: only the good one sent: %s" % (sim.lines(),))

        # The prompt on a terminal.
        with self.xmpp("reply_success.xml") as sim:
            out, status = run_on_pty([tarn_paths.program("tgr"), "migrate", "ldg1", "tgt-host:ldg7"],
                                     b"t3rminal\n")
            self.assertTrue(status == 0 and b"Target Password: " in out and
                            b"t3rminal" not in out, "password prompt on the terminal: %s" % (out,))
            reqs = sim.requests()
            self.assertTrue(len(reqs) == 1 and migrate_fields(reqs[0])[1].get("password") ==
                            base64.b64encode(b"t3rminal").decode() and
                            migrate_fields(reqs[0])[0] == ["ldg1", "ldg7"],
                            "password prompt: the typed password sent: "
                            "%s" % ([ET.tostring(q) for q in reqs],))

    def test_init(self):
        daemon_cert()
        for flags, want in (([], FULL_RUN), (["-r"], FULL_RUN + [REBOOT]),
                            (["--force", "--reboot"], FULL_RUN[1:] + [REBOOT])):
            with self.xmpp("reply_success.xml", reply_for=FACTORY) as sim:
                r = self.tgr(["init-system"] + flags + ["-i", SAVED])
                self.assertTrue(r.returncode == 0 and r.stdout == "" and r.stderr == "",
                                "init-system %s: status 0, nothing printed: "
                                "%s" % (" ".join(flags), r.stdout + r.stderr))
                got = run_commands(sim)
                self.assertTrue(got == [c for _, c in want] and sim.accepted() == len(want),
                                "init-system %s: the requests in order, one connection each: "
                                "%s" % (" ".join(flags), "\n".join(map(str, got))))
                if not flags:
                    removal = sim.requests()[4]
                    names = [s.findtext("Item/" + GPROP + "GenericProperty")
                             for s in removal.findall("cmd/data/Envelope/Content/Section")]
                    self.assertTrue(names == ["pci@400/pci@1", "niu_1"],
                                    "init-system: the guests' devices removed from the control "
                                    "domain: %s" % (names,))

        with self.xmpp("reply_bindings.xml") as sim:
            r = self.tgr(["init-system", "-s", "-i", SAVED])
            got = run_commands(sim)
            self.assertTrue(r.returncode == 0 and got == [
                                FULL_RUN[0][1], FULL_RUN[1][1], [], ["list-bindings primary"],
                                ["init-system-start-reconf primary", "set-domain primary",
                                 "add-vdiskserverdevice -", "add-vdiskserverdevice -"]],
                            "init-system -s: services, empty guests, no removal, primary volumes "
                            "only: %s" % (r.stdout + r.stderr + "\n".join(map(str, got)),))

        # An already configured guest stops the run after the check.
        with self.xmpp("reply_guest_configured.xml") as sim:
            self.expect_not_factory_default("Guest domain ldg1 already configured\n",
                                            "configured guest: the check's text, status 1")
            self.assertTrue(run_commands(sim) == [["list-constraints -"]],
                            "configured guest: nothing sent after the check: "
                            "%s" % (run_commands(sim),))

        # Failures reported by the daemon: the run stops, or with -f goes on
        # to the end and still fails.
        with self.xmpp("reply_failure.xml") as sim:
            r = self.tgr(["init-system", "-i", SAVED])
            self.assertTrue(r.returncode == 1 and r.stdout == "Request refused by the test daemon\n" and
                            r.stderr == "Failure in svc config XML response\n" and
                            run_commands(sim) == [FULL_RUN[0][1], FULL_RUN[1][1]],
                            "services refused: stop after the services, status 1: "
                            "%s" % (r.stdout + r.stderr,))
        with self.xmpp("reply_failure.xml") as sim:
            r = self.tgr(["init-system", "--force", "-r", "-i", SAVED])
            msgs = ["Failure in svc config XML response\n", "Failure in guest config XML response\n",
                    "Failure in remove IO devices\n", "Failure in primary config XML response\n",
                    "Failure in reboot XML response\n"]
            self.assertTrue(r.returncode == 1 and r.stderr == "".join(msgs) and
                            run_commands(sim) == [c for _, c in FULL_RUN[1:] + [REBOOT]],
                            "forced run with failures: every step sent, status 1: "
                            "%s" % (r.stdout + r.stderr + str(run_commands(sim)),))
        with self.xmpp("reply_failure.xml") as sim:
            r = self.tgr(["init-system", "-f", "-i", SAVED])
            self.assertTrue(r.returncode == 1,
                            "forced run with failures, no reboot: status 1: "
                            "%s" % (r.stdout + r.stderr,))

        # Only the guests' request fails (its first command is set-mau) and the
        # reboot succeeds: without -f the run stops there; with -f every later
        # step is still sent and the status is 1 all the same.
        guests_fail = dict(FACTORY, **{"set-mau": "reply_data_failure.xml"})
        with self.xmpp("reply_success.xml", reply_for=guests_fail) as sim:
            r = self.tgr(["init-system", "-r", "-i", SAVED])
            got = run_commands(sim)
            self.assertTrue(r.returncode == 1 and r.stdout == "Request refused by the test daemon\n" and
                            r.stderr == "Failure in guest config XML response\n" and
                            got == [c for _, c in FULL_RUN[:3]],
                            "guests refused: stop after the guests, status 1: "
                            "%s" % (r.stdout + r.stderr + str(got),))
        with self.xmpp("reply_success.xml", reply_for=guests_fail) as sim:
            r = self.tgr(["init-system", "-f", "-r", "-i", SAVED])
            got = run_commands(sim)
            self.assertTrue(r.returncode == 1 and r.stderr == "Failure in guest config XML response\n" and
                            got == [c for _, c in FULL_RUN[1:] + [REBOOT]],
                            "forced run, guests refused, reboot done: every step sent, status 1: "
                            "%s" % (r.stdout + r.stderr + str(got),))

    def test_init_faults(self):
        daemon_cert()
        bad = os.path.join(self.dir, "bad.xml")
        with open(bad, "w") as f:
            f.write("<TGR_interface><data>")
        no_data = os.path.join(self.dir, "no_data.xml")
        with open(no_data, "w") as f:
            f.write("<TGR_interface version='1.3'><cmd/></TGR_interface>")
        no_domain = os.path.join(self.dir, "no_domain.xml")
        with open(no_domain, "w") as f:
            f.write("<TGR_interface><data><Envelope><Content/></Envelope></data></TGR_interface>")
        with self.xmpp("reply_bindings.xml") as sim:
            for path, err in ((bad, "Invalid XML input document %s\n" % bad),
                              (no_data, "Invalid XML input document %s\n" % no_data),
                              (os.path.join(self.dir, "missing.xml"),
                               "Invalid XML input document %s\n" % os.path.join(self.dir, "missing.xml")),
                              (no_domain, "Cannot create XML output document\n")):
                r = self.tgr(["init-system", "-f", "-i", path])
                self.assertTrue(r.returncode == 1 and r.stderr == err,
                                "saved file %s: its text, status 1: "
                                "%s" % (os.path.basename(path), r.stdout + r.stderr))
            self.assertTrue(sim.accepted() == 0,
                            "bad saved files: nothing sent: %s" % (sim.lines(),))

        # Replies without the expected data.
        with self.xmpp("reply_no_data.xml") as sim:
            self.expect_not_factory_default("Invalid XML response document\n",
                                            "list-constraints reply without data: its text, status 1")
            r = self.tgr(["init-system", "-f", "-i", SAVED])
            self.assertTrue(r.returncode == 1 and r.stderr == "Invalid XML response document\n"
                            "Cannot create the remove-io XML\n",
                            "list-bindings reply without data: its text, status 1: "
                            "%s" % (r.stdout + r.stderr,))
            got = run_commands(sim)
            self.assertTrue(got == [FULL_RUN[0][1], FULL_RUN[1][1], FULL_RUN[2][1], FULL_RUN[3][1]],
                            "reply without data: the run stops at the unreadable reply: "
                            "%s" % (got,))

        usage = ("\nUsage:\n\ttgr init-system  [-r | --reboot] [-s | --services-only] [-f | --force]"
                 "\n\t\t-i <file>\n\n")
        for words in (["init-system"], ["init-system", "-x", "-i", SAVED], ["init-system", "-i"]):
            r = self.tgr(words)
            self.assertTrue(r.returncode == 1 and r.stdout == usage,
                            "usage: %s: %s" % (" ".join(words), r.stdout + r.stderr))

        r = self.tgr(["init-system", "-i", SAVED])
        self.assertTrue(r.returncode == 1 and r.stderr.endswith(
                            "XMPP connection failed: Cannot check a factory-default configuration\n"),
                        "no XMPP service: the step's connection text, status 1: "
                        "%s" % (r.stdout + r.stderr,))

    def test_signal(self):
        """Interrupts: a memory reconfiguration is cancelled at once; a migration
        only after its request was built, so not during the password prompt."""
        daemon_cert()
        with self.xmpp("reply_success.xml", faults=["hold-reply"]) as sim:
            p = self.start([tarn_paths.program("tgr"), "set-memory", "4G", "ldg1"])
            self.wait_for(lambda: any(t == "fault" for t, _ in sim.lines_now()),
                          "the request held by the service")
            p.send_signal(signal.SIGINT)
            out, err = p.communicate(timeout=tarn_wait.RUN)
            # The cancel goes to the manager channel, where nothing listens.
            self.assertTrue(p.returncode == 134,
                            "interrupted memory reconfiguration: cancel attempted, daemon gone "
                            "(134): %s" % ("%d %s %s" % (p.returncode, out, err),))

        with self.xmpp("reply_success.xml") as sim:
            tgr = tarn_paths.program("tgr")
            pid, fd = pty.fork()
            if pid == 0:
                os.execve(tgr, [tgr, "migrate", "ldg1", "tgt-host"], os.environ)
            out = b""
            deadline = time.monotonic() + tarn_wait.RUN
            while b"Target Password: " not in out and time.monotonic() < deadline:
                r, _, _ = select.select([fd], [], [], 0.2)
                if r:
                    try:
                        out += os.read(fd, 1024)
                    except OSError:
                        break
            os.kill(pid, signal.SIGINT)
            _, status = os.waitpid(pid, 0)
            os.close(fd)
            self.assertTrue(os.waitstatus_to_exitcode(status) == 1 and b"Target Password: " in out and
                            sim.requests() == [],
                            "interrupt during the password prompt: nothing to cancel, nothing "
                            "sent: %s" % ("%r %r" % (status, out),))


if __name__ == "__main__":
    unittest.main(verbosity=2)
