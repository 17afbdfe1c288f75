"""Waiting in the end-to-end tests. The suite must pass with every CPU
busy, so a test never waits a fixed moment for something to have happened:
it polls for the thing itself, with a limit far above what an idle machine
needs. Reaching a limit means the thing did not happen, not that the
machine was slow."""
import time

# A simulator, agent or receiver becoming ready.
STARTUP = 60
# A journal or log catching up with what has already happened.
SETTLE = 60
# One program run from start to end.
RUN = 120


def until(cond, timeout, interval=0.02):
    """cond()'s first true value, or its last one once timeout s have
    passed."""
    deadline = time.monotonic() + timeout
    while True:
        value = cond()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)
