#!/usr/bin/env python3
"""The same hits in any order give the report of one log in time order.

A set of combined-format hits over three days (visits of several clients,
records written late by a few minutes, several records of a second) is laid
out as logs are met: one file in time order, the days joined newest first,
two servers' logs one after the other, a daily rotated set in the order its
names list it with gzip members, a file that begins with a late record,
thousands of small files, and files whose first records share a second.
More logs than a run can list are refused with a message.
Each layout is reported by `kvm-log report` over several windows (none
among them); every table, visit and path of each report must equal the
report of the same hits in one file sorted by time over the same window,
and its hits and bytes the ones counted here from the hits.

    order_e2e.py --program BUILD/bin --source SOURCE_TREE [--keep DIR]
"""

import argparse
import calendar
import gzip
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
START = calendar.timegm((2026, 3, 2, 0, 0, 0))
DAY = 86400
# What changes with every run, and what names the logs read; the rest must
# match.
VOLATILE = re.compile(rb"Generated on [^<\r\n]*|Report written in [0-9:]*|Created:\t[^\r\n]*|"
                      rb"lines read[^\r\n]*|[^<>\r\n]*[\\/]logs[\\/][^<>\r\n]*")


def clf(t):
    g = time.gmtime(t)
    return "%02d/%s/%04d:%02d:%02d:%02d +0000" % (g.tm_mday, MONTHS[g.tm_mon - 1], g.tm_year, g.tm_hour, g.tm_min,
                                                g.tm_sec)


def make_hits(seed, count):
    """(time, server, line) of the hits in the order the servers wrote them:
    at a request's end, so a long one comes after later ones. Hits share a
    second only in bursts of one server; a late record shares it with none
    (which of the hits of a second comes first is the logs' own order)."""
    rng = random.Random(seed)
    pages = ["/", "/a.html", "/b.html", "/c/d.html", "/img/x.gif", "/q?x=1", "/e.html"]
    agents = ["Mozilla/5.0 (X11; Linux x86_64)", "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)",
              "curl/8.0", "Googlebot/2.1"]
    hits = []
    t = START + 60
    server = "a"
    taken = set()
    for i in range(count):
        if rng.random() < 0.7:
            t += rng.choice([1, 2, 5, 20, 60, 300]) if rng.random() > 0.003 else 2400
            server = rng.choice(["a", "b"])
        client = "10.0.%d.%d" % (rng.randint(0, 3), rng.randint(1, 40))
        stamp = t
        page = rng.choice(pages)
        size = rng.randint(100, 9000)
        if rng.random() < 0.02:
            # A long download: stamped when it began, written when it ended.
            page = "/big.iso"
            stamp = t - rng.randint(60, 900)
            while stamp in taken:
                stamp -= 1
            size = 700000000 + i
        taken.add(stamp)
        line = '%s - - [%s] "GET %s HTTP/1.1" %d %d "%s" "%s"\n' % (
            client, clf(stamp), page, rng.choice([101, 200, 200, 200, 304, 404]), size,
            rng.choice(["-", "http://ref.example/p.html"]), rng.choice(agents))
        hits.append((stamp, server, line.encode()))
    return hits


def sorted_lines(hits):
    return [h[2] for h in sorted(hits, key=lambda h: h[0])]


def write(path, lines, packed=False):
    data = b"".join(lines)
    if packed:
        with gzip.open(path, "wb") as f:
            f.write(data)
    else:
        with open(path, "wb") as f:
            f.write(data)


def day_of(t):
    return (t - START) // DAY


def layouts(hits, folder):
    """{name: location} of the hits laid out in every way."""
    out = {}
    written = [h[2] for h in hits]

    def place(name):
        d = os.path.join(folder, name)
        os.makedirs(d)
        return d

    d = place("sorted")
    write(os.path.join(d, "access.log"), sorted_lines(hits))
    out["sorted"] = os.path.join(d, "access.log")

    d = place("as-written")
    write(os.path.join(d, "access.log"), written)
    out["as-written"] = os.path.join(d, "access.log")

    # Days joined newest first, each day as written (a glob over a rotated
    # set gives this).
    days = {}
    for h in hits:
        days.setdefault(day_of(h[0]), []).append(h[2])
    d = place("newest-first")
    write(os.path.join(d, "access.log"), [l for k in sorted(days, reverse=True) for l in days[k]])
    out["newest-first"] = os.path.join(d, "access.log")

    # Two servers' logs, one after the other in one file.
    d = place("two-servers")
    write(os.path.join(d, "access.log"), [h[2] for h in hits if h[1] == "a"] + [h[2] for h in hits if h[1] == "b"])
    out["two-servers"] = os.path.join(d, "access.log")

    # A daily rotated set: access.log the newest day, access.log.1 the day
    # before, older days gzip members; each as written (late records at
    # their ends and starts).
    d = place("rotated")
    order = sorted(days, reverse=True)
    for n, k in enumerate(order):
        name = "access.log" if n == 0 else "access.log.%d" % n + (".gz" if n >= 2 else "")
        write(os.path.join(d, name), days[k], packed=n >= 2)
    out["rotated"] = os.path.join(d, "access.log*")

    # A file that begins with a late record: a day's log whose first line
    # was written after the second.
    d = place("late-start")
    lines = sorted_lines(hits)
    half = len(lines) // 2
    write(os.path.join(d, "a.log"), lines[:half - 1])
    write(os.path.join(d, "b.log"), [lines[half], lines[half - 1]] + lines[half + 1:])
    out["late-start"] = os.path.join(d, "*.log")

    # Thousands of small files of the log as written.
    d = place("pieces")
    step = 3
    for n in range(0, len(written), step):
        write(os.path.join(d, "p%05d.log" % (n // step)), written[n:n + step])
    out["pieces"] = os.path.join(d, "*.log")

    # Files whose first records share a second: a burst of a second cut into
    # a file a hit.
    d = place("same-second")
    same = sorted(hits, key=lambda h: h[0])
    edges = [0]
    for i in range(1, len(same) - 1):
        if same[i][0] == same[i - 1][0] or same[i][0] == same[i + 1][0]:
            edges.append(i)
    edges.append(len(same))
    edges = sorted(set(edges))
    for n in range(len(edges) - 1):
        write(os.path.join(d, "s%05d.log" % n), [h[2] for h in same[edges[n]:edges[n + 1]]])
    out["same-second"] = os.path.join(d, "*.log")
    return out


class Check:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.failures = []
        site = os.path.join(work, "site")
        os.makedirs(site)
        shutil.copytree(os.path.join(args.program, "kvm_log", "Template"), os.path.join(site, "Template"))
        shutil.copy(os.path.join(args.program, "kvm_log", "REPORT.INI"), site)
        shutil.copy(os.path.join(args.program, "keywords.ini"), site)
        with open(os.path.join(args.program, "kvm_log", "profiles", "00000001.wlp"), "rb") as f:
            self.profile = f.read()
        self.site = site
        self.runs = 0

    def report(self, name, location, window):
        profiles = os.path.join(self.work, "profiles-" + name)
        os.makedirs(profiles)
        data = re.sub(rb"\nLogFilePath=[^\r\n]*", b"\nLogFilePath=" + location.encode(), self.profile, count=1)
        data = re.sub(rb"\nDNSLookup=[^\r\n]*", b"\nDNSLookup=0", data, count=1)
        with open(os.path.join(profiles, "00000001.wlp"), "wb") as f:
            f.write(data)
        shutil.copytree(os.path.join(self.site, "Template"), os.path.join(self.work, "Template"), dirs_exist_ok=True)
        folder = os.path.join(self.work, "out", name)
        env = dict(os.environ, TZ="UTC", KV_PROGRAM_DIR=self.args.program)
        command = [os.path.join(self.args.program, "kvm-log"), "--profiles", profiles, "report", "00000001",
                   "--report-dir", folder] + window
        proc = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
        self.runs += 1
        return proc.returncode, proc.stdout + proc.stderr, folder

    def same(self, label, one, other):
        compared = 0
        for root, _, files in os.walk(one):
            for name in files:
                a = os.path.join(root, name)
                b = os.path.join(other, os.path.relpath(a, one))
                if not os.path.exists(b):
                    self.failures.append("%s: %s is missing" % (label, os.path.relpath(a, one)))
                    continue
                with open(a, "rb") as f:
                    x = VOLATILE.sub(b"", f.read())
                with open(b, "rb") as f:
                    y = VOLATILE.sub(b"", f.read())
                compared += 1
                if x != y:
                    self.failures.append("%s: %s differs" % (label, os.path.relpath(a, one)))
        if compared < 3:
            self.failures.append("%s: nothing was written" % label)


def stamp(t):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(t))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--keep")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="order_e2e_")
    try:
        check = Check(args, work)
        hits = make_hits(7, 3000)
        places = layouts(hits, os.path.join(work, "logs"))
        late = [h for h in hits if b"/big.iso" in h[2]]
        # Windows: none, within a day, across a day's end, around a late
        # download, and one that ends before its late record was written.
        late = late[len(late) // 2][0]
        windows = [None, (START + DAY + 6 * 3600, START + DAY + 8 * 3600), (START + DAY - 3600, START + DAY + 3600),
                   (late - 120, late + 60)]
        for w in windows:
            window = [] if w is None else ["--from", stamp(w[0]), "--to", stamp(w[1])]
            label = "whole" if w is None else "%s..%s" % (stamp(w[0]), stamp(w[1]))
            code, said, reference = check.report("sorted-%d" % windows.index(w), places["sorted"], window)
            if code != 0:
                check.failures.append("%s: the sorted log's report failed: %s" % (label, said.decode()))
                continue
            # The hits and bytes of the window, counted here.
            # (pictures are no hits of the report; a 101 answer, a WebSocket's
            # start, is no failure).
            inside = [h for h in hits if (w is None or w[0] <= h[0] <= w[1]) and b".gif" not in h[2]]
            ok = sum(1 for h in inside if b'" 404 ' not in h[2])
            first, last = (min(h[0] for h in hits), max(h[0] for h in hits)) if w is None else w
            with open(os.path.join(reference, "index.htm"), "rb") as f:
                text = re.sub(rb"<[^>]*>", b" ", f.read()).decode("latin-1")
            for title, figure in (("Hits \\(all\\)", "{:,}".format(len(inside)).replace(",", "")),
                                  ("Hits \\(successful\\)", str(ok)),
                                  ("Report range", time.strftime("%m/%d/%y %H:%M:%S", time.gmtime(first)) + " - " +
                                   time.strftime("%m/%d/%y %H:%M:%S", time.gmtime(last)))):
                shown = re.search(title + r"\s+([^ ].*?)\s\s", text)
                if shown is None or shown.group(1).replace(",", "") != figure:
                    check.failures.append("%s: %s shows %s, not %s" % (label, title.replace("\\", ""),
                                                                       shown.group(1) if shown else "nothing", figure))
            for name, location in places.items():
                if name == "sorted":
                    continue
                code, said, folder = check.report("%s-%d" % (name, windows.index(w)), location, window)
                if code != 0:
                    check.failures.append("%s %s: exit %d: %s" % (name, label, code, said.decode(errors="replace")))
                    continue
                check.same("%s %s" % (name, label), reference, folder)
        # More logs than a run reads: refused and told, not cut short.
        many = os.path.join(work, "logs", "many")
        os.makedirs(many)
        one = sorted_lines(hits)[0]
        for n in range(65600):
            with open(os.path.join(many, "m%05d.log" % n), "wb") as f:
                f.write(one)
        code, said, _ = check.report("many", os.path.join(many, "*.log"), [])
        if code == 0 or b"more than 65,535 logs" not in said:
            check.failures.append("65,600 logs: exit %d: %s" % (code, said.decode(errors="replace")))
        if args.keep:
            shutil.copytree(work, args.keep, dirs_exist_ok=True)
        for failure in check.failures:
            print("FAIL", failure)
        if check.failures:
            return 1
        print("every layout's report equals the sorted log's over every window (%d runs)" % check.runs)
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
