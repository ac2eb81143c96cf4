#!/usr/bin/python3
"""morvix-dask on a real Dask cluster on this machine, bound to 127.0.0.1.

    dask_test.py BIN_DIR SOURCE_DIR

A scheduler and three workers (each under its nanny, as `dask-worker` starts
them) run for the whole file and are torn down on every exit.  The access log
of the shared data, converted to ten Quobal logs, is split into three parts,
each in a directory of its own assigned to a different worker; the job's ten
files must equal those of one run over all ten logs.  Then a worker is killed
during its part: its nanny brings it back and the part is run again, with the
same result; and a worker that does not come back fails the job with a clear
message and writes nothing.

Exits 77 (skipped) when /usr/bin/python3 lacks Dask's distributed package
(scripts/install-deps --test installs it) or the access log is missing.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import morvix_testing as mt  # noqa: E402

if len(sys.argv) > 2:
    mt.configure(sys.argv[1], sys.argv[2])
APACHE_LOG = os.environ.get("MORVIX_APACHE_LOG") or (
    os.path.join(mt.SOURCE or ".", "..", "shared", "data", "apache_logs"))
WORKERS = ["w1", "w2", "w3"]

try:
    import distributed  # noqa: F401
    from distributed import Client
except ImportError:
    print("SKIP: /usr/bin/python3 has no distributed (scripts/install-deps --test)")
    sys.exit(77)


def started(command, log, cwd):
    # Own session: the whole group (nanny and worker) goes on teardown. The
    # parent-death signal ends it even when this test is killed outright.
    return subprocess.Popen(["setpriv", "--pdeathsig", "KILL", "--"] + command, cwd=cwd,
                            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                            start_new_session=True)


def ended(pid, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with open("/proc/%d/stat" % pid) as f:
                if f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X"):
                    return True
        except FileNotFoundError:
            return True
        time.sleep(0.1)
    return False


def stop(process):
    if process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(timeout=10)
    except (subprocess.TimeoutExpired, ProcessLookupError):
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()


class Cluster:
    def __init__(self, directory):
        self.directory = directory
        self.processes = {}
        self.logs = []
        self.client = None
        os.makedirs(directory)
        try:
            self.start_all()
        except BaseException:
            self.close()
            raise

    def start_all(self):
        directory = self.directory
        scheduler_file = os.path.join(directory, "scheduler.json")
        self.start("scheduler", ["dask-scheduler", "--host", "127.0.0.1", "--port", "0",
                                 "--dashboard-address", "127.0.0.1:0",
                                 "--scheduler-file", scheduler_file])
        deadline = time.monotonic() + 60
        while not os.path.exists(scheduler_file):
            if time.monotonic() > deadline or self.processes["scheduler"].poll() is not None:
                raise RuntimeError("no scheduler:\n" + self.log_tail("scheduler"))
            time.sleep(0.1)
        time.sleep(0.2)
        with open(scheduler_file) as f:
            self.address = json.load(f)["address"]
        assert self.address.startswith("tcp://127.0.0.1:"), self.address
        for name in WORKERS:
            self.start(name, ["dask-worker", self.address, "--name", name,
                              "--host", "127.0.0.1", "--dashboard-address", "127.0.0.1:0",
                              "--nthreads", "1", "--death-timeout", "60",
                              "--local-directory", os.path.join(directory, name)])
        self.client = Client(self.address, timeout=30)
        self.client.wait_for_workers(len(WORKERS), timeout=60)

    def start(self, name, command):
        log = open(os.path.join(self.directory, name + ".log"), "wb")
        self.logs.append(log)
        self.processes[name] = started(command, log, self.directory)

    def log_tail(self, name, lines=15):
        with open(os.path.join(self.directory, name + ".log"), "rb") as f:
            return b"\n".join(f.read().splitlines()[-lines:]).decode(errors="replace")

    def worker_address(self, name):
        for address, info in self.client.scheduler_info()["workers"].items():
            if info["name"] == name:
                return address
        return None

    def worker_pid(self, name):
        address = self.worker_address(name)
        return self.client.run(os.getpid, workers=[address])[address]

    def close(self):
        try:
            if self.client:
                self.client.close()
        finally:
            for process in self.processes.values():
                stop(process)
            for log in self.logs:
                log.close()


class DaskRunnerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = cls.enterClassContext(mt.TempDir("morvix-dask-test-"))
        source = os.path.join(cls.tmp, "all")
        subprocess.run([os.path.join(mt.SOURCE, "bench", "corpus", "convert-apache"),
                        "--source", APACHE_LOG, "--files", "10", "--echo-every", "50", source],
                       check=True, stdout=subprocess.DEVNULL)
        cls.logs = sorted(n for n in os.listdir(source) if n.endswith(".qbl"))
        cls.single = source
        mt.run_morvix(source)
        cls.cluster = Cluster(os.path.join(cls.tmp, "cluster"))
        cls.addClassCleanup(cls.cluster.close)

    def parts(self, name):
        """Three directories holding files 1-3, 4-6 and 7-10 of the logs."""
        split = [self.logs[0:3], self.logs[3:6], self.logs[6:]]
        directories = []
        for i, names in enumerate(split):
            d = os.path.join(self.tmp, name, "part%d" % i)
            os.makedirs(d)
            for n in names:
                shutil.copyfile(os.path.join(self.single, n), os.path.join(d, n))
            directories.append(d)
        return directories

    def job(self, outdir, parts, *options, bin_dir=None):
        command = [mt.program("morvix-dask"), "--scheduler", self.cluster.address]
        command += list(options)
        if bin_dir:
            command += ["--bin-dir", bin_dir]
        command += [outdir] + ["%s=%s" % (w, d) for w, d in zip(WORKERS, parts)]
        return subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def finished(self, job, timeout=120):
        try:
            out, err = job.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            job.kill()
            out, err = job.communicate()
            self.fail("the job did not end:\n" + err + self.cluster.log_tail("scheduler"))
        return job.returncode, out, err

    def assertSameAsSingleRun(self, outdir):
        for k, name in enumerate(mt.FREQUENCY_FILES, 1):
            self.assertEqual(mt.frequency_file(outdir, k), mt.frequency_file(self.single, k), name)

    def wrapped_bin(self, name, sleeping_part):
        """The built programs, but morvix sleeps at the first start in
        `sleeping_part`, so a worker can be killed during that part."""
        d = os.path.join(self.tmp, name + "-bin")
        os.makedirs(d)
        for program in ("morvix-merge", "morvix-shell", "msort"):
            os.symlink(mt.program(program), os.path.join(d, program))
        mark = os.path.join(self.tmp, name + "-started")
        with open(os.path.join(d, "morvix"), "w") as f:
            f.write('#!/bin/sh\nif [ "$PWD" = "%s" ] && [ ! -e "%s" ]; then\n'
                    '  echo $$ >"%s"; exec sleep 60\nfi\nexec "%s"\n'
                    % (sleeping_part, mark, mark, mt.program("morvix")))
        os.chmod(os.path.join(d, "morvix"), 0o755)
        return d, mark

    def job_with_a_sleeping_part(self, name, part, worker_wait):
        """(parts, output directory, job, mark) of a job whose part `part`
        sleeps at its first start, once that part has started."""
        parts = self.parts(name)
        bin_dir, mark = self.wrapped_bin(name, parts[part])
        outdir = os.path.join(self.tmp, name, "out")
        job = self.job(outdir, parts, "--worker-wait", worker_wait, bin_dir=bin_dir)
        self.wait_for(mark, job)
        return parts, outdir, job, mark

    def wait_for(self, path, job):
        deadline = time.monotonic() + 60
        while not os.path.exists(path):
            if job.poll() is not None or time.monotonic() > deadline:
                self.fail("the part did not start: " + self.finished(job)[2])
            time.sleep(0.05)

    def test_a_job_on_three_workers_equals_one_run(self):
        for options in ([], ["--scratch"]):
            with self.subTest(options=options):
                name = "job" + "".join(options).replace("-", "")
                parts = self.parts(name)
                outdir = os.path.join(self.tmp, name, "out")
                status, out, err = self.finished(self.job(outdir, parts, *options))
                self.assertEqual(status, 0, err)
                self.assertSameAsSingleRun(outdir)
                # In place the run stays in each log directory; a scratch
                # copy leaves the directory as it was.
                for d in parts:
                    self.assertEqual(os.path.exists(os.path.join(d, "morvix.log")), not options)

    def test_b_a_killed_worker_is_restarted_and_its_part_run_again(self):
        parts, outdir, job, mark = self.job_with_a_sleeping_part("killed", 1, "60")
        sleeper = int(open(mark).read())
        os.kill(self.cluster.worker_pid("w2"), signal.SIGKILL)
        status, out, err = self.finished(job)
        self.assertEqual(status, 0, err)
        self.assertIn("neuer Versuch", err)
        # Once, not twice: the bytes of one run over all logs.
        self.assertSameAsSingleRun(outdir)
        # The first attempt's run ended with its worker (gone, or a zombie
        # waiting for whoever inherited it).
        self.assertTrue(ended(sleeper), "the first attempt's run still runs")

    def test_c_a_worker_that_stays_away_fails_the_job(self):
        parts, outdir, job, mark = self.job_with_a_sleeping_part("gone", 2, "3")
        stop(self.cluster.processes["w3"])  # the nanny with its worker
        status, out, err = self.finished(job)
        self.assertEqual(status, 6, err)
        self.assertIn("Teil w3=%s" % parts[2], err)
        self.assertIn("nicht zurueck", err)
        self.assertFalse(os.path.exists(outdir))


if __name__ == "__main__":
    if not os.path.exists(APACHE_LOG):
        print("SKIP: no access log at %s (MORVIX_APACHE_LOG)" % APACHE_LOG)
        sys.exit(77)
    unittest.main(argv=[sys.argv[0], "-v"])
