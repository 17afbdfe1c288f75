#!/usr/bin/env python3
"""End-to-end tests of the XMPP client (through xmpp_probe) against the XMPP
service simulator, with real TLS. Runs inside tests/launcher/ns_run.sh, so
127.0.0.1:6482 and /var/opt/KVRNtgr are private to the test. One case per
test:

    xmpp_e2e.py Xmpp.test_CASE
"""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import tarn_case
import tarn_paths
import tarn_sim
from tarn_xmpp_sim import XmppSim, daemon_cert, make_cert

DATA = tarn_paths.data("xmpp")
VAR = "/var/opt/KVRNtgr"
REQUEST = os.path.join(DATA, "request_set_memory.xml")
REPLY = tarn_paths.text(os.path.join(DATA, "reply_set_memory.xml"))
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


def Sim(reply=os.path.join(DATA, "reply_set_memory.xml"), **kw):
    return XmppSim(reply, **kw)


def tls_prefix(tls_line):
    """The journal up to and including the second stream's features."""
    return [("accept", ""), ("recv", CLIENT_HEADER), ("send", SERVER_OPEN + FEATURES_TLS),
            ("recv", STARTTLS), ("send", PROCEED), tls_line, ("recv", CLIENT_HEADER)]


class Xmpp(tarn_case.ProgramCase):
    tmp_prefix = "tarn-xmpp-"

    def probe(self, args, env=None):
        return self.run_program([tarn_paths.program("xmpp_probe")] + args, env=env)

    def tgr(self, args, env=None):
        """The real client program; it gives up its privileges, and the leak
        checker cannot inspect such a process."""
        return self.run_program([tarn_paths.program("tgr")] + args,
                                env=dict(env or {}, ASAN_OPTIONS="detect_leaks=0"))

    def stand_in(self, kind):
        d = os.path.join(self.dir, kind)
        os.mkdir(d)
        # Only the name the client opens: the versioned library stays what the
        # process's other libraries load.
        if kind == "empty":
            open(os.path.join(d, "libssl.so"), "w").close()
        else:
            shutil.copy(tarn_paths.program("xmpp_fake_ssl"), os.path.join(d, "libssl.so"))
        return {"LD_LIBRARY_PATH": d}

    def test_exchange(self):
        daemon_cert()
        with Sim() as sim:
            r = self.probe(["local", REQUEST])
            self.assertTrue(r.returncode == 0 and r.stdout == "reply: %s\n" % REPLY,
                            "exchange: reply printed: %s" % (r.stdout + r.stderr,))
            got = sim.lines()
            tls = [l for l in got if l[0] == "tls"]
            self.assertTrue(tls and tls[0][1] in ("established TLSv1.3",
                                                                               "established TLSv1.2"),
                            "exchange: TLS 1.2 or later: %s" % (got,))
            want = tls_prefix(tls[0] if tls else None) + [
                ("send", SERVER_OPEN + FEATURES_NONE), ("recv", REQUEST_SENT),
                ("request", REQUEST_SENT), ("action", "set-memory"), ("send", REPLY),
                ("send", "</stream:stream>"), ("closed", "")]
            self.assertTrue(got == want,
                            "exchange: journal holds the exact stream texts: "
                            "%s" % ("\n".join(map(str, got)),))

        # A reply of its own for the request's action replaces the common one.
        own = os.path.join(self.dir, "own_reply.xml")
        own_text = REPLY.replace("success", "failure")
        with open(own, "w") as f:
            f.write(own_text)
        with Sim(reply_for={"set-memory": own, "list-domain": COOKIE_REPLY}) as sim:
            r = self.probe(["local", REQUEST])
            self.assertTrue(r.stdout == "reply: %s\n" % own_text,
                            "reply for its action: %s" % (r.stdout + r.stderr,))

        # The reply in three TLS records: the client joins the three reads, in
        # each of two exchanges of one process. The service keeps its own copy
        # of the key pair and the daemon's key file is removed: the client never
        # reads it.
        crt, key = os.path.join(self.dir, "svc.crt"), os.path.join(self.dir, "svc.key")
        shutil.copy(os.path.join(VAR, "server.crt"), crt)
        shutil.move(os.path.join(VAR, "server.key"), key)
        with Sim(faults=["split-reply"], cert=crt, key=key) as sim:
            r = self.probe(["local", REQUEST, "2"])
            self.assertTrue(r.returncode == 0 and r.stdout == ("reply: %s\n" % REPLY) * 2,
                            "split reply: both exchanges joined the chunks: "
                            "%s" % (r.stdout + r.stderr,))
            sends = [t for tag, t in sim.lines() if tag == "send"]
            third = len(REPLY) // 3
            parts = [REPLY[:third], REPLY[third:2 * third], REPLY[2 * third:]]
            self.assertTrue(all(sends.count(p) == 2 for p in parts) and sends.count(REPLY) == 0,
                            "split reply: three records per reply: %s" % (sends,))

    def test_faults(self):
        daemon_cert()
        fcrt, fkey = os.path.join(self.dir, "foreign.crt"), os.path.join(self.dir, "foreign.key")
        make_cert(fcrt, fkey, "tgrd")
        with Sim(cert=fcrt, key=fkey) as sim:
            r = self.probe(["local", REQUEST])
            self.assertTrue(r.returncode == 1 and r.stdout == "" and
                            r.stderr == "xmpp_probe: no reply\n",
                            "foreign certificate: no reply: %s" % (r.stdout + r.stderr,))
            got = sim.lines()
            self.assertTrue(("tls", "handshake failed") in got and not any(t == "request" for t, _ in got),
                            "foreign certificate: handshake refused, nothing sent: %s" % (got,))
            # The client program reports the failed exchange as the verb's own.
            r = self.tgr(["set-memory", "4G", "ldg1"])
            self.assertTrue(r.returncode == 1 and r.stdout == "Failed to send memory dr command\n",
                            "foreign certificate, tgr: the verb's failure text, status 1: "
                            "%s" % (r.stdout + r.stderr,))
            got = sim.lines()
            self.assertTrue(got.count(("tls", "handshake failed")) == 2 and
                            not any(t == "request" for t, _ in got),
                            "foreign certificate, tgr: handshake refused, nothing sent: "
                            "%s" % (got,))

        with Sim(faults=["no-starttls"]) as sim:
            r = self.probe(["local", REQUEST])
            got = sim.lines()
            self.assertTrue(r.returncode == 1 and r.stderr == "xmpp_probe: no reply\n",
                            "no STARTTLS offered: no reply: %s" % (r.stderr,))
            self.assertTrue([l for l in got if l[0] == "recv"] == [("recv", CLIENT_HEADER)],
                            "no STARTTLS offered: nothing sent after the header: %s" % (got,))

        with Sim(faults=["close-before-reply"]) as sim:
            r = self.probe(["local", REQUEST])
            got = sim.lines()
            self.assertTrue(r.returncode == 1 and r.stdout == "" and
                            r.stderr == "xmpp_probe: no reply\n" and ("request", REQUEST_SENT) in got,
                            "close before reply: no reply: %s" % (r.stdout + r.stderr + str(got),))

        with Sim(faults=["hold-reply"]) as sim:
            p = self.start([tarn_paths.program("xmpp_probe"), "local", REQUEST])
            self.wait_for(lambda: ("fault", "hold reply") in sim.lines_now(), "the reply held")
            time.sleep(1)
            waiting = p.poll() is None
            p.send_signal(signal.SIGKILL)
            p.wait()
            got = sim.lines()
            self.assertTrue(waiting, "held reply: the local client keeps waiting: %s" % (got,))
            self.assertTrue(got[-3:] == [("fault", "hold reply"), ("end", "connection closed"),
                                         ("closed", "")],
                            "held reply: the service saw the connection end: %s" % (got,))

    def test_no_tls(self):
        daemon_cert()
        incomplete, empty = self.stand_in("incomplete"), self.stand_in("empty")
        with Sim() as sim:
            r = self.probe(["local", REQUEST, "2"], env=incomplete)
            err = r.stderr
            print(err)
            self.assertTrue(r.returncode == 1 and r.stdout == "",
                            "routine missing: both exchanges fail: %s" % (err,))
            self.assertTrue(err.count('The TLS routine "SSL_get_SSL_CTX" is missing from libssl.so') == 1 and
                            err.count("The TLS routine") == 1,
                            "routine missing: named once, the only one: %s" % (err,))
            self.assertTrue(err.count("warning: load_SSL_lib failed\n") == 2 and
                            err.count("SSL setup failure\n") == 2,
                            "routine missing: each exchange reports the failed preparation: "
                            "%s" % (err,))

            r = self.probe(["local", REQUEST], env=empty)
            err = r.stderr
            print(err)
            self.assertTrue(r.returncode == 1 and "libssl.so could not be loaded: " in err and
                            err.index("libssl.so could not be loaded: ") < err.index("load_SSL_lib failed") <
                            err.index("SSL setup failure"),
                            "library unloadable: load message, then the preparation's: %s" % (err,))
            self.assertTrue(not any(t == "recv" for t, _ in sim.lines()),
                            "without TLS nothing reaches the service: %s" % (sim.lines(),))

            # The client program with either stand-in first: the same texts,
            # then the verb's failure.
            for label, env, load_text in (
                    ("incomplete", incomplete, 'The TLS routine "SSL_get_SSL_CTX" is missing from libssl.so'),
                    ("empty", empty, "libssl.so could not be loaded: ")):
                r = self.tgr(["set-memory", "4G", "ldg1"], env)
                self.assertTrue(r.returncode == 1 and r.stdout == "Failed to send memory dr command\n" and
                                load_text in r.stderr and r.stderr.endswith("SSL setup failure\n"),
                                "tgr with the %s stand-in: load and preparation texts, verb "
                                "fails: %s" % (label, r.stdout + r.stderr))
            self.assertTrue(not any(t == "recv" for t, _ in sim.lines()),
                            "tgr without TLS: nothing reaches the service: %s" % (sim.lines(),))

        # A command that needs no TLS still works with the stand-ins first.
        with tarn_sim.Sim("three_domains.xml", workdir=tempfile.mkdtemp(dir=self.dir)):
            for label, env in (("incomplete", incomplete), ("empty", empty)):
                r = self.tgr(["list"], env)
                self.assertTrue(r.returncode == 0 and r.stdout != "",
                                "plain command with the %s stand-in: "
                                "%s" % (label, r.stdout + r.stderr))

    def test_sasl(self):
        daemon_cert()
        with Sim(sasl="success", reply=COOKIE_REPLY) as sim:
            r = self.probe(["cookie", "127.0.0.1", "alice", "s3cret"])
            self.assertTrue(r.returncode == 0 and r.stdout == "cookie: c00kie-42\n",
                            "SASL success: cookie: %s" % (r.stdout + r.stderr,))
            got = sim.lines()
            tls = [l for l in got if l[0] == "tls"]
            want = tls_prefix(tls[0] if tls else None) + [
                ("send", SERVER_OPEN + FEATURES_SASL),
                ("recv", "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>AGFsaWNlAHMzY3JldA==</auth>"),
                ("sasl", "authzid= user=alice password=s3cret"),
                ("send", "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"),
                ("recv", CLIENT_HEADER), ("send", SERVER_OPEN + FEATURES_NONE),
                ("recv", COOKIE_REQUEST), ("request", COOKIE_REQUEST),
                ("action", "get-migration-cookie"), ("send", tarn_paths.text(COOKIE_REPLY)),
                ("send", "</stream:stream>"), ("closed", "")]
            self.assertTrue(got == want,
                            "SASL success: journal holds the exact stream texts: "
                            "%s" % ("\n".join(map(str, got)),))

        with Sim(sasl="success", reply=COOKIE_REPLY) as sim:
            r = self.probe(["cookie", "127.0.0.1", "alice"])
            got = sim.lines()
            self.assertTrue(r.returncode == 0 and ("sasl", "authzid= user=alice password=") in got and
                            ("recv", "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>AGFsaWNlAA==</auth>") in got,
                            "SASL without password: NUL user NUL: %s" % (r.stderr + str(got),))

        with Sim(sasl="failure", reply=COOKIE_REPLY) as sim:
            r = self.probe(["cookie", "127.0.0.1", "alice", "wrong"])
            got = sim.lines()
            self.assertTrue(r.returncode == 1 and r.stdout == "" and
                            r.stderr == "xmpp_probe: no cookie\n",
                            "SASL failure: no cookie: %s" % (r.stdout + r.stderr,))
            self.assertTrue(("sasl", "authzid= user=alice password=wrong") in got and
                            not any(t == "request" for t, _ in got),
                            "SASL failure: the request is never sent: %s" % (got,))

        # A refused address is a failed connect: the next address is tried. The
        # name resolves to two loopback addresses; the service listens on the
        # second in the resolver's order, nothing on the first.
        hosts = os.path.join(self.dir, "hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1 twohost\n127.0.0.2 twohost\n")
        subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)
        order = [a[4][0] for a in socket.getaddrinfo("twohost", 6482, socket.AF_INET,
                                                     socket.SOCK_STREAM)]
        self.assertTrue(len(order) == 2, "two addresses resolved: %s" % (order,))
        with Sim(sasl="success", reply=COOKIE_REPLY, listen=order[-1]) as sim:
            r = self.probe(["cookie", "twohost", "alice", "s3cret"])
            self.assertTrue(r.returncode == 0 and r.stdout == "cookie: c00kie-42\n",
                            "refused first address %s: the second one answers: "
                            "%s" % (order[0], r.stdout + r.stderr))
        r = self.probe(["cookie", "127.0.0.1", "alice", "s3cret"])
        self.assertTrue(r.returncode == 1 and "Connection refused: Failed to connect to host '127.0.0.1'" in
                        r.stderr, "no service: connect failure reported: %s" % (r.stderr,))

    def test_versioned(self):
        """Only the versioned run-time library installed: the development name
        is whited out of the library directory (this namespace only), and the
        client falls back to the versioned name."""
        daemon_cert()
        libdir = "/usr/lib/x86_64-linux-gnu"
        self.assertTrue(os.path.exists(os.path.join(libdir, "libssl.so.3")),
                        "the versioned library is installed")
        layer = os.path.join(self.dir, "layer")
        os.mkdir(layer)
        subprocess.run(["mount", "-t", "tmpfs", "tarn-layer", layer], check=True)
        upper, scratch = os.path.join(layer, "upper"), os.path.join(layer, "work")
        os.mkdir(upper)
        os.mkdir(scratch)
        os.mknod(os.path.join(upper, "libssl.so"), 0o600 | 0o020000, os.makedev(0, 0))
        subprocess.run(["mount", "-t", "overlay", "tarn-nodev", "-o",
                        "lowerdir=%s,upperdir=%s,workdir=%s" % (libdir, upper, scratch), libdir], check=True)
        try:
            self.assertTrue(not os.path.lexists(os.path.join(libdir, "libssl.so")) and
                            os.path.exists(os.path.join(libdir, "libssl.so.3")),
                            "the development name is gone")
            with Sim() as sim:
                r = self.probe(["local", REQUEST])
                self.assertTrue(r.returncode == 0 and r.stdout == "reply: %s\n" % REPLY and
                                "could not be loaded" not in r.stderr,
                                "versioned library only: the exchange works: "
                                "%s" % (r.stdout + r.stderr,))
                self.assertTrue(("request", REQUEST_SENT) in sim.lines(),
                                "versioned library only: the request went out over TLS: "
                                "%s" % (sim.lines(),))
        finally:
            subprocess.run(["umount", libdir])


if __name__ == "__main__":
    unittest.main(verbosity=2)
