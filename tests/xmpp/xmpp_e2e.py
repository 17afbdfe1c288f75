#!/usr/bin/env python3
"""End-to-end tests of the XMPP client (through xmpp_probe) against the XMPP
service simulator, with real TLS. Runs inside tests/launcher/ns_run.sh, so
127.0.0.1:6482 and /var/opt/KVRNtgr are private to the test.

    xmpp_e2e.py CASE PROBE XMPP_SIM FAKE_SSL TGR TGRD_SIM
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

CASE, PROBE, XMPP_SIM, FAKE_SSL, TGR, TGRD_SIM = sys.argv[1:7]
SRC = os.environ["TARN_SOURCE_DIR"]
DATA = os.path.join(SRC, "tests", "data", "xmpp")
VAR = "/var/opt/KVRNtgr"
WORK = tempfile.mkdtemp(prefix="tarn-xmpp-")
REQUEST = os.path.join(DATA, "request_set_memory.xml")
REPLY = open(os.path.join(DATA, "reply_set_memory.xml")).read()
COOKIE_REPLY = os.path.join(DATA, "reply_cookie.xml")

CLIENT_HEADER = ("<?xml version='1.0'?><stream:stream xml:lang='en' version='1.0' id='xmpp' "
                 "xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>")
STARTTLS = "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"
SERVER_OPEN = ("<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
               "xmlns:stream='http://etherx.jabber.org/streams' id='tgrd' from='localhost' "
               "version='1.0'>")
FEATURES_TLS = ("<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/>"
                "</starttls></stream:features>")
FEATURES_NONE = "<stream:features/>"
FEATURES_SASL = ("<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                 "<mechanism>PLAIN</mechanism></mechanisms></stream:features>")
PROCEED = "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"
REQUEST_SENT = ('<TGR_interface version="1.3"><cmd><action>set-memory</action><data version="3.0">'
                '<tarn>ldg1</tarn><memory>4G</memory></data></cmd></TGR_interface>')
COOKIE_REQUEST = ('<TGR_interface version="1.3"><cmd><action>get-migration-cookie</action>'
                  '<data version="3.0"/></cmd></TGR_interface>')

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tarn_xmpp_sim import XmppSim, daemon_cert, make_cert  # noqa: E402
sys.path.insert(0, os.path.join(os.environ["TARN_SOURCE_DIR"], "tests", "e2e_lib"))
from tarn_checks import check, run_case  # noqa: E402


def Sim(reply=os.path.join(DATA, "reply_set_memory.xml"), **kw):
    return XmppSim(reply, binary=XMPP_SIM, **kw)


def run(argv, env=None, timeout=30):
    e = dict(os.environ)
    e.update(env or {})
    return subprocess.run(argv, capture_output=True, text=True, env=e, timeout=timeout)


def probe(args, env=None, timeout=30):
    return run([PROBE] + args, env, timeout)


def tgr(args, env=None, timeout=30):
    """The real client program; it gives up its privileges, and the leak
    checker cannot inspect such a process."""
    return run([TGR] + args, dict(env or {}, ASAN_OPTIONS="detect_leaks=0"), timeout)


def tls_prefix(tls_line):
    """The journal up to and including the second stream's features."""
    return [("accept", ""), ("recv", CLIENT_HEADER), ("send", SERVER_OPEN + FEATURES_TLS),
            ("recv", STARTTLS), ("send", PROCEED), tls_line, ("recv", CLIENT_HEADER)]


def case_exchange():
    daemon_cert()
    with Sim() as sim:
        r = probe(["local", REQUEST])
        check("exchange: reply printed", r.returncode == 0 and r.stdout == "reply: %s\n" % REPLY,
              r.stdout + r.stderr)
        got = sim.lines()
        tls = [l for l in got if l[0] == "tls"]
        check("exchange: TLS 1.2 or later", tls and tls[0][1] in ("established TLSv1.3",
                                                                 "established TLSv1.2"), got)
        want = tls_prefix(tls[0] if tls else None) + [
            ("send", SERVER_OPEN + FEATURES_NONE), ("recv", REQUEST_SENT),
            ("request", REQUEST_SENT), ("action", "set-memory"), ("send", REPLY),
            ("send", "</stream:stream>"), ("closed", "")]
        check("exchange: journal holds the exact stream texts", got == want,
              "\n".join(map(str, got)))

    # A reply of its own for the request's action replaces the common one.
    own = os.path.join(WORK, "own_reply.xml")
    own_text = REPLY.replace("success", "failure")
    open(own, "w").write(own_text)
    with Sim(reply_for={"set-memory": own, "list-domain": COOKIE_REPLY}) as sim:
        r = probe(["local", REQUEST])
        check("reply for its action", r.stdout == "reply: %s\n" % own_text, r.stdout + r.stderr)

    # The reply in three TLS records: the client joins the three reads, in
    # each of two exchanges of one process. The service keeps its own copy
    # of the key pair and the daemon's key file is removed: the client never
    # reads it.
    crt, key = os.path.join(WORK, "svc.crt"), os.path.join(WORK, "svc.key")
    shutil.copy(os.path.join(VAR, "server.crt"), crt)
    shutil.move(os.path.join(VAR, "server.key"), key)
    with Sim(faults=["split-reply"], cert=crt, key=key) as sim:
        r = probe(["local", REQUEST, "2"])
        check("split reply: both exchanges joined the chunks",
              r.returncode == 0 and r.stdout == ("reply: %s\n" % REPLY) * 2, r.stdout + r.stderr)
        sends = [t for tag, t in sim.lines() if tag == "send"]
        third = len(REPLY) // 3
        parts = [REPLY[:third], REPLY[third:2 * third], REPLY[2 * third:]]
        check("split reply: three records per reply",
              all(sends.count(p) == 2 for p in parts) and sends.count(REPLY) == 0, sends)


def case_faults():
    daemon_cert()
    fcrt, fkey = os.path.join(WORK, "foreign.crt"), os.path.join(WORK, "foreign.key")
    make_cert(fcrt, fkey, "tgrd")
    with Sim(cert=fcrt, key=fkey) as sim:
        r = probe(["local", REQUEST])
        check("foreign certificate: no reply", r.returncode == 1 and r.stdout == "" and
              r.stderr == "xmpp_probe: no reply\n", r.stdout + r.stderr)
        got = sim.lines()
        check("foreign certificate: handshake refused, nothing sent",
              ("tls", "handshake failed") in got and not any(t == "request" for t, _ in got),
              got)
        # The client program reports the failed exchange as the verb's own.
        r = tgr(["set-memory", "4G", "ldg1"])
        check("foreign certificate, tgr: the verb's failure text, status 1",
              r.returncode == 1 and r.stdout == "Failed to send memory dr command\n",
              r.stdout + r.stderr)
        got = sim.lines()
        check("foreign certificate, tgr: handshake refused, nothing sent",
              got.count(("tls", "handshake failed")) == 2 and
              not any(t == "request" for t, _ in got), got)

    with Sim(faults=["no-starttls"]) as sim:
        r = probe(["local", REQUEST])
        got = sim.lines()
        check("no STARTTLS offered: no reply",
              r.returncode == 1 and r.stderr == "xmpp_probe: no reply\n", r.stderr)
        check("no STARTTLS offered: nothing sent after the header",
              [l for l in got if l[0] == "recv"] == [("recv", CLIENT_HEADER)], got)

    with Sim(faults=["close-before-reply"]) as sim:
        r = probe(["local", REQUEST])
        got = sim.lines()
        check("close before reply: no reply", r.returncode == 1 and r.stdout == "" and
              r.stderr == "xmpp_probe: no reply\n" and ("request", REQUEST_SENT) in got, r.stdout + r.stderr + str(got))

    with Sim(faults=["hold-reply"]) as sim:
        p = subprocess.Popen([PROBE, "local", REQUEST], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                if ("fault", "hold reply") in [tuple(l.split(" ", 1)) for l in
                                               open(sim.journal).read().splitlines()]:
                    break
            except FileNotFoundError:
                pass
            time.sleep(0.05)
        time.sleep(1)
        waiting = p.poll() is None
        p.send_signal(signal.SIGKILL)
        p.wait()
        got = sim.lines()
        check("held reply: the local client keeps waiting", waiting, got)
        check("held reply: the service saw the connection end",
              got[-3:] == [("fault", "hold reply"), ("end", "connection closed"), ("closed", "")],
              got)


def stand_in(kind):
    d = os.path.join(WORK, kind)
    os.mkdir(d)
    # Only the name the client opens: the versioned library stays what the
    # process's other libraries load.
    if kind == "empty":
        open(os.path.join(d, "libssl.so"), "w").close()
    else:
        shutil.copy(FAKE_SSL, os.path.join(d, "libssl.so"))
    return {"LD_LIBRARY_PATH": d}


def case_no_tls():
    daemon_cert()
    incomplete, empty = stand_in("incomplete"), stand_in("empty")
    with Sim() as sim:
        r = probe(["local", REQUEST, "2"], env=incomplete)
        err = r.stderr
        print(err)
        check("routine missing: both exchanges fail", r.returncode == 1 and r.stdout == "", err)
        check("routine missing: named once, the only one",
              err.count('The TLS routine "SSL_get_SSL_CTX" is missing from libssl.so') == 1 and
              err.count("The TLS routine") == 1, err)
        check("routine missing: each exchange reports the failed preparation",
              err.count("warning: load_SSL_lib failed\n") == 2 and
              err.count("SSL setup failure\n") == 2, err)

        r = probe(["local", REQUEST], env=empty)
        err = r.stderr
        print(err)
        check("library unloadable: load message, then the preparation's",
              r.returncode == 1 and "libssl.so could not be loaded: " in err and
              err.index("libssl.so could not be loaded: ") < err.index("load_SSL_lib failed") <
              err.index("SSL setup failure"), err)
        check("without TLS nothing reaches the service",
              not any(t == "recv" for t, _ in sim.lines()), sim.lines())

        # The client program with either stand-in first: the same texts,
        # then the verb's failure.
        for label, env, load_text in (
                ("incomplete", incomplete, 'The TLS routine "SSL_get_SSL_CTX" is missing from libssl.so'),
                ("empty", empty, "libssl.so could not be loaded: ")):
            r = tgr(["set-memory", "4G", "ldg1"], env)
            check("tgr with the %s stand-in: load and preparation texts, verb fails" % label,
                  r.returncode == 1 and r.stdout == "Failed to send memory dr command\n" and
                  load_text in r.stderr and r.stderr.endswith("SSL setup failure\n"),
                  r.stdout + r.stderr)
        check("tgr without TLS: nothing reaches the service",
              not any(t == "recv" for t, _ in sim.lines()), sim.lines())

    # A command that needs no TLS still works with the stand-ins first.
    sys.path.insert(0, os.path.join(SRC, "tests", "e2e_lib"))
    import tarn_sim
    with tarn_sim.Sim("three_domains.xml", workdir=tempfile.mkdtemp(prefix="tarn-sim-")):
        for label, env in (("incomplete", incomplete), ("empty", empty)):
            r = tgr(["list"], env)
            check("plain command with the %s stand-in" % label,
                  r.returncode == 0 and r.stdout != "", r.stdout + r.stderr)


def case_sasl():
    daemon_cert()
    with Sim(sasl="success", reply=COOKIE_REPLY) as sim:
        r = probe(["cookie", "127.0.0.1", "alice", "s3cret"])
        check("SASL success: cookie", r.returncode == 0 and r.stdout == "cookie: c00kie-42\n",
              r.stdout + r.stderr)
        got = sim.lines()
        tls = [l for l in got if l[0] == "tls"]
        want = tls_prefix(tls[0] if tls else None) + [
            ("send", SERVER_OPEN + FEATURES_SASL),
            ("recv", "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>AGFsaWNlAHMzY3JldA==</auth>"),
            ("sasl", "authzid= user=alice password=s3cret"),
            ("send", "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"),
            ("recv", CLIENT_HEADER), ("send", SERVER_OPEN + FEATURES_NONE),
            ("recv", COOKIE_REQUEST), ("request", COOKIE_REQUEST),
            ("action", "get-migration-cookie"), ("send", open(COOKIE_REPLY).read()),
            ("send", "</stream:stream>"), ("closed", "")]
        check("SASL success: journal holds the exact stream texts", got == want,
              "\n".join(map(str, got)))

    with Sim(sasl="success", reply=COOKIE_REPLY) as sim:
        r = probe(["cookie", "127.0.0.1", "alice"])
        got = sim.lines()
        check("SASL without password: NUL user NUL",
              r.returncode == 0 and ("sasl", "authzid= user=alice password=") in got and
              ("recv", "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>AGFsaWNlAA==</auth>") in got,
              r.stderr + str(got))

    with Sim(sasl="failure", reply=COOKIE_REPLY) as sim:
        r = probe(["cookie", "127.0.0.1", "alice", "wrong"])
        got = sim.lines()
        check("SASL failure: no cookie", r.returncode == 1 and r.stdout == "" and
              r.stderr == "xmpp_probe: no cookie\n", r.stdout + r.stderr)
        check("SASL failure: the request is never sent",
              ("sasl", "authzid= user=alice password=wrong") in got and
              not any(t == "request" for t, _ in got), got)

    # A refused address is a failed connect: the next address is tried. The
    # name resolves to two loopback addresses; the service listens on the
    # second in the resolver's order, nothing on the first.
    hosts = os.path.join(WORK, "hosts")
    with open(hosts, "w") as f:
        f.write("127.0.0.1 twohost\n127.0.0.2 twohost\n")
    subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)
    order = [a[4][0] for a in socket.getaddrinfo("twohost", 6482, socket.AF_INET,
                                                 socket.SOCK_STREAM)]
    check("two addresses resolved", len(order) == 2, order)
    with Sim(sasl="success", reply=COOKIE_REPLY, listen=order[-1]) as sim:
        r = probe(["cookie", "twohost", "alice", "s3cret"])
        check("refused first address %s: the second one answers" % order[0],
              r.returncode == 0 and r.stdout == "cookie: c00kie-42\n", r.stdout + r.stderr)
    r = probe(["cookie", "127.0.0.1", "alice", "s3cret"])
    check("no service: connect failure reported",
          r.returncode == 1 and "Connection refused: Failed to connect to host '127.0.0.1'" in
          r.stderr, r.stderr)


def case_versioned():
    """Only the versioned run-time library installed: the development name
    is whited out of the library directory (this namespace only), and the
    client falls back to the versioned name."""
    daemon_cert()
    libdir = "/usr/lib/x86_64-linux-gnu"
    check("the versioned library is installed", os.path.exists(os.path.join(libdir, "libssl.so.3")))
    layer = os.path.join(WORK, "layer")
    os.mkdir(layer)
    subprocess.run(["mount", "-t", "tmpfs", "tarn-layer", layer], check=True)
    upper, scratch = os.path.join(layer, "upper"), os.path.join(layer, "work")
    os.mkdir(upper)
    os.mkdir(scratch)
    os.mknod(os.path.join(upper, "libssl.so"), 0o600 | 0o020000, os.makedev(0, 0))
    subprocess.run(["mount", "-t", "overlay", "tarn-nodev", "-o",
                    "lowerdir=%s,upperdir=%s,workdir=%s" % (libdir, upper, scratch), libdir], check=True)
    try:
        check("the development name is gone", not os.path.lexists(os.path.join(libdir, "libssl.so")) and
              os.path.exists(os.path.join(libdir, "libssl.so.3")))
        with Sim() as sim:
            r = probe(["local", REQUEST])
            check("versioned library only: the exchange works",
                  r.returncode == 0 and r.stdout == "reply: %s\n" % REPLY and
                  "could not be loaded" not in r.stderr, r.stdout + r.stderr)
            check("versioned library only: the request went out over TLS",
                  ("request", REQUEST_SENT) in sim.lines(), sim.lines())
    finally:
        subprocess.run(["umount", libdir])


def main():
    return run_case("xmpp_e2e.py",
                    {"exchange": case_exchange, "faults": case_faults, "no_tls": case_no_tls,
                     "sasl": case_sasl, "versioned": case_versioned}, CASE)


if __name__ == "__main__":
    sys.exit(main())
