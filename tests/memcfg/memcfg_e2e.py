#!/usr/bin/env python3
"""End-to-end tests of the memory, migration and init-system verbs: the real
tgr program against the XMPP service simulator, with real TLS. Runs inside
tests/launcher/ns_run.sh, so 127.0.0.1:6482 and /var/opt/KVRNtgr are
private to the test.

    memcfg_e2e.py CASE TGR XMPP_SIM
"""
import base64
import os
import pty
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

CASE, TGR, XMPP_SIM = sys.argv[1:4]
SRC = os.environ["TARN_SOURCE_DIR"]
sys.path.insert(0, os.path.join(SRC, "tests", "xmpp"))
from tarn_xmpp_sim import daemon_cert, decode  # noqa: E402
DATA = os.path.join(SRC, "tests", "data", "memcfg")
VAR = "/var/opt/KVRNtgr"
WORK = tempfile.mkdtemp(prefix="tarn-memcfg-")
SAVED = os.path.join(DATA, "saved_config.xml")

GPROP = "{./schemas/GenericProperty}"
RASD = "{./schemas/CIM_ResourceAllocationSettingData}"
OVF_ID = "{./schemas/envelope}id"

NOBODY = ["setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"]
WITH_DAC = ["--inh-caps", "+dac_read_search", "--ambient-caps", "+dac_read_search"]

# The client gives up starting processes, so the leak checker cannot start
# its tracer at exit; the unit tests keep the leak checks.
ENV = dict(os.environ)
ENV["ASAN_OPTIONS"] = "detect_leaks=0"

sys.path.insert(0, os.path.join(os.environ["TARN_SOURCE_DIR"], "tests", "e2e_lib"))
from tarn_checks import check, run_case  # noqa: E402


class Sim:
    """The XMPP service answering every request with one reply file, or
    with a file of its own for the actions named in reply_for."""

    def __init__(self, reply, faults=(), reply_for=None):
        n = len(os.listdir(WORK))
        self.journal = os.path.join(WORK, "journal.%d" % n)
        ready = os.path.join(WORK, "ready.%d" % n)
        self.proc = subprocess.Popen(
            [XMPP_SIM, "--cert", os.path.join(VAR, "server.crt"),
             "--key", os.path.join(VAR, "server.key"), "--reply", os.path.join(DATA, reply),
             "--journal", self.journal, "--ready", ready] +
            [a for f in faults for a in ("--fault", f)] +
            [a for action, f in (reply_for or {}).items()
             for a in ("--reply-for", "%s=%s" % (action, os.path.join(DATA, f)))],
            stdin=subprocess.DEVNULL)
        deadline = time.time() + 10
        while not os.path.exists(ready):
            if self.proc.poll() is not None or time.time() > deadline:
                raise RuntimeError("tgrd_xmpp_sim did not start")
            time.sleep(0.02)

    def lines(self):
        """(tag, text) per journal line, once every accepted connection closed."""
        deadline = time.time() + 5
        while True:
            try:
                raw = open(self.journal).read().splitlines()
            except FileNotFoundError:
                raw = []
            tags = [l.partition(" ")[0] for l in raw]
            if tags.count("accept") == tags.count("closed") or time.time() > deadline:
                break
            time.sleep(0.02)
        return [(l.partition(" ")[0], decode(l.partition(" ")[2])) for l in raw]

    def lines_now(self):
        try:
            raw = open(self.journal).read().splitlines()
        except FileNotFoundError:
            raw = []
        return [(l.partition(" ")[0], decode(l.partition(" ")[2])) for l in raw]

    def request_texts(self):
        """The request documents as sent, in connection order."""
        return [t for tag, t in self.lines() if tag == "request"]

    def requests(self):
        """The decoded request documents, in connection order."""
        return [ET.fromstring(t) for t in self.request_texts()]

    def accepted(self):
        return sum(1 for tag, _ in self.lines() if tag == "accept")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def tgr(args, prefix=(), timeout=60):
    return subprocess.run(list(prefix) + [TGR] + args, capture_output=True, text=True, env=ENV,
                          timeout=timeout)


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


# ---- memory ----

def case_memory():
    daemon_cert()
    with Sim("reply_success.xml") as sim:
        runs = [
            (["set-memory", "--auto-adj", "4G", "ldg1"], "set-memory", "4G", True),
            (["add-mem", "512M", "ldg2"], "add-memory", "512M", False),
            (["rm-memory", "mblock=0x80000000:256M,0x90000000:256M", "ldg1"], "remove-memory",
             "mblock=0x80000000:256M,0x90000000:256M", False),
        ]
        for words, _, _, _ in runs:
            r = tgr(words)
            check("%s: reply message, status 0" % words[0],
                  r.returncode == 0 and r.stdout == "Request accepted by the test daemon\n",
                  r.stdout + r.stderr)
        reqs = sim.requests()
        check("memory: one request per run", len(reqs) == len(runs), reqs)
        for (words, action, size, auto), req in zip(runs, reqs):
            content = req.find("cmd/data/Envelope/Content")
            item = content.find("Section/Item") if content is not None else None
            vals = item_values(item) if item is not None else {}
            check("%s: action, domain, size and options" % words[0],
                  req.get("version") == "1.3" and req.findtext("cmd/action") == action and
                  req.find("cmd/data").get("version") == "3.0" and
                  req.find("cmd/data/Envelope/References") is not None and
                  content.get(OVF_ID) == words[-1] and
                  vals.get("OtherResourceType") == "memory" and
                  vals.get("AllocationUnits") == size and
                  (vals.get("auto-adj") == "--auto-adj") == auto, ET.tostring(req))
        # One request byte for byte: the element order inside the Item
        # (the size, then auto-adj) and the section and Content types.
        want = (ROOT + '<cmd><action>set-memory</action><data version="3.0"><Envelope><References/>'
                '<Content xsi:type="ovf:VirtualSystem_Type" ovf:id="ldg1">'
                '<Section xsi:type="ovf:VirtualHardwareSection_Type"><Item>'
                '<rasd:OtherResourceType>memory</rasd:OtherResourceType>'
                '<rasd:AllocationUnits>4G</rasd:AllocationUnits><auto-adj>--auto-adj</auto-adj>'
                '</Item></Section></Content></Envelope></data></cmd></TGR_interface>')
        texts = sim.request_texts()
        check("set-memory --auto-adj: the request as sent",
              bool(texts) and texts[0].rstrip() == want, texts[:1])

    # Refused before any connection is made.
    with Sim("reply_success.xml") as sim:
        usage = ("\nUsage:\n\ttgr add-mem  [--auto-adj] <number>[GMK] |\n\t\t     "
                 "mblock=<PA[GMK]:size[GMK]>\n\t\t     [,<PA[GMK]:size[GMK]>[,...]] <tarn>\n")
        for words, err in (
                (["add-mem", "mblock=0x80000000:256M", "--auto-adj", "ldg1"],
                 "Cannot use both 'mblock=' and '--auto-adj' options\n"),
                (["add-mem", "--auto-adj", "mblock=0x80000000:256M", "ldg1"],
                 "Cannot use both 'mblock=' and '--auto-adj' options\n"),
                (["add-mem", "1G", "ldg1", "ldg2", "ldg3"], ""),
                (["add-mem", "ldg1"], "")):
            r = tgr(words)
            check("refused locally: %s" % " ".join(words),
                  r.returncode == 1 and r.stdout == usage and r.stderr == err, r.stdout + r.stderr)
        check("refused locally: no connection", sim.accepted() == 0, sim.lines())

    # An unprivileged user: the TLS preparation raises the file-read
    # privilege, which only the capability grants.
    with Sim("reply_success.xml") as sim:
        r = tgr(["set-memory", "4G", "ldg1"], prefix=NOBODY)
        check("unprivileged without the capability: the privilege text, status 1",
              r.returncode == 1 and r.stdout == "Cannot enable FILE_DAC_READ privilege\n",
              r.stdout + r.stderr)
        check("unprivileged without the capability: nothing sent", sim.requests() == [],
              sim.lines())
        r = tgr(["set-memory", "4G", "ldg1"], prefix=NOBODY + WITH_DAC)
        check("unprivileged with the capability: sent and answered",
              r.returncode == 0 and r.stdout == "Request accepted by the test daemon\n",
              r.stdout + r.stderr)
        check("unprivileged with the capability: one request", len(sim.requests()) == 1,
              sim.lines())

    # A daemon that refuses: its text and status 1; no daemon at all.
    with Sim("reply_refused.xml"):
        r = tgr(["set-memory", "4G", "ldg1"])
        check("refused by the daemon: its text, status 1",
              r.returncode == 1 and r.stdout == "Request refused by the test daemon\n",
              r.stdout + r.stderr)
    r = tgr(["set-memory", "4G", "ldg1"])
    check("no XMPP service: connection message, status 1",
          r.returncode == 1 and r.stderr.endswith("XMPP connection failed\n") and
          "Failed to connect to tarn manager" in r.stderr, r.stdout + r.stderr)


# ---- migration ----

def migrate_fields(req):
    contents = req.findall("cmd/data/Envelope/Content")
    item = contents[1].find("Section/Item") if len(contents) == 2 else None
    return ([c.get(OVF_ID) for c in contents], item_values(item) if item is not None else {})


def case_migrate():
    daemon_cert()
    pwfile = write_secret("pw", "s3cret pass\nsecond line\n")
    with Sim("reply_success.xml") as sim:
        r = tgr(["migrate", "-n", "-p", pwfile, "ldg1", "admin@tgt-host:ldg9"])
        check("migrate: reply printed, status 0",
              r.returncode == 0 and r.stdout == "Request accepted by the test daemon\n",
              r.stdout + r.stderr)
        r = tgr(["migrate-domain", "--force", "--password-file", pwfile, "ldg2", "tgt-host"])
        check("migrate with a host alone: status 0", r.returncode == 0, r.stdout + r.stderr)
        reqs = sim.requests()
        check("migrate: two requests", len(reqs) == 2, reqs)
        if len(reqs) == 2:
            ids, vals = migrate_fields(reqs[0])
            check("migrate: action and the two Contents",
                  reqs[0].findtext("cmd/action") == "migrate-domain" and ids == ["ldg1", "ldg9"],
                  ET.tostring(reqs[0]))
            check("migrate: target, user and password (first line) in base64, dry run",
                  vals == {"OtherResourceType": "tarn_info", "target": "tgt-host",
                           "username": base64.b64encode(b"admin").decode(),
                           "password": base64.b64encode(b"s3cret pass").decode(),
                           "dry_run": ""}, vals)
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
            check("migrate: the request as sent", texts[0].rstrip() == want, texts[:1])
            ids, vals = migrate_fields(reqs[1])
            check("migrate with a host alone: source named twice, user of the real uid, force",
                  ids == ["ldg2", "ldg2"] and vals.get("username") == base64.b64encode(b"root").decode()
                  and "force" in vals and "dry_run" not in vals, vals)

    # Refused without a connection: this host, bad targets, bad options.
    with Sim("reply_success.xml") as sim:
        host = socket.gethostname()
        r = tgr(["migrate", "-p", pwfile, "ldg1", "admin@%s:ldg9" % host])
        check("target equal to this host: refused",
              r.returncode == 1 and r.stdout == "Source and target hosts (%s) are identical\n" % host,
              r.stdout + r.stderr)
        usage = ("\nUsage:\n\ttgr migrate [-f] [-n] [-p <password_file>] <source_tarn>\n"
                 "\t\t[<user>@]<target_host>[:<target_tarn>]\n\n")
        for words in (["ldg1", "@h"], ["ldg1", "u@"], ["ldg1", "h:"], ["ldg1"], ["-x", "ldg1", "h"],
                      ["ldg1", "h", "extra"]):
            r = tgr(["migrate"] + words)
            check("usage: migrate %s" % " ".join(words), r.returncode == 1 and r.stdout == usage,
                  r.stdout + r.stderr)
        check("refused targets: no connection", sim.accepted() == 0, sim.lines())

    # The password file is read with the caller's rights: a user holding the
    # file-read override cannot send a file they may not read.
    with Sim("reply_success.xml") as sim:
        r = tgr(["migrate", "-p", pwfile, "ldg1", "tgt-host"], prefix=NOBODY + WITH_DAC)
        check("unreadable password file: refused for an unprivileged user",
              r.returncode == 1 and
              "Unable to open specified password file: Permission denied\n" in r.stderr,
              r.stdout + r.stderr)
        own = write_secret("own-pw", "mine\n", owner=65534)
        r = tgr(["migrate", "-p", own, "ldg1", "u@tgt-host"], prefix=NOBODY + WITH_DAC)
        check("own password file of an unprivileged user: sent",
              r.returncode == 0 and "warning: specified password file is not owned by root\n" in r.stderr,
              r.stdout + r.stderr)
        reqs = sim.requests()
        check("unreadable password file: its request never sent, the user's own one is",
              len(reqs) == 1 and migrate_fields(reqs[0])[1].get("password") ==
              base64.b64encode(b"mine").decode(), [ET.tostring(q) for q in reqs])

    # Password file faults.
    with Sim("reply_success.xml") as sim:
        long_pw = write_secret("long", "a" * 300)
        r = tgr(["migrate", "-p", long_pw, "ldg1", "tgt-host"])
        check("300-byte password file without newline: refused",
              r.returncode == 1 and r.stderr == "Password cannot be longer than 256 characters\n",
              r.stdout + r.stderr)
        open_pw = write_secret("open", "pw\n", mode=0o644)
        r = tgr(["migrate", "-p", open_pw, "ldg1", "tgt-host"])
        check("password file readable by others: warned, sent",
              r.returncode == 0 and r.stderr ==
              "warning: users other than the owner can access specified password file\n",
              r.stdout + r.stderr)
        r = tgr(["migrate", "-p", VAR, "ldg1", "tgt-host"])
        check("password file that is a directory: refused",
              r.returncode == 1 and r.stderr == "Specified password file is not a plain text file\n",
              r.stdout + r.stderr)
        check("password faults: only the good one sent", len(sim.requests()) == 1, sim.lines())

    # The prompt on a terminal.
    with Sim("reply_success.xml") as sim:
        out, status = run_on_pty([TGR, "migrate", "ldg1", "tgt-host:ldg7"], b"t3rminal\n")
        check("password prompt on the terminal", status == 0 and b"Target Password: " in out and
              b"t3rminal" not in out, out)
        reqs = sim.requests()
        check("password prompt: the typed password sent",
              len(reqs) == 1 and migrate_fields(reqs[0])[1].get("password") ==
              base64.b64encode(b"t3rminal").decode() and migrate_fields(reqs[0])[0] == ["ldg1", "ldg7"],
              [ET.tostring(q) for q in reqs])


def run_on_pty(argv, answer, timeout=30):
    """Runs argv on a new terminal, types answer after the prompt; (output, status)."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(argv[0], argv, ENV)
    out = b""
    sent = False
    deadline = time.time() + timeout
    while time.time() < deadline:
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


# ---- init-system ----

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


def case_init():
    daemon_cert()
    for flags, want in (([], FULL_RUN), (["-r"], FULL_RUN + [REBOOT]),
                        (["--force", "--reboot"], FULL_RUN[1:] + [REBOOT])):
        with Sim("reply_success.xml", reply_for=FACTORY) as sim:
            r = tgr(["init-system"] + flags + ["-i", SAVED])
            check("init-system %s: status 0, nothing printed" % " ".join(flags),
                  r.returncode == 0 and r.stdout == "" and r.stderr == "", r.stdout + r.stderr)
            got = run_commands(sim)
            check("init-system %s: the requests in order, one connection each" % " ".join(flags),
                  got == [c for _, c in want] and sim.accepted() == len(want),
                  "\n".join(map(str, got)))
            if not flags:
                removal = sim.requests()[4]
                names = [s.findtext("Item/" + GPROP + "GenericProperty")
                         for s in removal.findall("cmd/data/Envelope/Content/Section")]
                check("init-system: the guests' devices removed from the control domain",
                      names == ["pci@400/pci@1", "niu_1"], names)

    with Sim("reply_bindings.xml") as sim:
        r = tgr(["init-system", "-s", "-i", SAVED])
        got = run_commands(sim)
        check("init-system -s: services, empty guests, no removal, primary volumes only",
              r.returncode == 0 and got == [
                  FULL_RUN[0][1], FULL_RUN[1][1], [], ["list-bindings primary"],
                  ["init-system-start-reconf primary", "set-domain primary",
                   "add-vdiskserverdevice -", "add-vdiskserverdevice -"]],
              r.stdout + r.stderr + "\n".join(map(str, got)))

    # An already configured guest stops the run after the check.
    with Sim("reply_guest_configured.xml") as sim:
        r = tgr(["init-system", "-i", SAVED])
        check("configured guest: the check's text, status 1",
              r.returncode == 1 and r.stderr == "Guest domain ldg1 already configured\n"
              "System is not in a factory-default config\n", r.stdout + r.stderr)
        check("configured guest: nothing sent after the check",
              run_commands(sim) == [["list-constraints -"]], run_commands(sim))

    # Failures reported by the daemon: the run stops, or with -f goes on
    # to the end and still fails.
    with Sim("reply_failure.xml") as sim:
        r = tgr(["init-system", "-i", SAVED])
        check("services refused: stop after the services, status 1",
              r.returncode == 1 and r.stdout == "Request refused by the test daemon\n" and
              r.stderr == "Failure in svc config XML response\n" and
              run_commands(sim) == [FULL_RUN[0][1], FULL_RUN[1][1]], r.stdout + r.stderr)
    with Sim("reply_failure.xml") as sim:
        r = tgr(["init-system", "--force", "-r", "-i", SAVED])
        msgs = ["Failure in svc config XML response\n", "Failure in guest config XML response\n",
                "Failure in remove IO devices\n", "Failure in primary config XML response\n",
                "Failure in reboot XML response\n"]
        check("forced run with failures: every step sent, status 1",
              r.returncode == 1 and r.stderr == "".join(msgs) and
              run_commands(sim) == [c for _, c in FULL_RUN[1:] + [REBOOT]],
              r.stdout + r.stderr + str(run_commands(sim)))
    with Sim("reply_failure.xml") as sim:
        r = tgr(["init-system", "-f", "-i", SAVED])
        check("forced run with failures, no reboot: status 1", r.returncode == 1,
              r.stdout + r.stderr)

    # Only the guests' request fails (its first command is set-mau) and the
    # reboot succeeds: without -f the run stops there; with -f every later
    # step is still sent and the status is 1 all the same.
    guests_fail = dict(FACTORY, **{"set-mau": "reply_data_failure.xml"})
    with Sim("reply_success.xml", reply_for=guests_fail) as sim:
        r = tgr(["init-system", "-r", "-i", SAVED])
        got = run_commands(sim)
        check("guests refused: stop after the guests, status 1",
              r.returncode == 1 and r.stdout == "Request refused by the test daemon\n" and
              r.stderr == "Failure in guest config XML response\n" and
              got == [c for _, c in FULL_RUN[:3]], r.stdout + r.stderr + str(got))
    with Sim("reply_success.xml", reply_for=guests_fail) as sim:
        r = tgr(["init-system", "-f", "-r", "-i", SAVED])
        got = run_commands(sim)
        check("forced run, guests refused, reboot done: every step sent, status 1",
              r.returncode == 1 and r.stderr == "Failure in guest config XML response\n" and
              got == [c for _, c in FULL_RUN[1:] + [REBOOT]], r.stdout + r.stderr + str(got))


def case_init_faults():
    daemon_cert()
    bad = os.path.join(WORK, "bad.xml")
    with open(bad, "w") as f:
        f.write("<TGR_interface><data>")
    no_data = os.path.join(WORK, "no_data.xml")
    with open(no_data, "w") as f:
        f.write("<TGR_interface version='1.3'><cmd/></TGR_interface>")
    no_domain = os.path.join(WORK, "no_domain.xml")
    with open(no_domain, "w") as f:
        f.write("<TGR_interface><data><Envelope><Content/></Envelope></data></TGR_interface>")
    with Sim("reply_bindings.xml") as sim:
        for path, err in ((bad, "Invalid XML input document %s\n" % bad),
                          (no_data, "Invalid XML input document %s\n" % no_data),
                          (os.path.join(WORK, "missing.xml"),
                           "Invalid XML input document %s\n" % os.path.join(WORK, "missing.xml")),
                          (no_domain, "Cannot create XML output document\n")):
            r = tgr(["init-system", "-f", "-i", path])
            check("saved file %s: its text, status 1" % os.path.basename(path),
                  r.returncode == 1 and r.stderr == err, r.stdout + r.stderr)
        check("bad saved files: nothing sent", sim.accepted() == 0, sim.lines())

    # Replies without the expected data.
    with Sim("reply_no_data.xml") as sim:
        r = tgr(["init-system", "-i", SAVED])
        check("list-constraints reply without data: its text, status 1",
              r.returncode == 1 and r.stderr == "Invalid XML response document\n"
              "System is not in a factory-default config\n", r.stdout + r.stderr)
        r = tgr(["init-system", "-f", "-i", SAVED])
        check("list-bindings reply without data: its text, status 1",
              r.returncode == 1 and r.stderr == "Invalid XML response document\n"
              "Cannot create the remove-io XML\n", r.stdout + r.stderr)
        got = run_commands(sim)
        check("reply without data: the run stops at the unreadable reply",
              got == [FULL_RUN[0][1], FULL_RUN[1][1], FULL_RUN[2][1], FULL_RUN[3][1]], got)

    usage = ("\nUsage:\n\ttgr init-system  [-r | --reboot] [-s | --services-only] [-f | --force]"
             "\n\t\t-i <file>\n\n")
    for words in (["init-system"], ["init-system", "-x", "-i", SAVED], ["init-system", "-i"]):
        r = tgr(words)
        check("usage: %s" % " ".join(words), r.returncode == 1 and r.stdout == usage,
              r.stdout + r.stderr)

    r = tgr(["init-system", "-i", SAVED])
    check("no XMPP service: the step's connection text, status 1",
          r.returncode == 1 and r.stderr.endswith(
              "XMPP connection failed: Cannot check a factory-default configuration\n"),
          r.stdout + r.stderr)


def case_signal():
    """Interrupts: a memory reconfiguration is cancelled at once; a migration
    only after its request was built, so not during the password prompt."""
    daemon_cert()
    with Sim("reply_success.xml", faults=["hold-reply"]) as sim:
        p = subprocess.Popen([TGR, "set-memory", "4G", "ldg1"], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=ENV)
        deadline = time.time() + 10
        while not any(t == "fault" for t, _ in sim.lines_now()) and time.time() < deadline:
            time.sleep(0.05)
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=30)
        # The cancel goes to the manager channel, where nothing listens.
        check("interrupted memory reconfiguration: cancel attempted, daemon gone (134)",
              p.returncode == 134, "%d %s %s" % (p.returncode, out, err))

    with Sim("reply_success.xml") as sim:
        pid, fd = pty.fork()
        if pid == 0:
            os.execve(TGR, [TGR, "migrate", "ldg1", "tgt-host"], ENV)
        out = b""
        deadline = time.time() + 20
        while b"Target Password: " not in out and time.time() < deadline:
            r, _, _ = select.select([fd], [], [], 0.2)
            if r:
                try:
                    out += os.read(fd, 1024)
                except OSError:
                    break
        os.kill(pid, signal.SIGINT)
        _, status = os.waitpid(pid, 0)
        os.close(fd)
        check("interrupt during the password prompt: nothing to cancel, nothing sent",
              os.waitstatus_to_exitcode(status) == 1 and b"Target Password: " in out and
              sim.requests() == [], "%r %r" % (status, out))


def main():
    return run_case("memcfg_e2e.py",
                    {"memory": case_memory, "migrate": case_migrate, "init": case_init,
                     "init_faults": case_init_faults, "signal": case_signal}, CASE)


if __name__ == "__main__":
    sys.exit(main())
