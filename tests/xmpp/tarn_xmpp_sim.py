"""Starts and reads the XMPP service simulator (tgrd_xmpp_sim) for
end-to-end tests, and makes the key pairs it presents. Inside
tests/launcher/ns_run.sh the daemon's files live on a private tmpfs."""
import os
import subprocess
import tempfile
import time

VAR = "/var/opt/KVRNtgr"


def sim_binary():
    return os.path.join(os.environ["TARN_BINARY_DIR"], "sim", "xmpp", "tgrd_xmpp_sim")


def make_cert(crt, key, cn):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=" + cn,
                    "-keyout", key, "-out", crt], check=True, capture_output=True)


def daemon_cert():
    """The daemon's certificate chain and key, which the client trusts."""
    make_cert(os.path.join(VAR, "server.crt"), os.path.join(VAR, "server.key"), "tgrd")


def decode(text):
    """Undo the journal's %XX escapes."""
    out = bytearray()
    i = 0
    while i < len(text):
        if text[i] == "%":
            out.append(int(text[i + 1:i + 3], 16))
            i += 3
        else:
            out += text[i].encode()
            i += 1
    return out.decode(errors="replace")


class XmppSim:
    """One simulator: the reply document file it sends for every request,
    its fault switches, the SASL answer ("success" or "failure"; remote
    mode), the key pair it presents (default: the daemon's files) and the
    address it listens on (default 127.0.0.1). With a model file (model=)
    it answers from that model, and reply (then optional) only answers the
    actions the model does not know."""

    def __init__(self, reply=None, faults=(), sasl=None, cert=None, key=None, listen=None,
                 binary=None, reply_for=None, model=None):
        self.dir = tempfile.mkdtemp(prefix="tarn-xmpp-sim-")
        self.journal = os.path.join(self.dir, "journal")
        self.ready = os.path.join(self.dir, "ready")
        cmd = [binary or sim_binary(), "--cert", cert or os.path.join(VAR, "server.crt"),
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
        deadline = time.time() + 10
        while not os.path.exists(self.ready):
            if self.proc.poll() is not None or time.time() > deadline:
                raise RuntimeError("tgrd_xmpp_sim did not start")
            time.sleep(0.02)

    def lines(self):
        """(tag, text) per journal line, once the last connection has closed."""
        deadline = time.time() + 5
        while True:
            try:
                raw = open(self.journal).read().splitlines()
            except FileNotFoundError:
                raw = []
            if (raw and raw[-1].startswith("closed")) or time.time() > deadline:
                break
            time.sleep(0.02)
        out = []
        for line in raw:
            tag, _, text = line.partition(" ")
            out.append((tag, decode(text)))
        return out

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
        self.proc.terminate()
        self.proc.wait(timeout=10)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


