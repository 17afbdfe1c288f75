"""The bases of the end-to-end test cases.

Every test script is a unittest module run inside tests/launcher/ns_run.sh
with tests/e2e_lib on PYTHONPATH (tarn_add_e2e_test in
cmake/tarn_testing.cmake); a ctest entry selects its cases with unittest's
own arguments (a class, Class.test_name, or -k PATTERN).

ProgramCase drives programs, often against a simulator: a work directory
of its own, program runs with limits that hold on a busy machine, and every
process it starts stopped when the case ends, also when it fails.
AgentCase adds the manager-daemon simulator and a real snmpd loading the
module; after every case the agent must still be alive."""
import os
import shutil
import subprocess
import tempfile
import unittest
from unittest import mock

import tarn_sim
import tarn_snmp
import tarn_wait


def end_process(p):
    """Stops p unless it has ended, and closes its pipes."""
    if p.poll() is None:
        tarn_sim.stop_process(p)
    for f in (p.stdin, p.stdout, p.stderr):
        if f is not None:
            f.close()


class ProgramCase(unittest.TestCase):
    tmp_prefix = "tarn-e2e-"
    # Where the work directory is made; None: the system's temporary one.
    work_parent = None
    # Set in the test's own environment for the case, so that every process
    # it starts (simulators included) sees it.
    environ = {}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if os.environ.get("TARN_IN_NAMESPACE") != "1":
            raise RuntimeError("%s runs inside tests/launcher/ns_run.sh" % cls.__module__)

    def setUp(self):
        super().setUp()
        self.enterContext(mock.patch.dict(os.environ, self.environ))
        self.dir = tempfile.mkdtemp(prefix=self.tmp_prefix, dir=self.work_parent)
        self.addCleanup(shutil.rmtree, self.dir, True)

    def run_program(self, argv, prefix=(), env=None, cwd=None, timeout=tarn_wait.RUN):
        """Runs prefix + argv to its end (prefix: e.g. a setpriv), env added
        to the environment; the CompletedProcess, output as text."""
        return subprocess.run(list(prefix) + list(argv), capture_output=True, text=True,
                              env=dict(os.environ, **(env or {})), cwd=cwd, timeout=timeout)

    def start(self, argv, prefix=(), env=None, **popen_kw):
        """Starts prefix + argv, by default with its output piped as text;
        stopped when the case ends unless it has ended before."""
        popen_kw.setdefault("stdin", subprocess.DEVNULL)
        popen_kw.setdefault("stdout", subprocess.PIPE)
        popen_kw.setdefault("stderr", subprocess.PIPE)
        popen_kw.setdefault("text", True)
        p = subprocess.Popen(list(prefix) + list(argv), env=dict(os.environ, **(env or {})),
                             **popen_kw)
        self.addCleanup(end_process, p)
        return p

    def finish(self, p, timeout=tarn_wait.RUN):
        """Waits for a started process: (status, stdout, stderr)."""
        out, err = p.communicate(timeout=timeout)
        return p.returncode, out, err

    def wait_for(self, cond, what, timeout=tarn_wait.SETTLE, interval=0.02):
        """cond()'s first true value; the case fails when there is none
        within timeout s."""
        value = tarn_wait.until(cond, timeout, interval)
        if not value:
            self.fail("%s: not within %d s" % (what, timeout))
        return value


class AgentCase(ProgramCase):
    """The simulator seeded from a copy of model, and a real snmpd loading
    the module (agent_kw: further Snmpd arguments; agent_at_setup False:
    the case starts it itself); after every case the agent must still be
    alive."""
    model = None
    sim_faults = ()
    agent_kw = {}
    agent_at_setup = True

    def model_path(self):
        return self.model

    def write_model_copy(self, path):
        """The simulator's model file: a copy of model_path()."""
        shutil.copy(self.model_path(), path)

    def setUp(self):
        super().setUp()
        self.start_sim()
        if self.agent_at_setup:
            self.start_agent(**self.agent_kw)

    def start_sim(self):
        self.model_copy = os.path.join(self.dir, "model.xml")
        self.write_model_copy(self.model_copy)
        self.sim = tarn_sim.Sim(self.model_copy, workdir=self.dir, faults=self.sim_faults).start()
        self.addCleanup(self.sim.stop)

    def start_agent(self, **kw):
        os.makedirs(os.path.join(self.dir, "agent"), exist_ok=True)
        self.agent = tarn_snmp.Snmpd(workdir=os.path.join(self.dir, "agent"), **kw)
        self.agent.start()
        self.addCleanup(self.agent.stop)

    def tearDown(self):
        # The agent must have survived every case.
        agent = getattr(self, "agent", None)
        if agent is not None:
            self.assertTrue(agent.answers(), "snmpd died:\n" + agent.log_text())
        super().tearDown()

    def rewrite_model(self, old, new):
        """Replaces old (which must be there) by new in the simulator's
        model and has it reload."""
        with open(self.model_copy) as f:
            text = f.read()
        self.assertIn(old, text)
        with open(self.model_copy, "w") as f:
            f.write(text.replace(old, new))
        self.assertEqual(self.sim.reload(), "ok")
