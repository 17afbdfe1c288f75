"""Where things are for the end-to-end tests, the benchmark and the demo.

Programs are named by their CMake target: the build writes NAME=PATH lines
from $<TARGET_FILE:...> into $TARN_BINARY_DIR/tarn_programs.txt (the list
is TARN_E2E_PROGRAMS in cmake/tarn_testing.cmake), so a target whose output
moves needs no edit in any test. Fixture files are under
$TARN_SOURCE_DIR/tests/data."""
import os

_programs = None


def program(target):
    """The path of the program or module the build made for target."""
    global _programs
    if _programs is None:
        table = os.path.join(os.environ["TARN_BINARY_DIR"], "tarn_programs.txt")
        with open(table) as f:
            _programs = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    if target not in _programs:
        raise KeyError("%s is not a program of this build (TARN_E2E_PROGRAMS in "
                       "cmake/tarn_testing.cmake)" % target)
    return _programs[target]


def text(path):
    """The file's text; "" while it does not exist (a log or a journal not
    written yet)."""
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def data(*parts):
    """A path below tests/data of the source tree."""
    return os.path.join(os.environ["TARN_SOURCE_DIR"], "tests", "data", *parts)


def emit(text, out=None):
    """Prints a benchmark's results and writes them to out when given."""
    print(text)
    if out:
        with open(out, "w") as f:
            f.write(text)
