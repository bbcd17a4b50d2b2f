#!/usr/bin/env python3
"""Logs read in spans by several threads give what one thread gives.

A long log is parsed in spans by several threads and its lines are taken in
log order. Here logs of every shape the reader meets are generated: line ends
of every kind, comments, junk, lines holding a zero byte, lines longer than
the reader's buffer, lines that a common-format line takes in ("/..." and
"... | ..."), unknown methods, records out of time order, a log that turns
into a W3C log half way with its columns changing, and a W3C log whose
column directives come and go. Each is reported (`kvm-log report`, every
file of the HTML report) and listed hit by hit (`kvm-log run --kind detail`)
by one thread and by several with small spans, over the whole time and over
a window, one log and several; everything must match byte for byte, the
counts of lines read, not recognised and skipped among it.

    spans_e2e.py --program BUILD/bin --source SOURCE_TREE [--keep DIR]
"""

import argparse
import calendar
import filecmp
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
# Times that change with every run; the rest must match.
VOLATILE = re.compile(rb"Generated on [^<\r\n]*|Report written in [0-9:]*|Created:\t[^\r\n]*")


def clf(t):
    g = time.gmtime(t)
    return "%02d/%s/%04d:%02d:%02d:%02d +0000" % (g.tm_mday, MONTHS[g.tm_mon - 1], g.tm_year, g.tm_hour, g.tm_min,
                                                g.tm_sec)


def w3c_date_time(t):
    g = time.gmtime(t)
    return "%04d-%02d-%02d" % (g.tm_year, g.tm_mon, g.tm_mday), "%02d:%02d:%02d" % (g.tm_hour, g.tm_min, g.tm_sec)


def mixed_log(path, seed, lines):
    """A combined log with every odd line, turning into a W3C log half way."""
    rng = random.Random(seed)
    ends = [b"\n"] * 8 + [b"\r\n"] * 3 + [b"\r", b"\n\n", b"\r\n\r\n"]
    pages = ["/", "/a.html", "/b/c.gif", "/x?y=1", "/long/" + "p" * 300, "/q%20r.html"]
    agents = ["Mozilla/5.0 (X11; Linux x86_64)", "curl/8", "-", "Bot (+http://x/)"]
    t = START
    w3c = False
    columns = 1
    out = []
    for i in range(lines):
        t += rng.choice([0, 1, 1, 2, 5, 30]) if rng.random() > 0.02 else -rng.randint(100, 7200)
        end = rng.choice(ends)
        r = rng.random()
        if i == lines // 2:
            w3c = True
            out.append(b"#Version: 1.0\n#Fields: date time c-ip cs-method cs-uri-stem cs-uri-query sc-status sc-bytes "
                       b"cs(User-Agent)\n")
            continue
        if w3c:
            if r < 0.01:
                out.append(b"#Fields: time date cs-method c-ip cs-uri-stem sc-status sc-bytes\r\n")
                columns = 2
            elif r < 0.013:
                out.append(b"#Fields: date time c-ip cs-method cs-uri-stem cs-uri-query sc-status sc-bytes "
                           b"cs(User-Agent)\n")
                columns = 1
            elif r < 0.02:
                out.append(b"#Remark: a comment\n")
            else:
                ip = "10.%d.%d.%d" % (rng.randint(0, 3), rng.randint(0, 255), rng.randint(1, 254))
                d, tm = w3c_date_time(t)
                method = rng.choice(["GET", "GET", "POST", "HEAD", "SENT", "BREW"])
                page = rng.choice(pages).split("?")[0]
                if columns == 1:
                    line = "%s %s %s %s %s - %d %d %s" % (d, tm, ip, method, page, rng.choice([200, 304, 404]),
                                                        rng.randint(0, 99999), rng.choice(agents).replace(" ", "+"))
                else:
                    line = "%s %s %s %s %s %d %d" % (tm, d, method, ip, page, rng.choice([200, 404]),
                                                     rng.randint(0, 999))
                out.append(line.encode() + end)
            continue
        if r < 0.01:
            out.append(b"# a comment line" + end)
        elif r < 0.02:
            out.append(b"a line of no known shape" + end)
        elif r < 0.023:
            out.append(b"a line with a \x00 in it" + end)
        elif r < 0.0235:
            out.append(b'1.2.3.4 - - [' + clf(t).encode() + b'] "GET /' + b"z" * rng.randint(16000, 40000) +
                       b' HTTP/1.0" 200 5' + end)
        elif r < 0.026:
            out.append(b"/continued/path.html" + end)
        elif r < 0.028:
            out.append(b"an extra | field" + end)
        elif r < 0.03:
            out.append(('1.2.3.%d - - [%s] "FROB /x HTTP/1.0" 200 5' % (rng.randint(1, 9), clf(t))).encode() + end)
        elif r < 0.031:
            out.append(b"\n")
        else:
            # Most clients by address, some by name (their host fields are
            # made on the run's thread, the others' where the line is parsed).
            client = ("192.168.%d.%d" % (rng.randint(0, 3), rng.randint(1, 254)) if rng.random() < 0.9 else
                      rng.choice(["h%d.example.com" % rng.randint(1, 9), "dsl.isp.co.uk", "gw.uni.edu", "localhost"]))
            line = '%s - %s [%s] "%s %s HTTP/1.1" %d %d "%s" "%s"' % (
                client, rng.choice(["-", "-", "-", "bob"]), clf(t),
                rng.choice(["GET", "GET", "POST", "HEAD"]), rng.choice(pages), rng.choice([200, 200, 304, 404, 500]),
                rng.randint(0, 99999), rng.choice(["-", "http://ref.example/"]), rng.choice(agents))
            if rng.random() < 0.003:
                line += " " + "A" * rng.randint(900, 1100)  # about the room a read keeps ahead
            out.append(line.encode() + end)
    with open(path, "wb") as f:
        f.write(b"".join(out))


def w3c_log(path, seed, lines):
    """A W3C log led by its directives, whose columns change and come back."""
    rng = random.Random(seed)
    wide = (b"#Fields: date time s-ip cs-method cs-uri-stem cs-uri-query s-port cs-username c-ip cs(User-Agent) "
            b"cs(Referer) sc-status sc-substatus sc-win32-status time-taken\r\n")
    narrow = b"#Fields: date time c-ip cs-method cs-uri-stem sc-status sc-bytes cs(User-Agent)\r\n"
    out = [b"#Software: a server\r\n#Version: 1.0\r\n#Date: 2026-03-02 00:00:00\r\n" + wide]
    t = START
    mode = 1
    for i in range(lines):
        t += rng.choice([0, 1, 2, 3])
        if i % 1700 == 1699:
            out.append(b"#Software: a server\r\n#Version: 1.0\r\n#Date: 2026-03-02 00:00:00\r\n" + wide)
            mode = 1
        elif i % 900 == 899:
            out.append(narrow)
            mode = 2
        d, tm = w3c_date_time(t)
        ip = "10.0.%d.%d" % (rng.randint(0, 9), rng.randint(1, 254))
        if mode == 1:
            line = "%s %s 10.1.1.1 GET /p%d.aspx q=%d 80 - %s Mozilla/5.0+(Windows) http://r/ %d 0 0 %d" % (
                d, tm, rng.randint(0, 500), rng.randint(0, 9), ip, rng.choice([200, 304, 404]), rng.randint(1, 900))
        else:
            line = "%s %s %s %s /s%d.htm %d %d Agent+%d" % (d, tm, ip, rng.choice(["GET", "POST"]), rng.randint(0, 50),
                                                           rng.choice([200, 404]), rng.randint(0, 5000),
                                                           rng.randint(0, 3))
        out.append(line.encode() + b"\r\n")
    with open(path, "wb") as f:
        f.write(b"".join(out))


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

    def set_profile(self, location, filters=False):
        profiles = os.path.join(self.site, "profiles")
        os.makedirs(profiles, exist_ok=True)
        data = re.sub(rb"\nLogFilePath=[^\r\n]*", b"\nLogFilePath=" + location.encode(), self.profile, count=1)
        data = re.sub(rb"\nDNSLookup=[^\r\n]*", b"\nDNSLookup=0", data, count=1)
        if filters:
            # The include filter takes some return codes and clients only,
            # the exclude filter some pages of a folder.
            head, cut, tail = data.partition(b"[[Filter2]]")
            for key, value in ((b"ReturnCodes", b"200 304 404"), (b"ReturnCodesEnabled", b"1"),
                               (b"Users", b"192.168.1.* *.example.com"), (b"UsersEnabled", b"1")):
                head = re.sub(rb"\n" + key + rb"=[^\r\n]*", b"\n" + key + b"=" + value, head, count=1)
            tail = re.sub(rb"\nDirectoryEnabled=[^\r\n]*", b"\nDirectory=/long\nDirectoryEnabled=1", tail, count=1)
            tail = re.sub(rb"\nFiles=[^\r\n]*", b"\nFiles=*.html q*", tail, count=1)
            data = head + cut + tail
        with open(os.path.join(profiles, "00000001.wlp"), "wb") as f:
            f.write(data)

    def outputs(self, name, settings, window):
        """Runs the report and the listing; returns the folder of what they wrote."""
        folder = os.path.join(self.work, "out", name)
        os.makedirs(folder)
        env = dict(os.environ, TZ="UTC", KV_PROGRAM_DIR=self.args.program, **settings)
        program = os.path.join(self.args.program, "kvm-log")
        common = [program, "--profiles", os.path.join(self.site, "profiles")] + window
        for command, stem in ((["report", "00000001", "--report-dir", os.path.join(folder, "report")], "report"),
                              (["run", "00000001", "--kind", "detail", "--output", os.path.join(folder, "hits.txt")],
                               "run")):
            proc = subprocess.run(common + command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  timeout=120)
            with open(os.path.join(folder, stem + ".out"), "wb") as f:
                f.write(b"exit %d\n" % proc.returncode + proc.stdout.replace(folder.encode(), b"@") + proc.stderr)
        return folder

    def same(self, label, one, many):
        compared = 0
        for root, _, files in os.walk(one):
            for name in files:
                a = os.path.join(root, name)
                b = os.path.join(many, os.path.relpath(a, one))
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--keep")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="spans_e2e_")
    try:
        check = Check(args, work)
        logs = os.path.join(work, "logs")
        os.makedirs(logs)
        mixed_log(os.path.join(logs, "mixed.log"), 1, 24000)
        w3c_log(os.path.join(logs, "w3c.log"), 2, 30000)
        mixed_log(os.path.join(logs, "other.log"), 3, 12000)
        # The same run by one thread and by several with spans of a few
        # hundred bytes (most steps meet a span's edge) up to many lines.
        spread = [{"VRN_READ_THREADS": "3", "VRN_READ_SPAN": "700"},
                  {"VRN_READ_THREADS": "5", "VRN_READ_SPAN": "4096"},
                  {"VRN_READ_THREADS": "2", "VRN_READ_SPAN": "65536"}]
        cases = [("mixed", os.path.join(logs, "mixed.log"), []),
                 ("w3c", os.path.join(logs, "w3c.log"), []),
                 ("w3c-window", os.path.join(logs, "w3c.log"), ["--from", "2026-03-02 04:00", "--to",
                                                                 "2026-03-02 09:30"]),
                 ("several", os.path.join(logs, "*.log"), []),
                 ("filters", os.path.join(logs, "mixed.log"), [])]
        for name, location, window in cases:
            check.set_profile(location, filters=name == "filters")
            one = check.outputs(name + "-one", {"VRN_READ_THREADS": "0"}, window)
            with open(os.path.join(one, "report.out"), "rb") as f:
                said = f.read()
            if b"lines read" not in said or b"exit 0" not in said:
                check.failures.append("%s: the run failed: %s" % (name, said.decode(errors="replace")))
            for i, settings in enumerate(spread):
                many = check.outputs("%s-%d" % (name, i), settings, window)
                check.same("%s with %s" % (name, settings), one, many)
        if args.keep:
            shutil.copytree(work, args.keep, dirs_exist_ok=True)
        for failure in check.failures:
            print("FAIL", failure)
        if check.failures:
            return 1
        print("every report and listing read in spans matches the one of one thread (%d cases)" % len(cases))
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
