"""The part of a job that runs on a worker: Morvix in one log directory.

This module is sent to the workers with the job (pickled by value), so a
worker needs Python with Dask's distributed package and the Morvix programs,
but not this package.  A part's failure is returned as a result, not raised:
the report then reaches the client as plain data.
"""

import fcntl
import os
import shutil
import socket
import subprocess
import tempfile
import time

FREQUENCY_FILES = ["morvix.%ds" % k for k in range(1, 11)]

# A run of an earlier attempt whose worker died may still be ending (it is
# sent SIGTERM when its worker goes): its directory lock is waited for.
LOCK_WAIT_SECONDS = 60


def _console_tail(console, lines=4):
    text = console.decode("cp437", errors="replace").replace("\r\n", "\n")
    kept = [line for line in text.split("\n") if line.strip()]
    return "\n".join(kept[-lines:])


def _failed(part, report, console=b""):
    tail = _console_tail(console) if console else ""
    return {"index": part["index"], "attempt": part["attempt"], "ok": False,
            "report": report + ("\n" + tail if tail else "")}


def _wait_for_directory_lock(directory):
    fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    try:
        deadline = time.monotonic() + LOCK_WAIT_SECONDS
        while True:
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                fcntl.flock(fd, fcntl.LOCK_UN)
                return True
            except BlockingIOError:
                if time.monotonic() > deadline:
                    return False
                time.sleep(0.2)
    finally:
        os.close(fd)


def _copy_logs(source, target):
    for name in sorted(os.listdir(source)):
        path = os.path.join(source, name)
        if name.lower().endswith(".qbl") and os.path.isfile(path):
            shutil.copyfile(path, os.path.join(target, name))


def _run(command, cwd):
    # The run ends when its worker dies (SIGTERM through the parent-death
    # signal), so a retried part never meets a run of the attempt before.
    if shutil.which("setpriv"):
        command = ["setpriv", "--pdeathsig", "TERM", "--"] + command
    return subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def _ended_with_report(console):
    """Whether the run's console ends with a failure report rather than the
    last channel's line."""
    tail = _console_tail(console, 1)
    return not (tail.startswith("mit ") and tail.endswith("Eintraegen."))


def probe_part(part):
    """What a part's directory is on this worker, before anything runs: its
    machine and file identity (so one directory is never two parts), or why
    it cannot be a part."""
    directory = part["directory"]
    for program in ("morvix", "morvix-merge"):
        path = os.path.join(part["bin_dir"], program)
        if not os.access(path, os.X_OK):
            return _failed(part, "%s fehlt auf %s" % (path, socket.gethostname()))
    if not os.path.isdir(directory):
        return _failed(part, "kein Verzeichnis %s auf %s" % (directory, socket.gethostname()))
    st = os.stat(directory)
    return {"index": part["index"], "attempt": part["attempt"], "ok": True,
            "host": socket.gethostname(), "identity": (st.st_dev, st.st_ino)}


def run_part(part):
    """Runs Morvix for one part and returns its result as a dict; a failure
    of the part (or of this code) is a result too, with its report."""
    try:
        return _run_part(part)
    except Exception as e:  # noqa: BLE001 - every failure goes back as the part's report
        return _failed(part, "Fehler auf %s: %s: %s" % (socket.gethostname(),
                                                        type(e).__name__, e))


def _run_part(part):
    """Runs Morvix for one part and returns its result as a dict.

    part: index, attempt, directory (absolute, on this worker), scratch
    (run in a copy of the logs instead of the directory), bin_dir (where
    morvix and morvix-merge are on this worker).
    """
    directory = part["directory"]
    morvix = os.path.join(part["bin_dir"], "morvix")
    merge = os.path.join(part["bin_dir"], "morvix-merge")
    probed = probe_part(part)
    if not probed["ok"]:
        return probed
    scratch = None
    work = directory
    try:
        if part["scratch"]:
            scratch = tempfile.mkdtemp(prefix="morvix-part-")
            _copy_logs(directory, scratch)
            work = scratch
        elif not _wait_for_directory_lock(directory):
            return _failed(part, "in %s laeuft seit %d s ein anderer Lauf"
                           % (directory, LOCK_WAIT_SECONDS))
        run = _run([morvix], work)
        counted = subprocess.run([merge, "--count", work], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if counted.returncode != 0:
            report = counted.stderr.decode("ascii", errors="replace").strip()
            return _failed(part, report,
                           run.stdout if _ended_with_report(run.stdout) else b"")
        total, usable = (int(n) for n in counted.stdout.split())
        files = None
        if usable > 0:
            files = []
            for name in FREQUENCY_FILES:
                with open(os.path.join(work, name), "rb") as f:
                    files.append(f.read())
        return {"index": part["index"], "attempt": part["attempt"], "ok": True,
                "host": probed["host"], "identity": probed["identity"],
                "total": total, "usable": usable, "files": files}
    finally:
        if scratch:
            shutil.rmtree(scratch, ignore_errors=True)
