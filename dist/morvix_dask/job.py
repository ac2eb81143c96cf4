"""The client side of a job: the parts to their workers, the results back,
and morvix-merge over them.

Each part's task is restricted to the worker its logs live on.  A task whose
worker dies is sent again to the worker of that name once it is back (a
nanny restarts it under a new address), at most `retries` times; a task
that ends with a failure fails the whole job with its report.  Results are
kept by part: a retried task's result replaces the one before, so no part is
ever counted twice.
"""

import os
import subprocess
import sys
import tempfile
import time
import uuid

import cloudpickle
from distributed import Client, wait
from distributed.comm.core import CommClosedError
from distributed.scheduler import KilledWorker

from . import task

FREQUENCY_FILES = task.FREQUENCY_FILES

# Exit statuses beyond those of morvix-merge, which pass through.
STATUS_PART_FAILED = 1
STATUS_BAD_CALL = 2
STATUS_CLUSTER = 6
STATUS_INTERRUPTED = 130


class JobError(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


def say(message):
    print("morvix-dask: " + message, file=sys.stderr, flush=True)


class Assignment:
    """WORKER=DIR: a worker's name or address and a log directory there."""

    def __init__(self, index, worker, directory):
        self.index = index
        self.worker = worker
        self.directory = directory

    def label(self):
        return "%s=%s" % (self.worker, self.directory)


def parse_assignment(index, text):
    worker, sep, directory = text.partition("=")
    if not sep or not worker or not directory:
        raise JobError(STATUS_BAD_CALL, "'%s' ist nicht WORKER=VERZ" % text)
    if not os.path.isabs(directory):
        raise JobError(STATUS_BAD_CALL, "'%s': VERZ muss ein absoluter Pfad auf dem Worker sein"
                       % text)
    return Assignment(index, worker, os.path.normpath(directory))


def _workers(client):
    """name -> address and address -> address of the workers there now."""
    known = {}
    for address, info in client.scheduler_info()["workers"].items():
        known[address] = address
        known[str(info.get("name"))] = address
    return known


def _resolve(client, worker, wait_seconds):
    deadline = time.monotonic() + wait_seconds
    while True:
        address = _workers(client).get(worker)
        if address:
            return address
        if time.monotonic() > deadline:
            return None
        time.sleep(0.5)


def _wait(futures, seconds, return_when):
    """Waits for the futures, at most `seconds`; Dask's wait raises at the
    end of its time, which is no failure here."""
    try:
        wait(futures, timeout=seconds, return_when=return_when)
    except TimeoutError:
        pass


def _stamp(t):
    lt = time.localtime(t)
    return time.strftime("%m-%d-%Y %H:%M:%S", lt)


def _stage(results, staging):
    """The parts' results as directories morvix-merge takes: the ten files
    and a run log of the moment of staging (the part itself was checked on
    its worker by morvix-merge --count); parts without values as :LINES.
    Returns the operands, each with the index of its part."""
    operands = []
    stamp = _stamp(time.time())
    for index in sorted(results):
        result = results[index]
        if not result["files"]:
            operands.append((":%d" % result["total"], index))
            continue
        directory = os.path.join(staging, "part-%d" % index)
        os.mkdir(directory)
        with open(os.path.join(directory, "morvix.log"), "wb") as f:
            f.write(("===\r\nStart %s\r\nEnd %s\r\n" % (stamp, stamp)).encode("ascii"))
        for name, data in zip(FREQUENCY_FILES, result["files"]):
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data)
        operands.append(("%s:%d" % (directory, result["total"]), index))
    return operands


def _merge(merge, outdir, operands, labels):
    """Runs morvix-merge; its messages name the parts as the user named them."""
    done = subprocess.run([merge, outdir] + [o for o, _ in operands], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = done.stdout.decode("utf-8", errors="replace")
    err = done.stderr.decode("utf-8", errors="replace")
    for operand, index in operands:
        named = "%s (%s)" % (labels[index], operand[operand.rfind(":") + 1:])
        out = out.replace("Teil " + operand + ":", "Teil " + named + ":")
        err = err.replace("Teil " + operand + ":", "Teil " + named + ":")
    sys.stdout.write(out)
    sys.stdout.flush()
    sys.stderr.write(err)
    return done.returncode


class Job:
    def __init__(self, client, assignments, scratch, bin_dir, retries, worker_wait):
        self.client = client
        self.assignments = assignments
        self.scratch = scratch
        self.bin_dir = bin_dir
        self.retries = retries
        self.worker_wait = worker_wait
        self.token = uuid.uuid4().hex[:12]
        self.current = {}    # index -> future of its latest attempt
        self.address = {}    # index -> the worker address it was sent to
        self.attempts = {}   # index -> attempts so far
        self.lost_since = {}  # index -> when its worker was found gone
        self.results = {}    # index -> result of its latest attempt

    def submit(self, assignment, address):
        index = assignment.index
        attempt = self.attempts.get(index, 0) + 1
        self.attempts[index] = attempt
        request = {"index": index, "attempt": attempt, "directory": assignment.directory,
                "scratch": self.scratch, "bin_dir": self.bin_dir}
        key = "morvix-part-%d-%d-%s" % (index, attempt, self.token)
        self.current[index] = self.client.submit(
            task.run_part, request, key=key, workers=[address], allow_other_workers=False,
            pure=False, retries=0)
        self.address[index] = address
        self.lost_since.pop(index, None)

    def retry(self, assignment, why):
        index = assignment.index
        if self.attempts[index] > self.retries:
            raise JobError(STATUS_CLUSTER, "Teil %s: %s; nach %d Versuchen aufgegeben"
                           % (assignment.label(), why, self.attempts[index]))
        since = self.lost_since.setdefault(index, time.monotonic())
        address = _workers(self.client).get(assignment.worker)
        if address and address != self.address[index]:
            say("Teil %s: %s; neuer Versuch auf %s" % (assignment.label(), why, address))
            old = self.current[index]
            self.submit(assignment, address)
            self.client.cancel([old])
        elif time.monotonic() - since > self.worker_wait:
            raise JobError(STATUS_CLUSTER, "Teil %s: %s, und der Worker %s ist seit %d s nicht "
                           "zurueck" % (assignment.label(), why, assignment.worker,
                                        self.worker_wait))

    def run(self):
        for a in self.assignments:
            address = _resolve(self.client, a.worker, self.worker_wait)
            if not address:
                raise JobError(STATUS_CLUSTER, "kein Worker '%s' am Scheduler (nach %d s)"
                               % (a.worker, self.worker_wait))
            self.address[a.index] = address
        self.probe()
        for a in self.assignments:
            self.submit(a, self.address[a.index])
        by_index = {a.index: a for a in self.assignments}
        while len(self.results) < len(self.assignments):
            pending = [self.current[i] for i in by_index if i not in self.results]
            _wait(pending, 1, "FIRST_COMPLETED")
            workers = set(_workers(self.client).values())
            for index, assignment in by_index.items():
                if index in self.results:
                    continue
                future = self.current[index]
                if future.status == "finished":
                    result = future.result()
                    if not result["ok"]:
                        raise JobError(STATUS_PART_FAILED, "Teil %s: %s"
                                       % (assignment.label(), result["report"]))
                    # Kept by part: a later attempt's result replaces it.
                    self.results[index] = result
                    say("Teil %s: %d Zeilen" % (assignment.label(), result["total"]))
                elif future.status == "error":
                    error = future.exception()
                    if not isinstance(error, KilledWorker):
                        raise JobError(STATUS_PART_FAILED, "Teil %s: %s: %s"
                                       % (assignment.label(), type(error).__name__, error))
                    self.retry(assignment, "der Worker fiel aus (%s)" % error)
                elif future.status == "cancelled":
                    self.retry(assignment, "die Aufgabe wurde abgebrochen")
                elif self.address[index] not in workers:
                    self.retry(assignment, "der Worker %s ist weg" % self.address[index])
        self.check_distinct(self.results)
        return self.results

    def probe(self):
        """Every directory looked at on its worker before any run: one that
        is missing fails the job at once, and one directory named twice (by
        two names of a worker, or two paths) would be counted twice."""
        futures = {}
        for a in self.assignments:
            request = {"index": a.index, "attempt": 0, "directory": a.directory,
                    "scratch": self.scratch, "bin_dir": self.bin_dir}
            futures[a.index] = self.client.submit(
                task.probe_part, request, key="morvix-probe-%d-%s" % (a.index, self.token),
                workers=[self.address[a.index]], allow_other_workers=False, pure=False)
        _wait(list(futures.values()), self.worker_wait, "ALL_COMPLETED")
        probed = {}
        for a in self.assignments:
            future = futures[a.index]
            if future.status != "finished":
                raise JobError(STATUS_CLUSTER, "Teil %s: der Worker antwortet nicht" % a.label())
            result = future.result()
            if not result["ok"]:
                raise JobError(STATUS_PART_FAILED, "Teil %s: %s" % (a.label(), result["report"]))
            probed[a.index] = result
        self.check_distinct(probed)

    def check_distinct(self, results):
        by_index = {a.index: a for a in self.assignments}
        seen = {}
        for index in sorted(results):
            where = (results[index]["host"], tuple(results[index]["identity"]))
            if where in seen:
                raise JobError(STATUS_BAD_CALL, "%s und %s sind dasselbe Verzeichnis; jeder Teil "
                               "zaehlt nur einmal" % (by_index[seen[where]].label(),
                                                      by_index[index].label()))
            seen[where] = index


def run_job(scheduler, outdir, assignments, scratch, bin_dir, merge, retries, worker_wait,
            connect_timeout=15):
    # The task module travels with the job, so the workers need only Dask
    # and the Morvix programs.
    cloudpickle.register_pickle_by_value(task)
    try:
        client = Client(scheduler, timeout=connect_timeout)
    except (OSError, TimeoutError) as e:
        raise JobError(STATUS_CLUSTER, "kein Scheduler unter %s (%s)" % (scheduler, e))
    try:
        job = Job(client, assignments, scratch, bin_dir, retries, worker_wait)
        try:
            results = job.run()
        except (OSError, CommClosedError) as e:
            raise JobError(STATUS_CLUSTER, "Verbindung zum Scheduler %s verloren (%s)"
                           % (scheduler, e))
        finally:
            try:
                client.cancel([f for f in job.current.values()])
            except (OSError, CommClosedError):
                pass
    finally:
        client.close()
    with tempfile.TemporaryDirectory(prefix="morvix-dask-") as staging:
        operands = _stage(results, staging)
        labels = {a.index: a.label() for a in assignments}
        return _merge(merge, outdir, operands, labels)
