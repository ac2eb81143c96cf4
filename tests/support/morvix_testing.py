"""What the Python tests share (report, dist, tools): where the built
programs and the source tree are, the environment a program is run in,
fresh temporary directories, a run of the built morvix on the samples or on
logs of a test's own, and the frequency files read back by their format.

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                    "..", "support"))
    import morvix_testing as mt
    mt.configure(BIN_DIR, SOURCE_DIR)

Standard library only: it runs under the Python of the Dask tests too.
"""

import os
import re
import shutil
import subprocess
import tempfile

BIN = None     # the directory of the built programs; set by configure()
SOURCE = None  # the top of the source tree
FREQUENCY_FILES = ["morvix.%ds" % k for k in range(1, 11)]


def configure(bin_dir, source_dir):
    global BIN, SOURCE
    BIN, SOURCE = os.path.abspath(bin_dir), os.path.abspath(source_dir)


def program(name):
    """The path of the built program `name`."""
    return os.path.join(BIN, name)


def environment(**changes):
    """The test's environment as a plain shell of a user would have it: no
    COMSPEC (morvix takes the interpreter beside itself), no COLUMNS, the C
    locale; with `changes` made (a value of None removes an entry)."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("COMSPEC", "COLUMNS", "LANG", "LANGUAGE") and not k.startswith("LC_")}
    env["LC_ALL"] = "C"
    for key, value in changes.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


class TempDir:
    """A fresh directory, removed with everything in it at the end:
    `with TempDir() as path:`, or `cls.enterClassContext(TempDir())`."""

    def __init__(self, prefix="morvix-test-"):
        self.prefix = prefix

    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix=self.prefix)
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)


def run_morvix(directory):
    """Runs the built morvix on the logs in `directory`; the run must complete."""
    subprocess.run([program("morvix")], cwd=directory, env=environment(),
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True, timeout=300)
    with open(os.path.join(directory, "morvix.log"), "rb") as f:
        assert b"\r\nEnd " in f.read(), "the run in %s did not complete" % directory


def run_samples(directory):
    """Copies the sample logs into `directory` and runs the built morvix there."""
    for name in os.listdir(os.path.join(SOURCE, "samples")):
        if name.lower().endswith(".qbl"):
            shutil.copy(os.path.join(SOURCE, "samples", name), directory)
    run_morvix(directory)


def frequency_file(directory, k):
    """The bytes of the frequency file of channel `k` in `directory`."""
    with open(os.path.join(directory, FREQUENCY_FILES[k - 1]), "rb") as f:
        return f.read()


def read_frequency_file(path):
    """[(count, value bytes)] of a frequency file, read by its format."""
    with open(path, "rb") as f:
        data = f.read()
    lines = []
    for line in re.split(b"\r\n?", data):
        if line == b"" and not lines:
            continue
        m = re.match(rb"^ *([0-9]+) (.*)$", line, re.S)
        if m:
            lines.append((int(m.group(1)), m.group(2)))
    return lines
