"""morvix-dask: the command line."""

import argparse
import os
import sys

from . import job

USAGE = """Aufruf: morvix-dask --scheduler ADRESSE [OPTION]... AUSGABEVERZ WORKER=VERZ...

Laesst Morvix auf jedem genannten Worker in den dort liegenden Logverzeichnissen
laufen und fuehrt die Haeufigkeitsdateien mit morvix-merge in AUSGABEVERZ
zusammen, Byte fuer Byte wie ein Lauf ueber alle Logs.  WORKER ist der Name oder
die Adresse eines Dask-Workers, VERZ ein absoluter Pfad auf ihm.

  --scheduler ADRESSE  der Dask-Scheduler (tcp://host:8786)
  --scratch            Morvix in einer Kopie der Logs laufen lassen (sonst im
                       Logverzeichnis selbst)
  --bin-dir VERZ       wo morvix und morvix-merge auf den Workern liegen
                       (sonst wie hier: %s)
  --retries N          so oft wird ein Teil neu gestartet, dessen Worker
                       ausfiel (sonst 2)
  --worker-wait SEK    so lange wird auf einen fehlenden Worker gewartet
                       (sonst 60)
  --help               diese Hilfe

Exit-Status: 0 fertig, 1 ein Teil scheiterte, 2 falscher Aufruf, 3 kein Teil
ergibt Werte, 4 Lese- oder Schreibfehler, 5 msort scheiterte, 6 Cluster
(Scheduler nicht erreichbar, Worker fehlt oder fiel aus), 130 unterbrochen.
"""


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise job.JobError(job.STATUS_BAD_CALL, message)


def main(argv=None, here=None):
    here = here or os.path.dirname(os.path.realpath(sys.argv[0]))
    parser = Parser(prog="morvix-dask", add_help=False)
    parser.add_argument("--scheduler")
    parser.add_argument("--scratch", action="store_true")
    parser.add_argument("--bin-dir", default=here)
    parser.add_argument("--retries", type=int, default=2)
    parser.add_argument("--worker-wait", type=float, default=60)
    parser.add_argument("--help", action="store_true")
    parser.add_argument("operands", nargs="*")
    try:
        args = parser.parse_args(argv)
        if args.help:
            sys.stdout.write(USAGE % here)
            return 0
        if not args.scheduler:
            raise job.JobError(job.STATUS_BAD_CALL, "--scheduler ADRESSE fehlt")
        if len(args.operands) < 2:
            raise job.JobError(job.STATUS_BAD_CALL,
                               "ein Ausgabeverzeichnis und mindestens ein WORKER=VERZ noetig")
        if args.retries < 0:
            raise job.JobError(job.STATUS_BAD_CALL, "--retries: mindestens 0")
        outdir = args.operands[0]
        assignments = [job.parse_assignment(i, text)
                       for i, text in enumerate(args.operands[1:])]
        merge = os.path.join(here, "morvix-merge")
        if not os.access(merge, os.X_OK):
            raise job.JobError(job.STATUS_BAD_CALL, "kein morvix-merge neben morvix-dask (%s)"
                               % merge)
        return job.run_job(args.scheduler, outdir, assignments, args.scratch, args.bin_dir,
                           merge, args.retries, args.worker_wait)
    except job.JobError as e:
        job.say(str(e))
        if e.status == job.STATUS_BAD_CALL:
            job.say("'morvix-dask --help' zeigt die Aufrufform.")
        return e.status
    except KeyboardInterrupt:
        job.say("unterbrochen, nichts geschrieben")
        return job.STATUS_INTERRUPTED
