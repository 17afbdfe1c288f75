"""What the end-to-end tests of the module's tables share: the walk output
as cells, the simulator's journal without the notification poller, the
table registration lines of the agent's log, the fixture modules, and a
test case that runs the simulator and a real snmpd with the module."""
import os
import shutil
import tempfile
import unittest

import tarn_sim
import tarn_snmp

# The notification poller queries the manager as this user on its own.
POLLER_USER = "snmpTrap"


def fixture(name):
    """Path of a built fixture module of tests/mib_fixtures."""
    return os.path.join(os.environ["TARN_BINARY_DIR"], "tests", "mib_fixtures", name)


def as_cells(entry, varbinds):
    """{(column, row): value} from walk output of the table whose entry OID
    is entry; INTEGER values as int, the others as printed."""
    prefix = entry + "."
    out = {}
    for oid, typ, val in varbinds:
        assert oid.startswith(prefix), oid
        col, row = (int(x) for x in oid[len(prefix):].split("."))
        out[(col, row)] = int(val) if typ == "INTEGER" else val
    return out


def flatten(rows):
    """{row: {column: value}} into {(column, row): value}."""
    return {(c, r): v for r, cols in rows.items() for c, v in cols.items()}


def requests(sim, actions_only=False, since=0):
    """The simulator's journal from its entry since on, without the
    notification poller's own requests; with actions_only, only the entries
    that name an action."""
    return [e for e in sim.entries()[since:]
            if (not actions_only or e.get("action")) and e.get("user") != POLLER_USER]


def registered(log):
    """The names of the tables the agent's log says were registered, in
    log order."""
    return [l.split("registered table ", 1)[1].strip()
            for l in log.splitlines() if "registered table " in l]


class AgentCase(unittest.TestCase):
    """The simulator seeded from a copy of model, and a real snmpd loading
    the module (agent_kw: further Snmpd arguments); after every case the
    agent must still be alive."""
    model = None
    tmp_prefix = "tarn-e2e-"
    agent_kw = {}

    def model_path(self):
        return self.model

    def setUp(self):
        self.start_sim()
        self.start_agent(**self.agent_kw)

    def start_sim(self):
        self.dir = tempfile.mkdtemp(prefix=self.tmp_prefix)
        self.model_copy = os.path.join(self.dir, "model.xml")
        shutil.copy(self.model_path(), self.model_copy)
        self.sim = tarn_sim.Sim(self.model_copy, workdir=self.dir).start()
        self.addCleanup(self.sim.stop)

    def start_agent(self, **kw):
        os.makedirs(os.path.join(self.dir, "agent"), exist_ok=True)
        self.agent = tarn_snmp.Snmpd(workdir=os.path.join(self.dir, "agent"), **kw)
        self.agent.start()
        self.addCleanup(self.agent.stop)

    def tearDown(self):
        # The agent must have survived every case.
        self.assertTrue(self.agent.alive(), "snmpd died:\n" + self.agent.log_text())

    def rewrite_model(self, old, new):
        """Replaces old (which must be there) by new in the simulator's
        model and has it reload."""
        text = open(self.model_copy).read()
        self.assertIn(old, text)
        open(self.model_copy, "w").write(text.replace(old, new))
        self.assertEqual(self.sim.reload(), "ok")
