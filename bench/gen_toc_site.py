#!/usr/bin/env python3
"""Writes a documentation-like site whose pages open with tables of contents.

    gen_toc_site.py ROOT PAGES SECTIONS

Every page (index.html, ch1.html ...) lists links to its SECTIONS sections
("#sec-PAGE-N"), links three other pages and holds the sections with a line
of text each. PAGES x SECTIONS links to fragments make as many records that
are never requested (500 x 600: 300,500 records in all). The output depends
only on the arguments."""
import os
import sys

root, pages, sections = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(root, exist_ok=True)


def name(i):
    return "index.html" if i == 0 else "ch%d.html" % i


for i in range(pages):
    html = ["<html><head><title>Chapter %d</title></head><body><ul>" % i]
    html += ['<li><a href="#sec-%d-%d">Section %d</a></li>' % (i, s, s) for s in range(sections)]
    html.append("</ul>")
    for k in (1, 7, 31):
        html.append('<a href="%s">next %d</a>' % (name((i + k) % pages), k))
    for s in range(sections):
        html.append('<h2 id="sec-%d-%d">Section %d</h2><p>Some text of section %d, long enough to look like '
                    'documentation.</p>' % (i, s, s, s))
    html.append("</body></html>")
    with open(os.path.join(root, name(i)), "w") as f:
        f.write("\n".join(html))
