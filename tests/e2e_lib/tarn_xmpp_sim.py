"""Starts and reads the XMPP service simulator (tgrd_xmpp_sim) for
end-to-end tests, and makes the key pairs it presents. Inside
tests/launcher/ns_run.sh the daemon's files live on a private tmpfs."""
import os
import subprocess
import tempfile
import xml.etree.ElementTree as ET

import tarn_paths
import tarn_sim
import tarn_wait

VAR = "/var/opt/KVRNtgr"


def make_cert(crt, key, cn):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=" + cn,
                    "-keyout", key, "-out", crt], check=True, capture_output=True)


def daemon_cert():
    """The daemon's certificate chain and key, which the client trusts."""
    make_cert(os.path.join(VAR, "server.crt"), os.path.join(VAR, "server.key"), "tgrd")


class XmppSim:
    """One simulator: the reply document file it sends for every request,
    its fault switches, the SASL answer ("success" or "failure"; remote
    mode), the key pair it presents (default: the daemon's files) and the
    address it listens on (default 127.0.0.1). With a model file (model=)
    it answers from that model, and reply (then optional) only answers the
    actions the model does not know."""

    def __init__(self, reply=None, faults=(), sasl=None, cert=None, key=None, listen=None,
                 reply_for=None, model=None):
        self.dir = tempfile.mkdtemp(prefix="tarn-xmpp-sim-")
        self.journal = os.path.join(self.dir, "journal")
        self.ready = os.path.join(self.dir, "ready")
        cmd = [tarn_paths.program("tgrd_xmpp_sim"), "--cert", cert or os.path.join(VAR, "server.crt"),
               "--key", key or os.path.join(VAR, "server.key"),
               "--journal", self.journal, "--ready", self.ready]
        if reply:
            cmd += ["--reply", reply]
        if model:
            cmd += ["--model", model]
        for f in faults:
            cmd += ["--fault", f]
        for action, path in (reply_for or {}).items():
            cmd += ["--reply-for", "%s=%s" % (action, path)]
        if sasl:
            cmd += ["--sasl", sasl]
        if listen:
            cmd += ["--listen", listen]
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL)
        tarn_wait.until(lambda: os.path.exists(self.ready) or self.proc.poll() is not None,
                        tarn_wait.STARTUP)
        if not os.path.exists(self.ready):
            self.stop()
            raise RuntimeError("tgrd_xmpp_sim did not start")

    def lines_now(self):
        """(tag, text) per journal line, as the journal is now."""
        return [(tag, tarn_sim.percent_decode(text)) for tag, _, text in
                (line.partition(" ") for line in tarn_paths.text(self.journal).splitlines())]

    def lines(self):
        """(tag, text) per journal line, once every accepted connection has
        closed."""
        def settled():
            tags = [tag for tag, _ in self.lines_now()]
            return tags.count("accept") == tags.count("closed")
        tarn_wait.until(settled, tarn_wait.SETTLE)
        return self.lines_now()

    def request_texts(self):
        """The request documents as sent, in connection order."""
        return [t for tag, t in self.lines() if tag == "request"]

    def requests(self):
        """The decoded request documents, in connection order."""
        return [ET.fromstring(t) for t in self.request_texts()]

    def accepted(self):
        return sum(1 for tag, _ in self.lines() if tag == "accept")

    def commands(self):
        """The decoded commands of every request, in order (model mode):
        one text each, "ACTION DOMAIN[ KIND KEY=VALUE...]...", DOMAIN "-"
        without Content."""
        return [t for tag, t in self.lines() if tag == "command"]

    def results(self):
        """The model's outcome per command: "ACTION success" or
        "ACTION failure TEXT"."""
        return [t for tag, t in self.lines() if tag == "result"]

    def stop(self):
        if self.proc.poll() is None:
            tarn_sim.stop_process(self.proc)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


