#!/usr/bin/env python3
"""The real tgr program against the manager-daemon simulator, inside
tests/launcher/ns_run.sh: what it prints, its exit status, and what the
simulator's journal saw.

    tgr_e2e.py CASE

CASE: commands, replies, xml, signal, signal_xmpp, peer, privilege, installed, catalog. The
programs are found under $TARN_BINARY_DIR.
"""
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.environ["TARN_SOURCE_DIR"], "tests", "e2e_lib"))
import tarn_sim  # noqa: E402

BIN = os.environ["TARN_BINARY_DIR"]
TGR = os.path.join(BIN, "src", "tgr", "tgr")
CANCEL_PROBE = os.path.join(BIN, "tests", "client", "tgr_cancel_probe")
PRIV_PROBE = os.path.join(BIN, "tests", "client", "tgr_priv_probe")
DATA = os.path.join(os.environ["TARN_SOURCE_DIR"], "tests", "data", "client")
NOBODY = ["setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"]
WITH_DAC = ["--inh-caps", "+dac_read_search", "--ambient-caps", "+dac_read_search"]

# The client gives up starting processes, so LeakSanitizer cannot start
# its tracer at exit; the unit tests keep the leak checks.
os.environ["ASAN_OPTIONS"] = "detect_leaks=0"

failures = []
work = None
script = None


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL: " + what)


def write_script(text):
    with open(script, "w") as f:
        f.write(text)


def run(args, prefix=(), cwd=None, timeout=30):
    r = subprocess.run(list(prefix) + [TGR] + list(args), capture_output=True, text=True,
                       cwd=cwd, timeout=timeout)
    return r.returncode, r.stdout, r.stderr


def expect(what, got, rc, out, err):
    check(got == (rc, out, err), "%s: got %r, wanted %r" % (what, got, (rc, out, err)))


def entries_where(sim, pred, wait_for=1):
    """The journal entries for which pred holds, waiting up to 3 s for at
    least `wait_for` of them: a connection is journalled when it ends,
    which may be after the client exited."""
    for _ in range(300):
        e = [x for x in sim.entries() if pred(x)]
        if len(e) >= wait_for:
            return e
        time.sleep(0.01)
    return [x for x in sim.entries() if pred(x)]


def entries_with_args(sim, args):
    return entries_where(sim, lambda x: x.get("args") == args)


def new_sim(faults=()):
    return tarn_sim.Sim("demo.xml", workdir=tempfile.mkdtemp(dir=work), faults=faults).start()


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


def case_commands():
    write_script(SCRIPT)
    sim = new_sim()
    try:
        expect("list", run(["list"]), 0,
               "NAME             STATE      FLAGS   CONS    VCPU  MEMORY   UTIL  UPTIME\n"
               "primary          active     -n-cv-  UART    8     16G      0.4%  1d 2h\n", "")
        e = entries_with_args(sim, "list")
        check(len(e) == 1 and e[0].get("class") == "1" and e[0].get("version") == "2.0" and
              e[0].get("type") == "4" and e[0].get("reqid") == "1" and e[0].get("requests") == "1" and
              e[0].get("broke") == "", "list journal: %r" % e)

        expect("unknown command", run(["frobnicate", "ldg1"]), 1,
               "tgrd_sim: unknown command 'frobnicate'\n", "")
        expect("condition code", run(["stop-domain", "ldg1"]), 1, "Domain is not active\n", "")

        # Words reach the daemon exactly: blanks, commas, equals signs,
        # empty words and option-looking words after the verb.
        words = ["set-var", "boot-device=disk net", "a,b", "", "-i", "--input=x"]
        expect("words", run(words), 0, "", "")
        # The journal shows an empty word as "".
        e = entries_where(sim, lambda x: x.get("args", "").startswith("set-var"))
        check(len(e) == 1 and e[0].get("args") == 'set-var,boot-device=disk net,a,b,"",-i,--input=x' and
              e[0].get("broke") == "", "words journal: %r" % e)

        expect("no verb", run([]), 1, "tgrd_sim: unknown command ''\n", "")
        e = entries_where(sim, lambda x: x.get("answer") == "reply=5" and x.get("args") == "", wait_for=1)
        check(len(e) == 1 and e[0].get("broke") == "", "no verb journal: %r" % e)
    finally:
        sim.stop()
    expect("simulator stopped", run(["list"]), 1, "",
           "Failed to connect to tarn manager: Connection refused\n")


def case_replies():
    write_script(SCRIPT)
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
        sim = new_sim(faults=[fault])
        try:
            expect("fault " + fault, run(["list"]), 1, "", err)
        finally:
            sim.stop()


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


def case_xml():
    import xml.etree.ElementTree as ET
    saved = os.path.join(work, "request.xml")
    write_script(REQUEST_SCRIPT.format(saved=saved))
    indir = os.path.join(work, "in")
    os.mkdir(indir)
    shutil.copy(os.path.join(DATA, "request_bind.xml"), os.path.join(indir, "ldg1.xml"))
    sim = new_sim()
    try:
        expect("bind -q -f -i", run(["bind", "-q", "-f", "-i", "ldg1.xml"], cwd=indir), 0,
               "Domain ldg1 bound\n", "")
        e = entries_where(sim, lambda x: x.get("action") == "bind-domain")
        check(len(e) == 1 and e[0].get("class") == "2" and e[0].get("version") == "1.0" and
              e[0].get("type") == "6" and e[0].get("reqid") == "1" and e[0].get("broke") == "",
              "bind journal: %r" % e)
        root = ET.parse(saved).getroot()
        cmd = root.find("cmd")
        check(root.tag == "TGR_interface" and root.get("version") == "1.3", "root kept")
        check([c.tag for c in root] == ["user", "note", "cmd"], "root children %r" % [c.tag for c in root])
        check(cmd is not None and [c.tag for c in cmd] == ["action", "options", "data", "data"],
              "cmd children")
        check(cmd.findtext("action") == "bind-domain" and cmd.findtext("options") == "-q", "action and options")
        ids = [c.get("{urn:x}id") for c in cmd.iter("Content")]
        check(ids == ["ldg1", "ldg2"], "data in document order: %r" % ids)

        os.unlink(saved)
        expect("create --input= with a failure", run(["create", "--input=" + os.path.join(indir, "ldg1.xml")]),
               1, "Domain ldg1 already exists\n", "")
        check(ET.parse(saved).getroot().find("cmd").findtext("action") == "add-domain", "create is add-domain")
        check(ET.parse(saved).getroot().find("cmd").find("options") is None, "no options for add-domain")

        expect("-i with list", run(["list", "-i", "ldg1.xml"], cwd=indir), 1,
               "-i not applicable with given command list\n", "")
        e = entries_where(sim, lambda x: x.get("class") == "2" and x.get("requests") == "0")
        check(len(e) == 1 and len(sim.entries()) == 3, "nothing sent for list -i: %r" % sim.entries())

        bad = os.path.join(indir, "broken.xml")
        with open(bad, "w") as f:
            f.write("<TGR_interface><data>")
        expect("unparsable input", run(["add-domain", "-i", "broken.xml"], cwd=indir), 1, "",
               "Invalid XML input document %s\n" % bad)

        # Without a value the words go out as a command.
        run(["add-domain", "-i"])
        e = entries_with_args(sim, "add-domain,-i")
        check(len(e) == 1 and e[0].get("class") == "1", "add-domain -i is a command: %r" % e)
    finally:
        sim.stop()
    # XML replies whose lengths do not hold.
    for fault in ("rp-len-large", "payload-short", "huge-length"):
        sim = new_sim(faults=[fault])
        try:
            expect("xml fault " + fault, run(["bind", "-i", "ldg1.xml"], cwd=indir), 1, "", "Invalid response\n")
        finally:
            sim.stop()


def start(args, prefix=()):
    return subprocess.Popen(list(prefix) + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def wait_connected(sim, count):
    """Waits until the simulator has the long command's connection open:
    the journal has no line for it yet, so look at the socket table."""
    for _ in range(300):
        with open("/proc/net/tcp") as f:
            rows = [line.split() for line in f][1:]
            if sum(1 for r in rows if r[1].endswith(":14BF") and r[3] == "01") >= count:
                # Give the client the moment to send its request.
                time.sleep(0.2)
                return True
        time.sleep(0.01)
    return False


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


def finish(p):
    out, err = p.communicate(timeout=30)
    return p.returncode, out, err


def case_signal():
    write_script(SIGNAL_SCRIPT)
    sim = new_sim()
    try:
        # A plain command interrupted: nothing to cancel, but it did not
        # complete either.
        for sig in (signal.SIGINT, signal.SIGTERM):
            p = start([TGR, "list", "-l"])
            check(wait_connected(sim, 1), "long command connected")
            p.send_signal(sig)
            expect("plain command, signal %d" % sig, finish(p), 1, "", "")
        time.sleep(0.5)
        check(not any(x.get("args", "").startswith("cancel-op") for x in sim.entries()),
              "no cancel for a plain command: %r" % sim.entries())

        # A running memory reconfiguration or migration is cancelled.
        for verb, kind in (("set-memory", "memdr"), ("rm-mem", "memdr"), ("migrate-domain", "migration")):
            before = len(entries_where(sim, lambda x: x.get("args", "").startswith("cancel-op"), 0))
            p = start([CANCEL_PROBE, verb, "ldg1", "tgr", "list", "-l"])
            check(wait_connected(sim, 1), "operation connected")
            p.send_signal(signal.SIGINT)
            expect("cancel %s" % verb, finish(p), 1, "Operation cancelled\n", "")
            cancels = entries_where(sim, lambda x: x.get("args", "").startswith("cancel-op"), before + 1)[before:]
            check(len(cancels) == 1 and cancels[0].get("args") == "cancel-op,%s,ldg1" % kind and
                  cancels[0].get("class") == "1" and cancels[0].get("version") == "2.0" and
                  cancels[0].get("broke") == "", "cancel journal for %s: %r" % (verb, cancels))

        # Init-system records no domain: nothing to cancel.
        p = start([CANCEL_PROBE, "init-system", "-", "tgr", "list", "-l"])
        check(wait_connected(sim, 1), "init-system connected")
        p.send_signal(signal.SIGINT)
        expect("init-system interrupted", finish(p), 1, "", "")

        # The daemon stops listening while the operation runs.
        p = start([CANCEL_PROBE, "add-memory", "ldg1", "tgr", "list", "-l"])
        check(wait_connected(sim, 1), "operation connected before refuse")
        sim.fault("refuse")
        p.send_signal(signal.SIGINT)
        expect("cancel without daemon", finish(p), 134, "",
               "Failed to connect to tarn manager: Connection refused\n")
    finally:
        sim.stop()


def wait_held(journal):
    """Waits until the XMPP service holds back its reply."""
    for _ in range(1000):
        if os.path.exists(journal):
            with open(journal) as f:
                if "fault hold reply" in f.read().splitlines():
                    return True
        time.sleep(0.01)
    return False


def case_signal_xmpp():
    """The real verbs: a memory reconfiguration or a migration waiting for
    the XMPP service's reply is cancelled on the manager channel."""
    sys.path.insert(0, os.path.join(os.environ["TARN_SOURCE_DIR"], "tests", "xmpp"))
    import tarn_xmpp_sim
    tarn_xmpp_sim.daemon_cert()
    write_script(SIGNAL_SCRIPT)
    pwfile = os.path.join(work, "password")
    with open(pwfile, "w") as f:
        f.write("s3cret\n")
    os.chmod(pwfile, 0o600)
    reply = os.path.join(os.environ["TARN_SOURCE_DIR"], "tests", "data", "xmpp", "reply_set_memory.xml")
    sim = new_sim()
    try:
        for words, kind in ((["set-memory", "4G", "ldg1"], "memdr"),
                            (["migrate", "-p", pwfile, "ldg1", "tgt-host"], "migration")):
            with tarn_xmpp_sim.XmppSim(reply, faults=["hold-reply"]) as xmpp:
                p = start([TGR] + words)
                check(wait_held(xmpp.journal), "%s: the request reached the XMPP service" % words[0])
                p.send_signal(signal.SIGINT)
                expect("%s interrupted" % words[0], finish(p), 1, "Operation cancelled\n", "")
            cancels = entries_where(sim, lambda x: x.get("args", "") == "cancel-op,%s,ldg1" % kind)
            check(len(cancels) == 1 and cancels[0].get("class") == "1" and
                  cancels[0].get("version") == "2.0" and cancels[0].get("broke") == "",
                  "cancel journal for %s: %r" % (words[0], cancels))
    finally:
        sim.stop()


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


def start_fallback(prefix, text):
    marker = os.path.join(work, "serving")
    if os.path.exists(marker):
        os.unlink(marker)
    p = subprocess.Popen(list(prefix) + [sys.executable, os.path.abspath(__file__), "serve", "65534", text, marker])
    for _ in range(300):
        if os.path.exists(marker):
            return p
        time.sleep(0.01)
    check(False, "fallback listener started")
    return p


def case_peer():
    write_script(SCRIPT)
    # A manager channel not run by root is not the daemon.
    sim = tarn_sim.Sim("demo.xml", workdir=tempfile.mkdtemp(dir=work))
    os.chmod(sim.dir, 0o777)
    journal = os.path.join(sim.dir, "journal")
    ready = os.path.join(sim.dir, "ready")
    p = subprocess.Popen(NOBODY + [tarn_sim.sim_binary(), "--journal", journal, "--ready", ready])
    try:
        for _ in range(300):
            if os.path.exists(ready):
                break
            time.sleep(0.01)
        expect("daemon port owned by a user", run(["list"]), 1, "",
               "Failed to connect to tarn manager: Permission denied\n")
        time.sleep(0.2)
        with open(journal) as f:
            lines = f.read().splitlines()
        check(all("args=list" not in line for line in lines), "no command to a user's port: %r" % lines)
    finally:
        p.terminate()
        p.wait()

    # No daemon: a user falls back to the port numbered by its user id,
    # served by that same user only.
    p = start_fallback(NOBODY, "fallback answer\n")
    expect("fallback port of the user", run(["list"], prefix=NOBODY), 0, "fallback answer\n", "")
    p.wait(timeout=10)
    p = start_fallback([], "never shown\n")
    expect("fallback port of root", run(["list"], prefix=NOBODY), 1, "",
           "Failed to connect to tarn manager: Permission denied\n")
    p.kill()
    p.wait()
    # Root has no fallback port.
    expect("root without daemon", run(["list"]), 1, "",
           "Failed to connect to tarn manager: Connection refused\n")


def case_privilege():
    write_script(SCRIPT)
    os.chmod("/var/opt/KVRNtgr", 0o700)
    secret = "/var/opt/KVRNtgr/secret"
    with open(secret, "w") as f:
        f.write("x\n")
    os.chmod(secret, 0o600)

    r = subprocess.run(NOBODY + [PRIV_PROBE, secret], capture_output=True, text=True)
    expect("probe without the capability", (r.returncode, r.stdout, r.stderr), 1,
           "read before: Permission denied\nCannot enable FILE_DAC_READ privilege\n", "")
    r = subprocess.run(NOBODY + WITH_DAC + [PRIV_PROBE, secret], capture_output=True, text=True)
    expect("probe with the capability", (r.returncode, r.stdout, r.stderr), 0,
           "read before: Permission denied\nread raised: ok\nread lowered: Permission denied\n"
           "fork: Operation not permitted\nexec: Operation not permitted\n", "")
    r = subprocess.run([PRIV_PROBE, secret], capture_output=True, text=True)
    check(r.returncode == 0 and r.stdout.endswith("fork: Operation not permitted\nexec: Operation not permitted\n"),
          "root probe: %r" % ((r.returncode, r.stdout, r.stderr),))

    # The reduced client still reaches the daemon, for any user.
    os.chmod("/var/opt/KVRNtgr", 0o755)
    sim = new_sim()
    try:
        for prefix in ((), NOBODY, NOBODY + WITH_DAC):
            got = run(["list"], prefix=prefix)
            check(got[0] == 0 and got[1].startswith("NAME") and got[2] == "",
                  "list as %r: %r" % (prefix, got))
    finally:
        sim.stop()


def case_installed():
    # Where the version scalars find the client.
    os.makedirs("/opt/KVRNtgr/bin", exist_ok=True)
    shutil.copy(TGR, "/opt/KVRNtgr/bin/tgr")
    write_script(SCRIPT)
    sim = new_sim()
    try:
        r = subprocess.run(["/opt/KVRNtgr/bin/tgr", "list", "-p"], capture_output=True, text=True)
        check((r.returncode, r.stderr) == (0, "") and r.stdout.startswith("VERSION 1.3\nDOMAIN|name=primary|"),
              "installed list -p: %r" % ((r.returncode, r.stdout, r.stderr),))
    finally:
        sim.stop()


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


def case_catalog():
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
    expect("translated connect failure", run(["list"]), 1, "",
           "Keine Verbindung zum tarn manager: Connection refused\n")
    sim = new_sim(faults=["payload-short"])
    try:
        expect("translated reply failure", run(["list"]), 1, "", "Antwort ungueltig\n")
        shutil.copy(os.path.join(DATA, "request_bind.xml"), os.path.join(work, "r.xml"))
        expect("-i message untranslated", run(["list", "-i", "r.xml"], cwd=work), 1,
               "-i not applicable with given command list\n", "")
    finally:
        sim.stop()


CASES = {
    "commands": case_commands,
    "replies": case_replies,
    "xml": case_xml,
    "signal": case_signal,
    "signal_xmpp": case_signal_xmpp,
    "peer": case_peer,
    "privilege": case_privilege,
    "installed": case_installed,
    "catalog": case_catalog,
}

if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "serve":
        serve_once(int(sys.argv[2]), sys.argv[3], sys.argv[4])
        sys.exit(0)
    if os.environ.get("TARN_IN_NAMESPACE") != "1":
        print("run me through tests/launcher/ns_run.sh", file=sys.stderr)
        sys.exit(1)
    # Open to every user: the other users' processes leave files here.
    work = tempfile.mkdtemp(prefix="tgr-e2e-", dir="/var/opt/KVRNtgr")
    os.chmod(work, 0o777)
    script = os.path.join(work, "script")
    os.environ["TGRD_SIM_CLI_SCRIPT"] = script
    name = sys.argv[1]
    try:
        CASES[name]()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%s: %d failure(s)" % (name, len(failures)))
        sys.exit(1)
    print("%s: all checks passed" % name)
