"""Pass/fail bookkeeping for an end-to-end script: check() prints one line
per check and remembers the failed ones; run_case() runs the named case
inside tests/launcher/ns_run.sh and gives the script's exit status."""
import os
import sys

failures = []


def check(name, cond, detail=""):
    if not cond:
        failures.append(name)
        print("FAIL %s\n%s" % (name, detail), file=sys.stderr)
    else:
        print("ok   %s" % name)


def run_case(script, cases, case):
    """0 when every check of cases[case] passed, 1 when one failed, 2 when
    not run inside the launcher."""
    if os.environ.get("TARN_IN_NAMESPACE") != "1":
        print("%s runs inside tests/launcher/ns_run.sh" % script, file=sys.stderr)
        return 2
    cases[case]()
    if failures:
        print("%d check(s) failed: %s" % (len(failures), ", ".join(failures)), file=sys.stderr)
        return 1
    return 0
