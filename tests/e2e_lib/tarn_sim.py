"""Starts and drives the manager-daemon simulator (tgrd_sim) for end-to-end
tests: its model file, its fault switches, and its journal of connections."""
import os
import subprocess
import tempfile

import tarn_paths
import tarn_wait


def models_dir():
    return tarn_paths.data("models")


def stop_process(proc, timeout=10):
    """Ends a process started by a test: SIGTERM, then SIGKILL after timeout s."""
    proc.terminate()
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def percent_decode(text):
    """Undo a journal's %XX escapes."""
    out = bytearray()
    i = 0
    while i < len(text):
        if text[i] == "%" and i + 3 <= len(text):
            out.append(int(text[i + 1:i + 3], 16))
            i += 3
        else:
            out += text[i].encode()
            i += 1
    return out.decode(errors="replace")


def journal_decode(value):
    """A journal value: "" and "-" are the empty text."""
    if value in ('""', "-"):
        return ""
    return percent_decode(value)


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
        cmd = [tarn_paths.program("tgrd_sim"), "--model", self.model, "--journal", self.journal,
               "--control", self.control, "--ready", self.ready]
        for f in self.faults:
            cmd += ["--fault", f]
        self.errlog = open(os.path.join(self.dir, "sim.err"), "w")
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=self.errlog,
                                     stderr=subprocess.STDOUT)
        tarn_wait.until(lambda: os.path.exists(self.ready) or self.proc.poll() is not None,
                        tarn_wait.STARTUP)
        if self.proc.poll() is not None:
            raise RuntimeError("tgrd_sim exited with %d: %s" % (
                self.proc.returncode, open(os.path.join(self.dir, "sim.err")).read()))
        if not os.path.exists(self.ready):
            raise RuntimeError("tgrd_sim never became ready")
        return self

    def ctl(self, *words):
        r = subprocess.run([tarn_paths.program("tgrd_sim"), "--ctl", self.control] + list(words),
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
        line when the connection ends, which may be a moment after the
        client is done, so a running simulator is first asked to answer
        once every connection it accepted has ended and been journalled."""
        if self.proc is not None:
            self.settle()
        return sorted(self._read_entries(), key=lambda e: int(e.get("conn", 0)))

    def settle(self):
        """Whether every connection accepted so far has ended and is
        journalled. The simulator answers "idle" within 10 s or not at all
        (a client still holds a connection); it is asked for up to a
        minute."""
        for _ in range(tarn_wait.SETTLE // 10):
            r = subprocess.run([tarn_paths.program("tgrd_sim"), "--ctl", self.control, "idle"],
                               capture_output=True, text=True)
            if r.returncode == 0:
                return True
        return False

    def _read_entries(self):
        return [dict((k, journal_decode(v)) for k, _, v in
                     (field.partition("=") for field in line.split() if "=" in field))
                for line in tarn_paths.text(self.journal).splitlines()]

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
