#!/usr/bin/env python3
"""Every character of a log as a report shows it, in every format and style.

A small log is generated here whose hosts, users, paths, referrers and
agents carry every control byte (raw, percent-encoded, as UTF-8 and as
bytes outside UTF-8), bidirectional overrides and isolates, a noncharacter,
and names in Latin, Cyrillic and CJK script. `kvm-log report` writes it as
HTML, text, doc and xls in each style of the program folder. Checked:

- no report holds a raw control byte: a byte scan finds no C0 control
  (besides the layout's tab, CR and LF) and no DEL; read as UTF-8 no C1
  control, bidirectional control or noncharacter; the HTML report parses
  with html5lib without an error; the hostile names are shown visibly
  ("\\x1B", "\\u202E");
- the chart module's record of what it drew (KV_CHART_VALUES) names every
  legend as the tables show it, and a legend cut to its room is a whole
  characters' prefix ending in "..";
- the value axes go in round steps (1, 2 or 5 times a power of ten), the
  smallest of which at most eight reach the largest value;
- every totals row is the sum of its rows as shown.

    log_text_e2e.py --program BUILD/bin --source SOURCE_TREE [--keep DIR] [--pictures DIR]
"""

import argparse
import calendar
import html
import json
import math
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import report_formats_e2e as formats  # noqa: E402

try:
    import html5lib
except ImportError:  # the packaged module beside another interpreter
    sys.path.append("/usr/lib/python3/dist-packages")
    import html5lib

START = calendar.timegm((2026, 3, 2, 8, 0, 0))
AGENT = b"Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0"
STYLES = ("Modern", "Classic", "Plain")

# Names beyond ASCII, with many hits so that they lead the tables and charts.
NAMES = ["café", "straße", "новости", "中文ページ", "Ελληνικά", "ж" * 70]
HIDDEN = "\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069\ufdd0\ufffe"


def stamp(t):
    y, mo, d, h, mi, s = time.gmtime(t)[:6]
    return "%02d/%s/%04d:%02d:%02d:%02d +0000" % (d, formats.MONTHS[mo - 1], y, h, mi, s)


def line(t, host, user, path, referrer, agent, status=200):
    """One combined log line of byte fields (sizes of no whole kilobytes)."""
    size = 1000 + t * 7919 % 5000
    return b'%s - %s [%s] "GET %s HTTP/1.1" %d %d "%s" "%s"' % (
        host, user, stamp(t).encode(), path, status, size, referrer, agent)


def generate():
    lines = []
    t = START
    controls = [b for b in range(0x20) if b not in (0x0A, 0x0D)] + [0x7F]
    # The names beyond ASCII as pages, referrers and agents.
    for i, name in enumerate(NAMES):
        raw = name.encode("utf-8")
        for n in range(30 - 3 * i):
            lines.append(line(t, b"192.0.2.%d" % (1 + n % 9), b"-", b"/" + raw + b".html",
                              b"https://" + (b"ref%d.example/" % i) + raw, raw + b"/1.0 " + AGENT))
            t += 7
    # Every control byte raw in every field (within a quoted field, or
    # inside a host or user name), and percent-encoded in the path.
    for b in controls + list(range(0x80, 0xA0)):
        byte = bytes([b])
        for n in range(2):
            lines.append(line(t, b"h%02x%s.example" % (b, byte), b"u%02x%s" % (b, byte),
                              b"/raw-%02x-%s-x.html" % (b, byte), b"http://r.example/%02x%s" % (b, byte),
                              b"Agent-%02x %s" % (b, byte)))
            t += 5
    for b in range(0x20):
        lines.append(line(t, b"192.0.2.200", b"-", b"/pct-%02x-%%%02X-y.html" % (b, b), b"-", AGENT))
        t += 5
    # Percent-encoded line ends and escape, in a page among the most
    # requested.
    for n in range(25):
        lines.append(line(t, b"192.0.2.%d" % (30 + n % 5), b"-", b"/crlf%0D%0Acut%1B[1m.html", b"-", AGENT))
        t += 5
    # C1 controls as UTF-8, the bidirectional controls and noncharacters.
    for ch in [chr(c) for c in range(0x80, 0xA0)] + list(HIDDEN):
        raw = ch.encode("utf-8")
        lines.append(line(t, b"192.0.2.202", b"-", b"/u-%04x-%s-z.html" % (ord(ch), raw),
                          b"http://r.example/u" + raw, b"U" + raw + b"/1.0"))
        t += 5
    # A page that leads the table with an escape sequence in its name.
    for n in range(40):
        lines.append(line(t, b"192.0.2.%d" % (10 + n % 7), b"-", b"/esc\x1b]0;title\x07\x1b[31mred.html",
                          b"https://evil.example/\x1b[2J", b"Evil\x1b[5m/1.0"))
        t += 11
    return lines


# ---- checks ---------------------------------------------------------------------------

def json_lines(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(text) for text in f]


def hidden_char(ch):
    c = ord(ch)
    return (c < 0x20 and ch not in "\t\r\n") or 0x7F <= c <= 0x9F or ch in HIDDEN or \
        0xFDD0 <= c <= 0xFDEF or (c & 0xFFFE) == 0xFFFE


def check_bytes(c, label, raw):
    bad = sorted({b for b in raw if (b < 0x20 and b not in (0x09, 0x0A, 0x0D)) or b == 0x7F})
    c.check(not bad, "%s: raw control bytes %s" % (label, ["%02x" % b for b in bad]))
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        c.check(False, "%s: not UTF-8: %s" % (label, e))
        return None
    found = sorted({"U+%04X" % ord(ch) for ch in text if hidden_char(ch)})
    c.check(not found, "%s: hidden characters %s" % (label, found))
    return text


def check_html5(c, label, text):
    parser = html5lib.HTMLParser(strict=False)
    parser.parse(text)
    # The template's pages have no doctype (they are laid out in quirks
    # mode): that is the page's own, no log text's.
    errors = [e for _, e, _ in parser.errors if e != "expected-doctype-but-got-start-tag"]
    c.check(not errors, "%s: html5lib errors %s" % (label, errors[:8]))


def check_legends(c, label, charts, page_text):
    """Each legend is a name as the report shows it; a drawn legend is the
    legend or a whole characters' prefix of it ending in ".."."""
    shown = html.unescape(page_text)
    legends = 0
    for chart in charts:
        for given, drawn in zip(chart["legends"], chart["legendsDrawn"]):
            name = given.strip()
            if len(name) > 3 and name[0].isdigit() and ". " in name[:4]:
                name = name.split(". ", 1)[1]
            if name.isascii() and "\\" not in name:
                continue  # a name of the program's own ("Unknown", "Others")
            legends += 1
            c.check(name in shown, "%s: legend %r is no name of the report" % (label, name))
            c.check(drawn == given or (drawn.endswith("..") and given.startswith(drawn[:-2])),
                    "%s: legend %r drawn as %r" % (label, given, drawn))
    return legends


def round_ticks(largest, whole):
    """The ticks an axis to `largest` should have: the smallest step 1, 2 or
    5 x 10^n (at least 1 when the values are whole) of which at most eight
    reach it."""
    if largest <= 0:
        largest = 1
    power = math.floor(math.log10(largest / 8)) - 1
    while True:
        for m in (1, 2, 5):
            step = m * 10.0 ** power
            if whole and step < 1:
                continue
            n = max(1, math.ceil(largest / step * (1 - 1e-12)))
            if n <= 8:
                decimals = max(0, -power)
                return ["{:,.{}f}".format(step * i, decimals) for i in range(n + 1)]
        power += 1


def check_axes(c, label, charts):
    for chart in charts:
        if chart["style"] in (1, 2) or not chart["groups"]:
            continue
        values = [v if v > 0 else 0 for v in chart["values"]]
        per = chart["perGroup"]
        groups = [values[g * per:(g + 1) * per] for g in range(chart["groups"])]
        largest = max(max(g) for g in groups)
        if chart["style"] in (3, 4) and chart["flags"] & formats.STACKED:
            largest = max(largest, max(sum(g) for g in groups))
        whole = all(float(v).is_integer() for v in chart["values"])
        c.equal(chart["ticks"], round_ticks(largest, whole), "%s %s: ticks" % (label, chart["title"]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--keep")
    ap.add_argument("--pictures", help="keep the HTML report's chart pictures here")
    args = ap.parse_args()
    args.program = os.path.abspath(args.program)
    args.source = os.path.abspath(args.source)
    work = os.path.abspath(args.keep) if args.keep else tempfile.mkdtemp(prefix="kv_logtext_")
    if args.keep:
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
    c = formats.Checker()
    try:
        site = formats.Site(args, work, [], ("2026-03-02", "2026-03-02"))
        with open(os.path.join(work, "logs", "access.log"), "wb") as f:
            f.write(b"\n".join(generate()) + b"\n")
        legends = 0
        for style in STYLES:
            for fmt in ("html", "text", "doc", "xls"):
                label = "%s %s" % (style, fmt)
                folder = os.path.join(work, "%s-%s" % (style, fmt))
                charts_path = os.path.join(work, "charts-%s-%s.json" % (style, fmt))
                path = site.run("report", "00000001", "--format", fmt, "--style", style, "--report-dir", folder,
                                "--from", "2026-03-02", "--to", "2026-03-02", charts=charts_path)
                with open(path, "rb") as f:
                    raw = f.read()
                text = check_bytes(c, label, raw)
                if text is None:
                    continue
                if fmt == "html":
                    check_html5(c, label, text)
                page = formats.parse(text)
                formats.check_totals(c, label, page)
                cells = "\n".join(cell for rows in page.tables.values() for row in rows for cell in row)
                for name in NAMES[:5]:
                    c.check("/%s.html" % name in cells, "%s: page %s is not shown as it is" % (label, name))
                c.check("/esc\\x1B]0;title\\x07\\x1B[31mred.html" in cells,
                        "%s: the escape sequence is not shown visibly" % label)
                c.check("\\u202E" in cells, "%s: a bidirectional override is not shown visibly" % label)
                c.check("/crlf\\x0D\\x0Acut\\x1B[1m.html" in cells,
                        "%s: the page with percent-encoded controls is not shown whole and visibly" % label)
                charts = json_lines(charts_path)
                if fmt == "html":
                    legends += check_legends(c, label, charts, text)
                    check_axes(c, label, charts)
                    if args.pictures and style == STYLES[0]:
                        shutil.rmtree(args.pictures, ignore_errors=True)
                        shutil.copytree(folder, args.pictures)
        c.check(legends >= 3 * len(NAMES), "%d legends beyond ASCII drawn" % legends)
    except RuntimeError as e:
        c.failures.append(str(e))
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    for f in c.failures[:60]:
        print("FAIL", f)
    print("%d failures" % len(c.failures))
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
