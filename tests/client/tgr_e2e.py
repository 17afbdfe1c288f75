#!/usr/bin/env python3
"""The real tgr program against the manager-daemon simulator, inside
tests/launcher/ns_run.sh: what it prints, its exit status, and what the
simulator's journal saw. One case per test:

    tgr_e2e.py Client.test_CASE

CASE: commands, replies, xml, signal, signal_xmpp, peer, privilege, installed, catalog.
"""
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

import tarn_case
import tarn_paths
import tarn_sim
import tarn_wait
import tarn_xmpp_sim

DATA = tarn_paths.data("client")
NOBODY = ["setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"]
WITH_DAC = ["--inh-caps", "+dac_read_search", "--ambient-caps", "+dac_read_search"]


SCRIPT = """# answers for the client
command list
text
NAME             STATE      FLAGS   CONS    VCPU  MEMORY   UTIL  UPTIME
primary          active     -n-cv-  UART    8     16G      0.4%  1d 2h
.
command list -p
text
VERSION 1.3
DOMAIN|name=primary|state=active|flags=normal,control,vio-service|cons=UART|ncpu=8|mem=17179869184|util=0.4|uptime=93600
.
command stop-domain *
condition 3
text
Domain is not active
.
command set-var *
text
.
"""

REQUEST_SCRIPT = """xml bind-domain
save {saved}
reply
<TGR_interface version="1.3"><cmd><action>bind-domain</action>
<response><status>success</status></response>
<data><response><status>success</status><resp_msg>Domain ldg1 bound</resp_msg></response></data>
</cmd><response><status>success</status></response></TGR_interface>
.
xml add-domain
save {saved}
reply
<TGR_interface version="1.3"><cmd><action>add-domain</action>
<response><status>failure</status><resp_msg>Domain ldg1 already exists</resp_msg></response>
</cmd><response><status>failure</status></response></TGR_interface>
.
"""

SIGNAL_SCRIPT = """command list -l
delay 3000
text
late listing
.
command cancel-op *
text
Operation cancelled
.
"""


def entries_where(sim, pred):
    """The journal entries for which pred holds."""
    return [x for x in sim.entries() if pred(x)]


def entries_with_args(sim, args):
    return entries_where(sim, lambda x: x.get("args") == args)


def connected(count):
    """Whether the simulator has count connections established: the
    journal has no line for a connection still open."""
    with open("/proc/net/tcp") as f:
        rows = [line.split() for line in f][1:]
    return sum(1 for r in rows if r[1].endswith(":14BF") and r[3] == "01") >= count


def journal_lines(journal):
    return tarn_paths.text(journal).splitlines()


def held(journal):
    """Whether the XMPP service holds back its reply."""
    return "fault hold reply" in journal_lines(journal)


def serve_once(port, text, marker):
    """A fake daemon on the fallback port for one command, written here
    with struct; run as a child so it can run as another user."""
    ls = socket.socket()
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", port))
    ls.listen(1)
    open(marker, "w").close()
    c, _ = ls.accept()

    def recv(n):
        b = b""
        while len(b) < n:
            chunk = c.recv(n - len(b))
            if not chunk:
                return b
            b += chunk
        return b
    if len(recv(16)) != 16:
        return
    c.sendall(struct.pack(">IIH", 1, 2, 0))
    head = recv(8)
    if len(head) != 8:
        return
    _, plen = struct.unpack(">II", head)
    rq = recv(plen)
    reqid = struct.unpack(">I", rq[4:8])[0]
    t = text.encode() + b"\0"
    body = struct.pack(">IIIII", 12 + len(t), reqid, 12 + len(t), 0, len(t)) + t
    c.sendall(struct.pack(">II", 5, len(body)) + body)
    c.close()


def write_mo(path, catalog):
    """A message catalogue file with the given translations."""
    entries = sorted([(b"", b"Content-Type: text/plain; charset=UTF-8\n")] +
                     [(k.encode(), v.encode()) for k, v in catalog.items()])
    n = len(entries)
    orig_at, trans_at = 28, 28 + 8 * n
    data_at = trans_at + 8 * n
    tables, blob = [b"", b""], b""
    for i, pair in enumerate(entries):
        for t, text in enumerate(pair):
            tables[t] += struct.pack("<II", len(text), data_at + len(blob))
            blob += text + b"\0"
    with open(path, "wb") as f:
        f.write(struct.pack("<IIIIIII", 0x950412de, 0, n, orig_at, trans_at, 0, 0) + tables[0] + tables[1] + blob)


class Client(tarn_case.ProgramCase):
    tmp_prefix = "tgr-e2e-"
    # Open to every user: the other users' processes leave files here.
    work_parent = "/var/opt/KVRNtgr"
    # The client gives up starting processes, so LeakSanitizer cannot start
    # its tracer at exit; the unit tests keep the leak checks.
    environ = {"ASAN_OPTIONS": "detect_leaks=0"}

    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o777)
        self.script = os.path.join(self.dir, "script")
        os.environ["TGRD_SIM_CLI_SCRIPT"] = self.script

    def write_script(self, text):
        with open(self.script, "w") as f:
            f.write(text)

    def tgr(self, args, prefix=(), cwd=None):
        r = self.run_program([tarn_paths.program("tgr")] + list(args), prefix=prefix, cwd=cwd)
        return r.returncode, r.stdout, r.stderr

    def expect(self, what, got, rc, out, err):
        self.assertEqual(got, (rc, out, err), what)

    def new_sim(self, faults=()):
        sim = tarn_sim.Sim("demo.xml", workdir=tempfile.mkdtemp(dir=self.dir), faults=faults).start()
        self.addCleanup(sim.stop)
        return sim

    def wait_connected(self, count, what):
        """Waits until the simulator has the long command's connection
        open, then gives the client the moment to send its request."""
        self.wait_for(lambda: connected(count), what)
        time.sleep(0.2)

    def test_commands(self):
        self.write_script(SCRIPT)
        sim = self.new_sim()
        self.expect("list", self.tgr(["list"]), 0,
                    "NAME             STATE      FLAGS   CONS    VCPU  MEMORY   UTIL  UPTIME\n"
                    "primary          active     -n-cv-  UART    8     16G      0.4%  1d 2h\n", "")
        e = entries_with_args(sim, "list")
        self.assertTrue(len(e) == 1 and e[0].get("class") == "1" and e[0].get("version") == "2.0" and
                        e[0].get("type") == "4" and e[0].get("reqid") == "1" and
                        e[0].get("requests") == "1" and e[0].get("broke") == "",
                        "list journal: %r" % e)

        self.expect("unknown command", self.tgr(["frobnicate", "ldg1"]), 1,
                    "tgrd_sim: unknown command 'frobnicate'\n", "")
        self.expect("condition code", self.tgr(["stop-domain", "ldg1"]), 1, "Domain is not active\n", "")

        # Words reach the daemon exactly: blanks, commas, equals signs,
        # empty words and option-looking words after the verb.
        words = ["set-var", "boot-device=disk net", "a,b", "", "-i", "--input=x"]
        self.expect("words", self.tgr(words), 0, "", "")
        # The journal shows an empty word as "".
        e = entries_where(sim, lambda x: x.get("args", "").startswith("set-var"))
        self.assertTrue(len(e) == 1 and e[0].get("args") == 'set-var,boot-device=disk net,a,b,"",-i,--input=x'
                        and e[0].get("broke") == "", "words journal: %r" % e)

        self.expect("no verb", self.tgr([]), 1, "tgrd_sim: unknown command ''\n", "")
        e = entries_where(sim, lambda x: x.get("answer") == "reply=5" and x.get("args") == "")
        self.assertTrue(len(e) == 1 and e[0].get("broke") == "", "no verb journal: %r" % e)
        sim.stop()
        self.expect("simulator stopped", self.tgr(["list"]), 1, "",
                    "Failed to connect to tarn manager: Connection refused\n")

    def test_replies(self):
        self.write_script(SCRIPT)
        cases = [
            ("payload-short", "Invalid response\n"),
            ("huge-length=4294967295", "Invalid response\n"),
            ("reply-type=7", "Invalid response\n"),
            ("nack", "Version mismatch\n"),
            ("error", "Protocol error\n"),
            ("init-type=9", "Unknown response msg type\n"),
            ("short-ack", "Failed to receive TGR_INIT_ACK msg\n"),
            ("close-before-ack",
             "Failed to receive version negotiation response from tarn manager: Connection reset by peer\n"),
        ]
        for fault, err in cases:
            with self.subTest(fault=fault):
                sim = self.new_sim(faults=[fault])
                try:
                    self.expect("fault " + fault, self.tgr(["list"]), 1, "", err)
                finally:
                    sim.stop()

    def test_xml(self):
        saved = os.path.join(self.dir, "request.xml")
        self.write_script(REQUEST_SCRIPT.format(saved=saved))
        indir = os.path.join(self.dir, "in")
        os.mkdir(indir)
        shutil.copy(os.path.join(DATA, "request_bind.xml"), os.path.join(indir, "ldg1.xml"))
        sim = self.new_sim()
        self.expect("bind -q -f -i", self.tgr(["bind", "-q", "-f", "-i", "ldg1.xml"], cwd=indir), 0,
                    "Domain ldg1 bound\n", "")
        e = entries_where(sim, lambda x: x.get("action") == "bind-domain")
        self.assertTrue(len(e) == 1 and e[0].get("class") == "2" and e[0].get("version") == "1.0" and
                        e[0].get("type") == "6" and e[0].get("reqid") == "1" and e[0].get("broke") == "",
                        "bind journal: %r" % e)
        root = ET.parse(saved).getroot()
        cmd = root.find("cmd")
        self.assertTrue(root.tag == "TGR_interface" and root.get("version") == "1.3", "root kept")
        self.assertEqual([c.tag for c in root], ["user", "note", "cmd"], "root children")
        self.assertTrue(cmd is not None and [c.tag for c in cmd] == ["action", "options", "data", "data"],
                        "cmd children")
        self.assertTrue(cmd.findtext("action") == "bind-domain" and cmd.findtext("options") == "-q",
                        "action and options")
        ids = [c.get("{urn:x}id") for c in cmd.iter("Content")]
        self.assertEqual(ids, ["ldg1", "ldg2"], "data in document order")

        os.unlink(saved)
        self.expect("create --input= with a failure",
                    self.tgr(["create", "--input=" + os.path.join(indir, "ldg1.xml")]),
                    1, "Domain ldg1 already exists\n", "")
        self.assertEqual(ET.parse(saved).getroot().find("cmd").findtext("action"), "add-domain",
                         "create is add-domain")
        self.assertIsNone(ET.parse(saved).getroot().find("cmd").find("options"), "no options for add-domain")

        self.expect("-i with list", self.tgr(["list", "-i", "ldg1.xml"], cwd=indir), 1,
                    "-i not applicable with given command list\n", "")
        e = entries_where(sim, lambda x: x.get("class") == "2" and x.get("requests") == "0")
        self.assertTrue(len(e) == 1 and len(sim.entries()) == 3,
                        "nothing sent for list -i: %r" % sim.entries())

        bad = os.path.join(indir, "broken.xml")
        with open(bad, "w") as f:
            f.write("<TGR_interface><data>")
        self.expect("unparsable input", self.tgr(["add-domain", "-i", "broken.xml"], cwd=indir), 1, "",
                    "Invalid XML input document %s\n" % bad)

        # Without a value the words go out as a command.
        self.tgr(["add-domain", "-i"])
        e = entries_with_args(sim, "add-domain,-i")
        self.assertTrue(len(e) == 1 and e[0].get("class") == "1", "add-domain -i is a command: %r" % e)
        sim.stop()
        # XML replies whose lengths do not hold.
        for fault in ("rp-len-large", "payload-short", "huge-length"):
            with self.subTest(fault=fault):
                sim = self.new_sim(faults=[fault])
                try:
                    self.expect("xml fault " + fault, self.tgr(["bind", "-i", "ldg1.xml"], cwd=indir),
                                1, "", "Invalid response\n")
                finally:
                    sim.stop()

    def test_signal(self):
        tgr = tarn_paths.program("tgr")
        probe = tarn_paths.program("tgr_cancel_probe")
        self.write_script(SIGNAL_SCRIPT)
        sim = self.new_sim()
        # A plain command interrupted: nothing to cancel, but it did not
        # complete either.
        for sig in (signal.SIGINT, signal.SIGTERM):
            p = self.start([tgr, "list", "-l"])
            self.wait_connected(1, "long command connected")
            p.send_signal(sig)
            self.expect("plain command, signal %d" % sig, self.finish(p), 1, "", "")
        # A cancel, were one sent, would be a connection the simulator may
        # not have taken yet when the client is gone.
        time.sleep(0.5)
        self.assertFalse(any(x.get("args", "").startswith("cancel-op") for x in sim.entries()),
                         "no cancel for a plain command: %r" % sim.entries())

        # A running memory reconfiguration or migration is cancelled.
        def cancels():
            return entries_where(sim, lambda x: x.get("args", "").startswith("cancel-op"))
        for verb, kind in (("set-memory", "memdr"), ("rm-mem", "memdr"), ("migrate-domain", "migration")):
            before = len(cancels())
            p = self.start([probe, verb, "ldg1", "tgr", "list", "-l"])
            self.wait_connected(1, "operation connected")
            p.send_signal(signal.SIGINT)
            self.expect("cancel %s" % verb, self.finish(p), 1, "Operation cancelled\n", "")
            new = cancels()[before:]
            self.assertTrue(len(new) == 1 and new[0].get("args") == "cancel-op,%s,ldg1" % kind and
                            new[0].get("class") == "1" and new[0].get("version") == "2.0" and
                            new[0].get("broke") == "", "cancel journal for %s: %r" % (verb, new))

        # Init-system records no domain: nothing to cancel.
        p = self.start([probe, "init-system", "-", "tgr", "list", "-l"])
        self.wait_connected(1, "init-system connected")
        p.send_signal(signal.SIGINT)
        self.expect("init-system interrupted", self.finish(p), 1, "", "")

        # The daemon stops listening while the operation runs.
        p = self.start([probe, "add-memory", "ldg1", "tgr", "list", "-l"])
        self.wait_connected(1, "operation connected before refuse")
        sim.fault("refuse")
        p.send_signal(signal.SIGINT)
        self.expect("cancel without daemon", self.finish(p), 134, "",
                    "Failed to connect to tarn manager: Connection refused\n")

    def test_signal_xmpp(self):
        """The real verbs: a memory reconfiguration or a migration waiting for
        the XMPP service's reply is cancelled on the manager channel."""
        tarn_xmpp_sim.daemon_cert()
        self.write_script(SIGNAL_SCRIPT)
        pwfile = os.path.join(self.dir, "password")
        with open(pwfile, "w") as f:
            f.write("s3cret\n")
        os.chmod(pwfile, 0o600)
        reply = tarn_paths.data("xmpp", "reply_set_memory.xml")
        sim = self.new_sim()
        for words, kind in ((["set-memory", "4G", "ldg1"], "memdr"),
                            (["migrate", "-p", pwfile, "ldg1", "tgt-host"], "migration")):
            with tarn_xmpp_sim.XmppSim(reply, faults=["hold-reply"]) as xmpp:
                p = self.start([tarn_paths.program("tgr")] + words)
                self.wait_for(lambda: held(xmpp.journal),
                              "%s: the request reached the XMPP service" % words[0])
                p.send_signal(signal.SIGINT)
                self.expect("%s interrupted" % words[0], self.finish(p), 1, "Operation cancelled\n", "")
            cancels = entries_where(sim, lambda x: x.get("args", "") == "cancel-op,%s,ldg1" % kind)
            self.assertTrue(len(cancels) == 1 and cancels[0].get("class") == "1" and
                            cancels[0].get("version") == "2.0" and cancels[0].get("broke") == "",
                            "cancel journal for %s: %r" % (words[0], cancels))

    def start_fallback(self, prefix, text):
        marker = os.path.join(self.dir, "serving")
        if os.path.exists(marker):
            os.unlink(marker)
        p = self.start([sys.executable, os.path.abspath(__file__), "serve", "65534", text, marker],
                       prefix=prefix, stdout=None, stderr=None)
        self.wait_for(lambda: os.path.exists(marker), "fallback listener started")
        return p

    def test_peer(self):
        self.write_script(SCRIPT)
        # A manager channel not run by root is not the daemon.
        sim_dir = tempfile.mkdtemp(dir=self.dir)
        os.chmod(sim_dir, 0o777)
        journal = os.path.join(sim_dir, "journal")
        ready = os.path.join(sim_dir, "ready")
        p = self.start([tarn_paths.program("tgrd_sim"), "--journal", journal, "--ready", ready],
                       prefix=NOBODY, stdout=None, stderr=None)
        self.wait_for(lambda: os.path.exists(ready), "simulator of a user ready", tarn_wait.STARTUP)
        self.expect("daemon port owned by a user", self.tgr(["list"]), 1, "",
                    "Failed to connect to tarn manager: Permission denied\n")
        # The client connected to find its peer out: once that connection
        # is journalled, nothing more of it comes.
        lines = self.wait_for(lambda: journal_lines(journal), "the connection journalled")
        self.assertTrue(all("args=list" not in line for line in lines),
                        "no command to a user's port: %r" % lines)
        p.terminate()
        p.wait()

        # No daemon: a user falls back to the port numbered by its user id,
        # served by that same user only.
        p = self.start_fallback(NOBODY, "fallback answer\n")
        self.expect("fallback port of the user", self.tgr(["list"], prefix=NOBODY), 0,
                    "fallback answer\n", "")
        p.wait(timeout=tarn_wait.RUN)
        p = self.start_fallback([], "never shown\n")
        self.expect("fallback port of root", self.tgr(["list"], prefix=NOBODY), 1, "",
                    "Failed to connect to tarn manager: Permission denied\n")
        p.kill()
        p.wait()
        # Root has no fallback port.
        self.expect("root without daemon", self.tgr(["list"]), 1, "",
                    "Failed to connect to tarn manager: Connection refused\n")

    def test_privilege(self):
        probe = tarn_paths.program("tgr_priv_probe")
        self.write_script(SCRIPT)
        os.chmod("/var/opt/KVRNtgr", 0o700)
        secret = "/var/opt/KVRNtgr/secret"
        with open(secret, "w") as f:
            f.write("x\n")
        os.chmod(secret, 0o600)

        r = self.run_program([probe, secret], prefix=NOBODY)
        self.expect("probe without the capability", (r.returncode, r.stdout, r.stderr), 1,
                    "read before: Permission denied\nCannot enable FILE_DAC_READ privilege\n", "")
        r = self.run_program([probe, secret], prefix=NOBODY + WITH_DAC)
        self.expect("probe with the capability", (r.returncode, r.stdout, r.stderr), 0,
                    "read before: Permission denied\nread raised: ok\nread lowered: Permission denied\n"
                    "fork: Operation not permitted\nexec: Operation not permitted\n", "")
        r = self.run_program([probe, secret])
        self.assertTrue(r.returncode == 0 and
                        r.stdout.endswith("fork: Operation not permitted\nexec: Operation not permitted\n"),
                        "root probe: %r" % ((r.returncode, r.stdout, r.stderr),))

        # The reduced client still reaches the daemon, for any user.
        os.chmod("/var/opt/KVRNtgr", 0o755)
        self.new_sim()
        for prefix in ((), NOBODY, NOBODY + WITH_DAC):
            with self.subTest(prefix=prefix):
                got = self.tgr(["list"], prefix=prefix)
                self.assertTrue(got[0] == 0 and got[1].startswith("NAME") and got[2] == "",
                                "list as %r: %r" % (prefix, got))

    def test_installed(self):
        # Where the version scalars find the client.
        os.makedirs("/opt/KVRNtgr/bin", exist_ok=True)
        shutil.copy(tarn_paths.program("tgr"), "/opt/KVRNtgr/bin/tgr")
        self.write_script(SCRIPT)
        self.new_sim()
        r = self.run_program(["/opt/KVRNtgr/bin/tgr", "list", "-p"])
        self.assertTrue((r.returncode, r.stderr) == (0, "") and
                        r.stdout.startswith("VERSION 1.3\nDOMAIN|name=primary|"),
                        "installed list -p: %r" % ((r.returncode, r.stdout, r.stderr),))

    def test_catalog(self):
        # Messages come from the text domain "SYS_TEST" of the user's language;
        # the -i message is not looked up.
        d = "/usr/share/locale/xx/LC_MESSAGES"
        os.makedirs(d)
        write_mo(os.path.join(d, "SYS_TEST.mo"), {
            "Failed to connect to tarn manager": "Keine Verbindung zum tarn manager",
            "Invalid response\n": "Antwort ungueltig\n",
            "-i not applicable with given command %s\n": "-i passt nicht zu %s\n",
        })
        os.environ.update({"LC_ALL": "C.UTF-8", "LANGUAGE": "xx"})
        self.expect("translated connect failure", self.tgr(["list"]), 1, "",
                    "Keine Verbindung zum tarn manager: Connection refused\n")
        self.new_sim(faults=["payload-short"])
        self.expect("translated reply failure", self.tgr(["list"]), 1, "", "Antwort ungueltig\n")
        shutil.copy(os.path.join(DATA, "request_bind.xml"), os.path.join(self.dir, "r.xml"))
        self.expect("-i message untranslated", self.tgr(["list", "-i", "r.xml"], cwd=self.dir), 1,
                    "-i not applicable with given command list\n", "")


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "serve":
        serve_once(int(sys.argv[2]), sys.argv[3], sys.argv[4])
        sys.exit(0)
    unittest.main(verbosity=2)
