"""Starts and drives the manager-daemon simulator (tgrd_sim) for end-to-end
tests: its model file, its fault switches, and its journal of connections."""
import os
import subprocess
import tempfile
import time


def sim_binary():
    return os.path.join(os.environ["TARN_BINARY_DIR"], "sim", "tgrd", "tgrd_sim")


def models_dir():
    return os.path.join(os.environ["TARN_SOURCE_DIR"], "tests", "data", "models")


def stop_process(proc, timeout=10):
    """Ends a process started by a test: SIGTERM, then SIGKILL after timeout s."""
    proc.terminate()
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def journal_decode(value):
    """Undo the journal's %XX escapes; "" is the empty text."""
    if value in ('""', "-"):
        return ""
    out = bytearray()
    i = 0
    while i < len(value):
        if value[i] == "%" and i + 3 <= len(value):
            out.append(int(value[i + 1:i + 3], 16))
            i += 3
        else:
            out += value[i].encode()
            i += 1
    return out.decode(errors="replace")


class Sim:
    """One simulator on 127.0.0.1:5311 with a control socket and a journal."""

    def __init__(self, model, workdir=None, faults=()):
        self.dir = workdir or tempfile.mkdtemp(prefix="tarn-sim-")
        self.model = model if os.path.isabs(model) else os.path.join(models_dir(), model)
        self.journal = os.path.join(self.dir, "journal")
        self.control = os.path.join(self.dir, "control")
        self.ready = os.path.join(self.dir, "ready")
        self.faults = list(faults)
        self.proc = None

    def start(self):
        cmd = [sim_binary(), "--model", self.model, "--journal", self.journal,
               "--control", self.control, "--ready", self.ready]
        for f in self.faults:
            cmd += ["--fault", f]
        self.errlog = open(os.path.join(self.dir, "sim.err"), "w")
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=self.errlog,
                                     stderr=subprocess.STDOUT)
        deadline = time.time() + 20
        while not os.path.exists(self.ready):
            if self.proc.poll() is not None:
                raise RuntimeError("tgrd_sim exited with %d: %s" % (
                    self.proc.returncode, open(os.path.join(self.dir, "sim.err")).read()))
            if time.time() > deadline:
                raise RuntimeError("tgrd_sim never became ready")
            time.sleep(0.02)
        return self

    def ctl(self, *words):
        r = subprocess.run([sim_binary(), "--ctl", self.control] + list(words),
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError("tgrd_sim --ctl %s: %s %s" % (" ".join(words), r.stdout, r.stderr))
        return r.stdout.strip()

    def reload(self, model=None):
        if model is not None:
            self.model = model if os.path.isabs(model) else os.path.join(models_dir(), model)
            return self.ctl("reload", self.model)
        return self.ctl("reload")

    def fault(self, spec):
        return self.ctl("fault", spec)

    def clear(self):
        return self.ctl("clear")

    def entries(self):
        """The journal as a list of dicts, one per connection, in the order
        the connections were accepted. The simulator writes a connection's
        line when the connection ends, so lines can land out of order or a
        moment after the client is done: wait until the connection numbers
        run without a gap and the journal has stopped growing."""
        deadline = time.time() + 3
        last = None
        while True:
            got = self._read_entries()
            conns = sorted(int(e.get("conn", 0)) for e in got)
            contiguous = conns == list(range(1, len(conns) + 1)) if conns and conns[0] == 1 else not conns
            if (contiguous and last is not None and len(got) == len(last)) or time.time() > deadline:
                return sorted(got, key=lambda e: int(e.get("conn", 0)))
            last = got
            time.sleep(0.05)

    def _read_entries(self):
        out = []
        try:
            with open(self.journal) as f:
                for line in f:
                    e = {}
                    for field in line.split():
                        if "=" in field:
                            k, v = field.split("=", 1)
                            e[k] = journal_decode(v)
                    out.append(e)
        except FileNotFoundError:
            pass
        return out

    def stop(self):
        if self.proc is None:
            return
        stop_process(self.proc)
        self.proc = None
        self.errlog.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
