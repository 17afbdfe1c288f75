"""Starts and drives a real Net-SNMP agent loading the tarnMIB module, and
the real Net-SNMP command-line clients, for end-to-end tests.

Every test runs inside the project's launcher (private network, mount and
PID namespaces), so the agent listens on the shipped loopback port and
nothing outlives the test. Processes started here are still stopped
explicitly, so a test sees the agent's exit status and log.
"""
import os
import signal
import subprocess
import tempfile

import tarn_paths
import tarn_wait

ROOT_OID = "1.3.6.1.4.1.32473.5.12"
AGENT = "127.0.0.1:161"
COMMUNITY_RO = "public"
COMMUNITY_RW = "private"
V3_USER = "tarnop"
V3_AUTH = "tarnop-auth-pass"
V3_PRIV = "tarnop-priv-pass"


def module_path():
    return tarn_paths.program("tarnMIB")


def sanitizer_preload():
    """The module is built with the sanitizers in the test build; the agent
    is not, so their run-time libraries are preloaded into it."""
    if os.environ.get("TARN_SANITIZED") != "ON":
        return None
    libs = []
    for name in ("libasan.so", "libubsan.so"):
        path = subprocess.run(["g++", "-print-file-name=" + name], capture_output=True,
                              text=True).stdout.strip()
        if path and os.path.isabs(path):
            libs.append(os.path.realpath(path))
    return ":".join(libs) if libs else None


class Snmpd:
    """One snmpd on 127.0.0.1:161 with the module loaded by dlmod."""

    def __init__(self, workdir=None, debug_tokens=("tarnMIB",), extra_conf="",
                 modules=None, foreground=True, extra_env=None, preload=(), conf_text=None):
        """conf_text: the whole configuration instead of the one built here
        (its own agent address, access and dlmod lines)."""
        self.dir = workdir or tempfile.mkdtemp(prefix="tarn-snmpd-")
        self.conf = os.path.join(self.dir, "snmpd.conf")
        self.log = os.path.join(self.dir, "snmpd.log")
        self.pidfile = os.path.join(self.dir, "snmpd.pid")
        self.persist = os.path.join(self.dir, "persist")
        self.debug_tokens = debug_tokens
        self.foreground = foreground
        self.extra_env = dict(extra_env or {})
        self.preload = list(preload)
        self.proc = None
        self.pid = None
        os.makedirs(self.persist, exist_ok=True)
        lines = [
            "agentAddress udp:" + AGENT,
            "rocommunity %s 127.0.0.1" % COMMUNITY_RO,
            "rwcommunity %s 127.0.0.1" % COMMUNITY_RW,
            "createUser %s SHA %s AES %s" % (V3_USER, V3_AUTH, V3_PRIV),
            "rwuser %s priv" % V3_USER,
            "agentSecName internal",
            "master no",
        ]
        for name, path in (modules or [("tarnMIB", module_path())]):
            lines.append("dlmod %s %s" % (name, path))
        lines.append(extra_conf)
        with open(self.conf, "w") as f:
            f.write(conf_text if conf_text is not None else "\n".join(lines) + "\n")

    def start(self):
        env = dict(os.environ)
        env["SNMP_PERSISTENT_DIR"] = self.persist
        env["MIBS"] = ""
        env.update(self.extra_env)
        pre = sanitizer_preload()
        preload = ([pre] if pre else []) + self.preload
        if preload:
            env["LD_PRELOAD"] = ":".join(preload)
        if pre:
            env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=0:halt_on_error=1"
            env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"
        cmd = ["/usr/sbin/snmpd", "-C", "-c", self.conf, "-Lf", self.log,
               "-p", self.pidfile, "-M", "/nonexistent", "-I", "-ifTable,ipAddressTable"]
        if self.debug_tokens:
            cmd.append("-D" + ",".join(self.debug_tokens))
        if self.foreground:
            cmd.append("-f")
        self.proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        # Short probes, one after the other: the agent may not listen yet.
        tarn_wait.until(lambda: (self.foreground and self.proc.poll() is not None) or self.alive(),
                        tarn_wait.STARTUP, interval=0.1)
        if self.foreground and self.proc.poll() is not None:
            raise RuntimeError("snmpd exited with %s:\n%s" % (self.proc.returncode, self.log_text()))
        if not self.alive():
            raise RuntimeError("snmpd did not answer:\n" + self.log_text())
        if not self.foreground:
            with open(self.pidfile) as f:
                self.pid = int(f.read().strip())
        else:
            self.pid = self.proc.pid
        return self

    def alive(self, timeout=1, retries=0):
        """Whether the agent answers a GET of sysUpTime."""
        r = subprocess.run(["snmpget", "-v2c", "-c", COMMUNITY_RO, "-On", "-t", str(timeout),
                            "-r", str(retries), AGENT, "1.3.6.1.2.1.1.3.0"],
                           capture_output=True, text=True, env=client_env())
        return r.returncode == 0 and "Timeticks" in r.stdout

    def answers(self):
        """alive(), with the patience of a busy machine: a case's verdict
        that the agent died must not come from one slow answer."""
        return self.alive(timeout=10, retries=2)

    def log_text(self):
        return tarn_paths.text(self.log)

    def stop(self):
        pid = self.pid or (self.proc.pid if self.proc else None)
        if pid is None:
            return
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        if self.proc is not None:
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        tarn_wait.until(lambda: not process_exists(pid), tarn_wait.SETTLE, interval=0.05)
        self.pid = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


# A client waits this long for the agent's answer (no retries: a repeated
# SET would reach the manager twice). Generous, since the answer may wait
# for a refresh on a busy machine; a case that wants an answer at once
# checks the time it took against this limit.
CLIENT_TIMEOUT = 30


def resident_kb(pid):
    """The resident memory of process pid, in kB (benchmarks)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def process_exists(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


def client_env():
    env = dict(os.environ)
    env["MIBS"] = ""
    env["MIBDIRS"] = "/nonexistent"
    env.pop("LD_PRELOAD", None)
    return env


def auth_args(version):
    if version == "1":
        return ["-v1", "-c", COMMUNITY_RW]
    if version == "2c":
        return ["-v2c", "-c", COMMUNITY_RW]
    return ["-v3", "-u", V3_USER, "-l", "authPriv", "-a", "SHA", "-A", V3_AUTH,
            "-x", "AES", "-X", V3_PRIV]


def run_client(tool, version, *args, timeout=CLIENT_TIMEOUT, retries=0):
    cmd = [tool] + auth_args(version) + ["-On", "-t", str(timeout), "-r", str(retries), AGENT] + list(args)
    r = subprocess.run(cmd, capture_output=True, text=True, env=client_env())
    return r.returncode, r.stdout, r.stderr


def parse_varbinds(text):
    """'.1.3.6... = TYPE: value' lines into [(oid, type, value)]."""
    out = []
    for line in text.splitlines():
        if " = " not in line:
            continue
        oid, rest = line.split(" = ", 1)
        if ": " in rest:
            typ, val = rest.split(": ", 1)
        else:
            typ, val = rest, ""
        if val.startswith('"') and val.endswith('"') and len(val) >= 2:
            val = val[1:-1]
        out.append((oid.lstrip("."), typ, val))
    return out


def get(version, oid):
    """One GET: (status, [(oid, type, value)], the client's whole output)."""
    rc, out, err = run_client("snmpget", version, oid)
    return rc, parse_varbinds(out), out + err


def walk(version, oid, bulk=False):
    tool = "snmpbulkwalk" if bulk else "snmpwalk"
    rc, out, err = run_client(tool, version, "-Oe", oid)
    if rc != 0:
        raise AssertionError("%s failed (%d): %s %s" % (tool, rc, out, err))
    # An empty subtree: the tools print the root's "No Such Object" or the
    # end of the MIB view; neither is a row.
    return [v for v in parse_varbinds(out)
            if not v[1].startswith("No Such Object") and not v[1].startswith("No more variables")]
