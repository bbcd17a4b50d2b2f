#!/usr/bin/env python3
"""Stored days hold the hits of their day in time order, whatever the logs' order.

The hits of three days (visits of several clients, records written late by
minutes, several records of a second) are laid out as logs are met: a daily
rotated set written in completion order with gzip members, two servers'
logs one after the other, the days joined newest first, a file that begins
with a late record, files whose first records share a second, and the
current log of a set in local time across the night the clocks go back.
Each layout is stored with `kvm-log update`, once with every line and once
in steps as the lines are written (the logs as they stood then, rotations
included). Every stored
day's `realtime` report must equal the `report` of the same logs over that
day, table by table, and its hits the ones counted here.

    update_order_e2e.py --program BUILD/bin --source SOURCE_TREE [--keep DIR]
"""

import argparse
import calendar
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import order_e2e  # noqa: E402  (the hits and their lines)

DAY = 86400
START = order_e2e.START
MONTHS = order_e2e.MONTHS
AGENTS = ["Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)", "Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0",
          "Opera/9.80 (Windows NT 6.1) Presto/2.12"]


def written_times(hits):
    """When each hit was written: the latest stamp so far (a late record is
    written when its request ends, after records of later stamps)."""
    out, latest = [], 0
    for h in hits:
        latest = max(latest, h[0])
        out.append(latest)
    return out


def write(path, lines, packed=False):
    data = b"".join(lines)
    if packed:
        with gzip.GzipFile(path, "wb", mtime=0) as f:
            f.write(data)
    else:
        with open(path, "wb") as f:
            f.write(data)


def lay_out(kind, hits, folder):
    """Writes the logs of `kind` holding `hits` (those written so far, in
    the order written) into folder; returns the location."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    lines = [h[2] for h in hits]
    if kind == "rotated":
        # Rotated daily at 06:25 by the time a line is written; the newest
        # is access.log, then access.log.1, older ones gzip members.
        written = written_times(hits)
        files = {}
        for h, w in zip(hits, written):
            files.setdefault((w - 6 * 3600 - 25 * 60) // DAY, []).append(h[2])
        # The set's oldest member: a day before the hits.
        files[min(files) - 1 if files else 0] = [EVE]
        for n, k in enumerate(sorted(files, reverse=True)):
            name = "access.log" if n == 0 else "access.log.%d" % n + (".gz" if n >= 2 else "")
            write(os.path.join(folder, name), files[k], packed=n >= 2)
        return os.path.join(folder, "access.log*")
    if kind == "two-servers":
        write(os.path.join(folder, "access.log"),
              [h[2] for h in hits if h[1] == "a"] + [h[2] for h in hits if h[1] == "b"])
        return os.path.join(folder, "access.log")
    if kind == "newest-first":
        written = written_times(hits)
        days = {}
        for h, w in zip(hits, written):
            days.setdefault(w // DAY, []).append(h[2])
        write(os.path.join(folder, "access.log"), [l for k in sorted(days, reverse=True) for l in days[k]])
        return os.path.join(folder, "access.log")
    if kind == "late-start":
        # An older log of the first half of all the hits, and the log written
        # now, which begins with a record written late: the second half as
        # far as it is written.
        every = sorted(ALL[id(hits[0])] if hits else [], key=lambda h: h[0])
        half = len(every) // 2
        write(os.path.join(folder, "a.log"), [h[2] for h in every[:half - 1]])
        now = set(h[2] for h in hits)
        write(os.path.join(folder, "b.log"),
              [h[2] for h in [every[half], every[half - 1]] + every[half + 1:] if h[2] in now])
        return os.path.join(folder, "*.log")
    if kind == "same-second":
        # A file at each burst of one second: files whose first records share
        # a second (each as far as it is written).
        now = set(h[2] for h in hits)
        same = sorted(ALL[id(hits[0])] if hits else [], key=lambda h: h[0])
        edges = [0]
        for i in range(1, len(same)):
            if same[i][0] == same[i - 1][0] and (i < 2 or same[i - 1][0] != same[i - 2][0]):
                edges.append(i - 1 if i - 1 > edges[-1] else i)
                edges.append(i)
        edges.append(len(same))
        edges = sorted(set(edges))
        for n in range(len(edges) - 1):
            part = [h[2] for h in same[edges[n]:edges[n + 1]] if h[2] in now]
            if part:
                write(os.path.join(folder, "s%05d.log" % n), part)
        return os.path.join(folder, "*.log")
    if kind == "dst":
        # The current log of a set rotated by name, beside the day before's.
        write(os.path.join(folder, "access.log.1"), [DST_EVE])
        write(os.path.join(folder, "access.log"), lines)
        return os.path.join(folder, "access.log*")
    raise ValueError(kind)


# Every hit of a case, by the id of its first hit (a layout of some of them
# places them where the whole set puts them).
ALL = {}
# A line of the day before the web hits, in the oldest member of their
# rotated set.
EVE = b'10.9.9.9 - - [01/Mar/2026:12:00:00 +0000] "GET /eve.html HTTP/1.1" 200 512 "-" "curl/8.0"\n'
# The line of the day before in a set rotated by name.
DST_EVE = b'192.0.2.200 - - [24/Oct/2026:23:10:00 +0200] "GET /eve.html HTTP/1.1" 200 512 "-" "curl/8.0"\n'


def dst_hits():
    """A log in local time written across the night the clocks go back
    (25 Oct 2026): 01:00-02:59 "+0200", then 02:00-04:59 "+0100". The
    records carry their wall-clock time, so the hour from 02:00 comes twice.
    (time, server, line) with the wall-clock time as the time."""
    out = []
    base = calendar.timegm((2026, 10, 25, 0, 0, 0))
    n = 0
    for zone, first, last in (("+0200", 3600, 3 * 3600), ("+0100", 2 * 3600, 5 * 3600)):
        for t in range(first, last, 20):
            g = time.gmtime(base + t)
            stamp = "%02d/%s/%04d:%02d:%02d:%02d %s" % (g.tm_mday, MONTHS[g.tm_mon - 1], g.tm_year, g.tm_hour,
                                                       g.tm_min, g.tm_sec, zone)
            line = '192.0.2.%d - - [%s] "GET /p%d.html HTTP/1.1" %d 512 "http://site%d.example.org/" "%s"\n' % (
                1 + n % 50, stamp, n % 7, 404 if n % 13 == 0 else 200, n % 3, AGENTS[n % 3])
            out.append((base + t, "a", line.encode()))
            n += 1
    return out


class Store:
    def __init__(self, args, work, name):
        self.args = args
        self.folder = os.path.join(work, name)
        self.profiles = os.path.join(self.folder, "kvm_log", "profiles")
        os.makedirs(self.profiles)
        shutil.copytree(os.path.join(args.source, "data", "kvm_log", "Template"),
                        os.path.join(self.folder, "kvm_log", "Template"))
        shutil.copy(os.path.join(args.source, "data", "kvm_log", "REPORT.INI"), os.path.join(self.folder, "kvm_log"))
        shutil.copy(os.path.join(args.program, "keywords.ini"), self.folder)
        self.logs = os.path.join(self.folder, "logs")

    def profile(self, location):
        with open(os.path.join(self.args.source, "data", "kvm_log", "profiles", "00000001.wlp"), "rb") as f:
            data = f.read()
        for key, value in (("LogFilePath", location), ("PellavarFlag", "1"), ("RealtimeAnalysis", "1"),
                           ("ODBCPellavar", ""), ("PellavarRepository", os.path.join(self.folder, "days")),
                           ("DNSLookup", "0")):
            data, n = re.subn(rb"\n" + key.encode() + rb"=[^\r\n]*", b"\n" + (key + "=" + value).encode(), data,
                              count=1)
            assert n == 1, key
        with open(os.path.join(self.profiles, "00000001.wlp"), "wb") as f:
            f.write(data)

    def run(self, *args):
        env = dict(os.environ, TZ="UTC")
        proc = subprocess.run([os.path.join(self.args.program, "kvm-log"), "--profiles", self.profiles] + list(args),
                              cwd=self.folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
        return proc.returncode, (proc.stdout + proc.stderr).decode(errors="replace")


def chapters(path):
    """The report's text from its first chapter, without the time it took."""
    with open(path, "rb") as f:
        text = f.read().decode("latin-1")
    text = text[text.find("<H2>"):]
    return [l for l in text.splitlines() if "Report written in" not in l]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--keep")
    parser.add_argument("--only", help="the layouts to check (all when not given)", nargs="*")
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    args.source = os.path.abspath(args.source)
    work = tempfile.mkdtemp(prefix="update_order_e2e_")
    failures = []
    checked = 0
    try:
        web = order_e2e.make_hits(11, 2400)
        cases = [(kind, web) for kind in ("rotated", "two-servers", "newest-first", "late-start", "same-second")]
        cases.append(("dst", dst_hits()))
        for kind, hits in cases:
            if args.only and kind not in args.only:
                continue
            ALL[id(hits[0])] = hits
            # A file joined newest first is made whole, not written line by
            # line.
            for split in ("one update",) if kind == "newest-first" else ("one update", "steps"):
                label = "%s, %s" % (kind, split)
                store = Store(args, work, "%s-%s" % (kind, split.replace(" ", "-")))
                ends = [len(hits)] if split == "one update" else \
                    sorted({max(1, len(hits) * k // 7) for k in range(1, 7)} | {len(hits)})
                location = None
                for end in ends:
                    location = lay_out(kind, hits[:end], store.logs)
                    store.profile(location)
                    code, said = store.run("update", "00000001")
                    if code != 0:
                        failures.append("%s: update of %d hits: exit %d: %s" % (label, end, code, said))
                        break
                days = sorted({(h[0] // DAY) * DAY for h in hits})
                for day in days:
                    d = time.strftime("%Y-%m-%d", time.gmtime(day))
                    window = ["--format", "text", "--from", d, "--to", d]
                    code, said = store.run("report", "00000001", "--report-dir", "summary-" + d, *window)
                    if code != 0:
                        failures.append("%s %s: report: exit %d: %s" % (label, d, code, said))
                        continue
                    code, said = store.run("realtime", "00000001", "--report-dir", "realtime-" + d, *window)
                    if code != 0:
                        failures.append("%s %s: realtime: exit %d: %s" % (label, d, code, said))
                        continue
                    a = chapters(os.path.join(store.folder, "summary-" + d, "index.txt"))
                    b = chapters(os.path.join(store.folder, "realtime-" + d, "index.txt"))
                    checked += 1
                    if a != b:
                        diff = [(i, x, y) for i, (x, y) in enumerate(zip(a, b)) if x != y][:3]
                        failures.append("%s %s: the stored day differs from the report: %s%s" % (
                            label, d, diff, "" if len(a) == len(b) else " (%d lines for %d)" % (len(b), len(a))))
                    # The day's hits counted here (pictures are no hits).
                    inside = [h for h in hits if day <= h[0] < day + DAY and b".gif" not in h[2]]
                    text = " ".join(b)
                    shown = re.search(r"Hits \(all\)\D*([\d,]+)", text)
                    if shown is None or int(shown.group(1).replace(",", "")) != len(inside):
                        failures.append("%s %s: the stored day shows %s hits, not %d" % (
                            label, d, shown.group(1) if shown else "no", len(inside)))
        if args.keep:
            shutil.copytree(work, args.keep, dirs_exist_ok=True)
        for failure in failures:
            print("FAIL", failure)
        if failures:
            return 1
        print("every stored day equals the report of its day (%d days checked)" % checked)
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
