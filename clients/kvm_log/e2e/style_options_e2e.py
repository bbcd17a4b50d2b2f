#!/usr/bin/env python3
"""A report's style and window as `kvm-log report` takes them.

- A Style.ini whose picture names lead out of the pictures folder (a
  relative climb, an absolute path, a backslash path, a drive, a control
  byte): the report is written, the picture is refused with the warning
  that a picture which cannot be opened gets, and no file appears outside
  the report folder; a plain name is copied beside the report. Control
  bytes in the style's colours, fonts and alignment are not written raw.
- `--style` names a style of the program folder's Style.ini: another name
  is refused with the names there are.
- `--to` with a minute means that minute's last second, as a date alone
  means its day's.

    style_options_e2e.py --program BUILD/bin --source SOURCE_TREE [--keep DIR]
"""

import argparse
import calendar
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import report_formats_e2e as formats  # noqa: E402

STYLE = """[Kelvaron Styles]
Style 1=Plain
Style 2=Hostile

[Plain]
Page Background Color=FFFFFF
Logo Filename=kvlogoss.gif

[Hostile]
Page Background Color=FF\x1bFF
Standard Font=Arial\x1b]0;x\x07\x9b2J
Number Alignment=\x07LEFT
Logo Filename=%s
Background Filename=%s
"""


def program_folder(args, work, style_text):
    """A program folder of the build's files with a Style.ini of its own (the
    client and the engine, which read it from their own folder, copied)."""
    folder = os.path.join(work, "program")
    os.makedirs(folder)
    for name in os.listdir(args.program):
        if name in ("kvm-log", "libVornic.so"):
            try:
                os.link(os.path.join(args.program, name), os.path.join(folder, name))
            except OSError:
                shutil.copy2(os.path.join(args.program, name), os.path.join(folder, name))
        elif name.lower() != "style.ini":
            os.symlink(os.path.join(args.program, name), os.path.join(folder, name))
    with open(os.path.join(folder, "Style.ini"), "wb") as f:
        f.write(style_text.encode("latin-1"))
    return folder


def run(args, program, site, *command):
    env = dict(os.environ, TZ="UTC", KV_PROGRAM_DIR=program)
    env.pop("KV_CHART_VALUES", None)
    return subprocess.run([os.path.join(program, "kvm-log"), "--profiles", site.profiles] + list(command),
                          capture_output=True, env=env, timeout=120, cwd=site.work)


def files_under(folder):
    out = set()
    for root, _, names in os.walk(folder):
        out.update(os.path.join(root, n) for n in names)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--keep")
    args = ap.parse_args()
    args.program = os.path.abspath(args.program)
    args.source = os.path.abspath(args.source)
    work = os.path.abspath(args.keep) if args.keep else tempfile.mkdtemp(prefix="kv_style_")
    if args.keep:
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
    c = formats.Checker()
    try:
        t0 = calendar.timegm((2015, 9, 13, 4, 58, 30))
        times = [t0, t0 + 31, t0 + 72, t0 + 90]  # 04:58:30, 04:59:01, 04:59:42, 05:00:00
        records = [(t, "192.0.2.%d" % (i + 1), "/p%d.html" % i, 200, 1000, "-", "Agent/1.0")
                   for i, t in enumerate(times)]
        site = formats.Site(args, os.path.join(work, "site"), records, ("2015-09-13", "2015-09-13"))
        images = os.path.join(site.work, "Base", "Images")
        with open(os.path.join(images, "mine.gif"), "wb") as f:
            f.write(b"GIF89a-mine")

        # Picture names: (logo, background). Each refused name has a file
        # where it leads, so that only the refusal keeps it from being copied.
        climb = "../../x_marker.gif"
        cases = [
            (climb, ""),
            ("", climb),
            (os.path.join(work, "abs_marker.gif"), ""),
            ("..\\..\\bs_marker.gif", ""),
            ("C:drive_marker.gif", ""),
            ("..", ""),
            ("esc\x1b]0;x\x07.gif", ""),
            ("sub/../../sub_marker.gif", ""),
        ]
        for n, (logo, background) in enumerate(cases):
            label = "case %d (%r, %r)" % (n, logo, background)
            case = os.path.join(work, "case%d" % n)
            os.makedirs(case)
            program = program_folder(args, case, STYLE % (logo, background))
            # The files the names lead to, read from the pictures folder.
            for name in (logo, background):
                if name and name != "..":
                    source = os.path.normpath(os.path.join(images, name.replace("\\", "/")))
                    if "x1b" not in repr(name) and not name.startswith("C:"):
                        os.makedirs(os.path.dirname(source), exist_ok=True)
                        if not os.path.exists(source):
                            with open(source, "wb") as f:
                                f.write(b"GIF89a-source")
            reports = os.path.join(case, "a", "b", "report")
            before = files_under(work)
            proc = run(args, program, site, "report", "00000001", "--style", "Hostile", "--report-dir", reports,
                       "--from", "2015-09-13", "--to", "2015-09-13")
            c.equal(proc.returncode, 0, "%s: exit status (%s)" % (label, proc.stderr[-300:]))
            stderr = proc.stderr.decode("utf-8", "replace")
            c.check("warning: Unable to open the file" in stderr, "%s: no warning: %r" % (label, stderr[-300:]))
            c.check(b"\x1b" not in proc.stderr, "%s: a raw control byte in the warning" % label)
            made = files_under(work) - before
            # (The profile folder keeps the name lookups' cache.)
            outside = [p for p in made if not p.startswith((reports + os.sep, site.profiles + os.sep))]
            c.check(not outside, "%s: files written outside the report folder: %s" % (label, outside))
            if c.check(os.path.exists(os.path.join(reports, "index.htm")), "%s: no report" % label):
                with open(os.path.join(reports, "index.htm"), "rb") as f:
                    raw = f.read()
                bad = sorted({b for b in raw if (b < 0x20 and b not in b"\t\r\n") or b == 0x7F})
                c.check(not bad, "%s: raw control bytes %s in the report" % (label, bad))
                text = raw.decode("utf-8", "replace")
                c.check(not any(0x80 <= ord(ch) <= 0x9F for ch in text), "%s: a raw C1 control" % label)

        # A plain name is copied beside the report.
        case = os.path.join(work, "plain")
        os.makedirs(case)
        program = program_folder(args, case, STYLE % ("mine.gif", "mine.gif"))
        reports = os.path.join(case, "report")
        proc = run(args, program, site, "report", "00000001", "--style", "hostile", "--report-dir", reports,
                   "--from", "2015-09-13", "--to", "2015-09-13")
        c.equal(proc.returncode, 0, "plain name: exit status (%s)" % proc.stderr[-300:])
        c.check(b"warning" not in proc.stderr, "plain name: %r" % proc.stderr[-300:])
        c.check(os.path.exists(os.path.join(reports, "mine.gif")), "plain name: the picture is not copied")

        # --style names a style there is.
        for style in ("Nonexistent", "Moden"):
            proc = run(args, args.program, site, "report", "00000001", "--style", style,
                       "--report-dir", os.path.join(work, "nostyle"))
            stderr = proc.stderr.decode("utf-8", "replace")
            c.check(proc.returncode != 0, "--style %s: exit status 0" % style)
            c.check(style in stderr and all(s in stderr for s in ("Modern", "Classic", "Plain")),
                    "--style %s: the styles there are are not named: %r" % (style, stderr))
            c.check(not os.path.exists(os.path.join(work, "nostyle")), "--style %s: a report was written" % style)

        # --to: a date, a minute, a second.
        for to, pages in (("2015-09-13", 4), ("2015-09-13 04:59", 3), ("2015-09-13 04:59:00", 1),
                          ("2015-09-13 04:58", 1), ("2015-09-13T04:59", 3)):
            reports = os.path.join(work, "to-" + to.replace(" ", "_").replace(":", ""))
            proc = run(args, args.program, site, "report", "00000001", "--format", "html", "--report-dir", reports,
                       "--from", "2015-09-13", "--to", to)
            if not c.equal(proc.returncode, 0, "--to %s: exit status (%s)" % (to, proc.stderr[-300:])):
                continue
            with open(os.path.join(reports, "index.htm"), encoding="utf-8") as f:
                page = formats.parse(f.read())
            shown = [name for name, _ in formats.table_rows(page, "TopDocuments-TABLE")]
            want = ["http://www.example.com/p%d.html" % i for i in range(pages)]
            c.equal(sorted(shown), want, "--to %s: pages" % to)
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
