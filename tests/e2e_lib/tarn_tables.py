"""What the end-to-end tests of the module's tables share: the walk output
as cells, the simulator's journal without the notification poller, and the
table registration lines of the agent's log (the cases themselves:
tarn_case.AgentCase), and the refresh gate."""
import time

# The notification poller queries the manager as this user on its own.
POLLER_USER = "snmpTrap"
# A table's rows, once read for a user, answer that user's requests for
# this long without asking the manager again.
GATE = 5.0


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


def within_gate(case, attempt, what, undo=None, tries=3):
    """attempt()'s result from a run that took less than the gate from its
    start to its end. attempt begins with the request that reads the rows
    (the gate open), so every request of a run that fits was answered
    while the gate was closed. A run that did not fit says nothing about
    the gate (the machine was slow): undo() puts back what it changed, and
    the next run starts once the gate is open again."""
    for _ in range(tries):
        t0 = time.monotonic()
        result = attempt()
        if time.monotonic() - t0 < GATE:
            return result
        if undo is not None:
            undo()
        time.sleep(GATE + 0.3)
    case.fail("%s: %d runs each took longer than the %g s gate" % (what, tries, GATE))
