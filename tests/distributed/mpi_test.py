#!/usr/bin/env python3
"""`anonymise table` under mpirun on this machine: on four ranks it takes the
distributed run and gives a table that verify accepts (with quoted line feeds in a
column the ranks must read across), with the default algorithm of one process; one
rank gives byte for byte the table of the plain command; options the distributed
run cannot honour are refused with one line; verify on four ranks prints the
report and status of verify on one process; a rank that meets a bad record ends
the job with one message and nothing at the output path.

Exits 77 (skipped) when mpirun is missing or the tool was built without MPI.
"""

import argparse
import csv
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ADULT = os.path.join(ROOT, "examples", "adult")
QI = "sex,age,race,marital-status,education,native-country,workclass,occupation"
COLUMNS = QI.split(",") + ["salary-class"]


def hierarchy_args():
    args = []
    for c in COLUMNS[:-1]:
        args += ["--hierarchy", f"{c}={ADULT}/adult_hierarchy_{c}.csv"]
    return args


def run(args, cwd, **kw):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=300, **kw)


def check(condition, message):
    if not condition:
        print("FAIL: " + message)
        sys.exit(1)


def write_table(path, rows, header):
    with open(path, "w", newline="") as f:
        w = csv.writer(f, delimiter=";", lineterminator="\n")
        w.writerow(header)
        w.writerows(rows)


def summary_figures(text):
    """groups, smallest group and distortion of a summary of `table`, or of verify's report."""
    found = (re.search(r"^groups: (\d+), the smallest of (\d+) record", text, re.M),
             re.search(r"^distortion ([0-9.]+),", text, re.M))
    if found[0] and found[1]:
        return found[0].group(1), found[0].group(2), found[1].group(1)
    found = [re.search(p, text, re.M) for p in (r"^groups: (\d+)$", r"^smallest group: (\d+) record",
                                                  r"^distortion: ([0-9.]+)$")]
    return tuple(f.group(1) if f else None for f in found)


def algorithm_of(summary):
    found = re.search(r", algorithm (\S+)$", summary.splitlines()[0] if summary else "")
    return found.group(1) if found else None


def partials(folder):
    return [n for n in os.listdir(folder) if ".partial-" in n]


def children(pid):
    """The processes whose parent is pid (the ranks mpirun started)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return sorted(found)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--binary", required=True)
    args = p.parse_args()
    mpirun = shutil.which("mpirun")
    if not mpirun:
        print("mpirun not found: skipped")
        return SKIP
    helped = run([args.binary, "table", "--help"], ROOT)
    if "has no MPI" in helped.stdout:
        print("built without MPI: skipped")
        return SKIP
    launch = [mpirun, "--oversubscribe"]
    if os.geteuid() == 0:
        launch.append("--allow-run-as-root")
    env = dict(os.environ)
    # Containers often forbid the cross-process memory copy of the shared-memory transport.
    env.setdefault("OMPI_MCA_btl_vader_single_copy_mechanism", "none")
    # In a sanitizer build, what the MPI library keeps until exit is not a leak of ours.
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")

    with tempfile.TemporaryDirectory() as work:
        generated = os.path.join(work, "generated.csv")
        made = run([sys.executable, os.path.join(ROOT, "bench", "genTable.py"), "24000", "--output", generated], work)
        check(made.returncode == 0, "genTable: " + made.stderr)
        with open(generated, newline="") as f:
            rows = list(csv.reader(f, delimiter=";"))
        header, rows = ["note"] + rows[0], rows[1:]
        # Most records carry a note over several lines with doubled quotes, so that
        # the ranks' byte ranges begin inside quoted fields.
        note = '\n"quoted"; and more text over a few lines\n\n' * 3 + 'the last one'
        rows = [[f"record {i}{note}" if i % 4 else "plain"] + r for i, r in enumerate(rows)]
        table = os.path.join(work, "table.csv")
        write_table(table, rows, header)
        with open(table, "rb") as f:
            text = f.read()
        data = text.index(b"\n") + 1
        inside = [text.count(b'"', data, data + (len(text) - data) * r // 4) % 2 == 1 for r in range(1, 4)]
        check(any(inside), "no range of the four ranks begins inside quotes: the table tests nothing")
        common = ["--qi", QI, "--sensitive", "salary-class", "--sensitive-value", ">50K", "--k", "10"] + hierarchy_args()

        # One rank: exactly the plain command, the same table and the same summary
        # but for its time.
        bounds = common + ["--alpha", "0.5"]
        one = os.path.join(work, "one.csv")
        ran = run(launch + ["-n", "1", args.binary, "table", table, *bounds, "--output", one], work, env=env)
        check(ran.returncode == 0, f"1 rank: status {ran.returncode}\n{ran.stdout}{ran.stderr}")
        plain = run([args.binary, "table", table, *bounds, "--output", os.path.join(work, "plain.csv")], work)
        check(plain.returncode == 0, "plain table: " + plain.stderr)
        with open(one, "rb") as a, open(os.path.join(work, "plain.csv"), "rb") as b:
            check(a.read() == b.read(), "1 rank and the plain command wrote different tables")
        unwritten = lambda out: [x for x in out.splitlines() if not x.startswith("written: ")]
        check(unwritten(ran.stdout) == unwritten(plain.stdout), f"1 rank: the summaries differ\n{ran.stdout}{plain.stdout}")
        default = algorithm_of(plain.stdout)
        check(default is not None, "plain table: no algorithm in " + plain.stdout)

        # Four ranks: the default algorithm (the one that guarantees k and alpha)
        # must hold; progressive bounds neither for every group, so there the run's
        # verdict must be verify's.
        for algorithm, extra in ((default, ["--alpha", "0.5"]), ("random", []), ("progressive", ["--alpha", "0.5"])):
            named = [] if algorithm == default else ["--algorithm", algorithm]
            out = os.path.join(work, f"four-{algorithm}.csv")
            ran = run(launch + ["-n", "4", args.binary, "table", table, *common, *extra, *named, "--output", out],
                      work, env=env)
            check(ran.returncode in (0, 2), f"4 ranks, {algorithm}: status {ran.returncode}\n{ran.stdout}{ran.stderr}")
            check(re.search(r"^ranks: 4, parts: \d+ ", ran.stdout, re.M), f"4 ranks, {algorithm}: {ran.stdout}")
            check(algorithm_of(ran.stdout) == algorithm, f"4 ranks, {algorithm}: {ran.stdout}")
            verified = run([args.binary, "verify", out, table, *common, *extra], work)
            check("each in its original place" in verified.stdout, f"4 ranks, {algorithm}: {verified.stdout}")
            check(verified.returncode == (0 if ran.returncode == 0 else 1),
                  f"4 ranks, {algorithm}: the verdicts differ\n{ran.stdout}{verified.stdout}")
            check(algorithm == "progressive" or ran.returncode == 0, f"4 ranks, {algorithm}: fails\n{ran.stdout}")
            figures = summary_figures(verified.stdout)
            check(None not in figures and figures == summary_figures(ran.stdout),
                  f"4 ranks, {algorithm}: figures {summary_figures(ran.stdout)} against verify's {figures}")
            again = os.path.join(work, f"again-{algorithm}.csv")
            ran = run(launch + ["-n", "4", args.binary, "table", table, *common, *extra, *named, "--output", again],
                      work, env=env)
            with open(out, "rb") as a, open(again, "rb") as b:
                check(a.read() == b.read(), f"4 ranks, {algorithm}: two runs wrote different tables")

        # What needs the whole table in one process: one line, nothing written.
        out = os.path.join(work, "refused.csv")
        unfiled = ["--qi", QI, "--sensitive", "salary-class", "--sensitive-value", ">50K", "--k", "10"]
        for given, text in ((common + ["--keep", os.path.join(work, "kept")],
                             "--keep would need the whole table in one process"),
                            (common + ["--verbose", "--json", os.path.join(work, "f.json")],
                             "--verbose, --json would need the whole table"),
                            (unfiled, "every quasi-identifier needs a hierarchy file (none for sex, age, race,")):
            ran = run(launch + ["-n", "4", args.binary, "table", table, *given, "--output", out], work, env=env)
            check(ran.returncode == 1, f"{text}: status {ran.returncode}")
            mentions = ran.stderr.count("anonymise table: on 4 ranks, ")
            check(mentions == 1 and text in ran.stderr, f"{text}: {mentions} lines\n{ran.stderr}")
            check(not os.path.exists(out) and not os.path.exists(os.path.join(work, "kept")),
                  f"{text}: something was written")

        # verify on four ranks prints what it prints on one process, with its status:
        # a table that holds, one that fails k, one whose records were tampered with
        # in every rank's share (the first problems listed, the rest counted), one
        # with records dropped.
        four = os.path.join(work, "four-random.csv")
        with open(four, newline="") as f:
            anonymised = list(csv.reader(f, delimiter=";"))
        tampered = [list(r) for r in anonymised]
        for i in range(7, len(tampered), len(tampered) // 61):
            tampered[i][0 if i % 2 else 1 + COLUMNS.index("age")] = "changed"
        for name, rows_of in (("tampered", tampered), ("dropped", anonymised[:-3])):
            write_table(os.path.join(work, name + ".csv"), rows_of[1:], rows_of[0])
        below = list(common)
        below[below.index("--k") + 1] = "40"
        for name, table_of, extra, status, says in (
                ("holds", four, common, 0, "result: holds"),
                ("below k", four, below, 1, "groups below k=40: "),
                ("progressive, alpha", os.path.join(work, "four-progressive.csv"), common + ["--alpha", "0.5"], None,
                 "groups above alpha=0.5: "),
                ("tampered", os.path.join(work, "tampered.csv"), common, 1, "more record problems"),
                ("dropped", os.path.join(work, "dropped.csv"), common, 1, "records were dropped")):
            plain = run([args.binary, "verify", table_of, table, *extra], work)
            ranked = run(launch + ["-n", "4", args.binary, "verify", table_of, table, *extra], work, env=env)
            check(status in (None, plain.returncode) and says in plain.stdout,
                  f"verify, {name}: status {plain.returncode}\n{plain.stdout}")
            check(ranked.returncode == plain.returncode,
                  f"verify on 4 ranks, {name}: status {ranked.returncode}, on one process {plain.returncode}")
            check(ranked.stdout == plain.stdout, f"verify on 4 ranks, {name}: the report differs\n{ranked.stdout}")
        missing = run(launch + ["-n", "4", args.binary, "verify", os.path.join(work, "none.csv"), table, *common],
                      work, env=env)
        check(missing.returncode == 1 and missing.stdout == "" and missing.stderr.count("none.csv: cannot read") == 1,
              f"verify on 4 ranks, a missing table: status {missing.returncode}\n{missing.stderr}")

        # A value without a hierarchy row in the last rank's share of the table.
        at = len(rows) - 5
        rows[at][1 + COLUMNS.index("race")] = "Martian"
        bad = os.path.join(work, "bad.csv")
        write_table(bad, rows[:at], header)
        with open(bad) as f:
            line = 1 + f.read().count("\n")  # the record's line, notes over two lines counted
        write_table(bad, rows, header)
        out = os.path.join(work, "bad-out.csv")
        ran = run(launch + ["-n", "4", args.binary, "table", bad, *common, "--output", out], work, env=env)
        check(ran.returncode == 1, f"bad record: status {ran.returncode}")
        mentions = ran.stderr.count(f"{bad}:{line}: race value 'Martian' has no row in")
        check(mentions == 1, f"bad record: the message appears {mentions} times\n{ran.stderr}")
        check(ran.stdout == "", "bad record: standard output " + ran.stdout)
        check(not os.path.exists(out) and not partials(work), "bad record: a file was left at the output path")

        # A rank killed while the job runs: the job ends with a failure and the
        # other ranks remove the temporary output when mpirun stops them.
        big = os.path.join(work, "big.csv")
        made = run([sys.executable, os.path.join(ROOT, "bench", "genTable.py"), "200000", "--output", big], work)
        check(made.returncode == 0, "genTable: " + made.stderr)
        out = os.path.join(work, "killed.csv")
        # The rank is killed once the output is being written; on a busy machine the
        # job can finish in between, so a job that ended first is started again.
        for _ in range(5):
            job = subprocess.Popen(launch + ["-n", "4", args.binary, "table", big, *common,
                                                 "--algorithm", "random", "--output", out],
                                   cwd=work, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            deadline = time.monotonic() + 120
            while not partials(work) and job.poll() is None and time.monotonic() < deadline:
                time.sleep(0.01)
            ranks = children(job.pid)
            if job.poll() is None and len(ranks) == 4:
                break
            job.communicate(timeout=120)
            if os.path.exists(out):
                os.remove(out)
        check(job.poll() is None and len(ranks) == 4, "killed rank: every job ended before a rank could be killed")
        os.kill(ranks[-1], signal.SIGKILL)
        _, stderr = job.communicate(timeout=120)
        check(job.returncode != 0, "killed rank: the job reported success")
        check(not os.path.exists(out) and not partials(work), "killed rank: a file was left at the output path")
        check("signal 9" in stderr, "killed rank: mpirun did not say which rank died\n" + stderr)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
