#!/usr/bin/env python3
"""Writes a generated web site of large pages for the crawler benchmark.

    gen_link_site.py ROOT PAGES [IMAGES]

Every page is about 77 KB of the markup a content system writes: a head
with style sheets, scripts and meta tags, a navigation bar, then articles
whose paragraphs carry links to other pages of the site (relative and
absolute), figures with and without ALT/WIDTH/HEIGHT, tables, forms,
comments and a script block; tag and attribute names in every case. A few
links are broken. The output depends only on the arguments."""
import os
import random
import sys

root, pages = sys.argv[1], int(sys.argv[2])
images = int(sys.argv[3]) if len(sys.argv) > 3 else 400
rng = random.Random(7)
words = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore "
         "et dolore magna aliqua enim ad minim veniam quis nostrud exercitation ullamco laboris nisi aliquip "
         "ex ea commodo consequat duis aute irure in reprehenderit voluptate velit esse cillum fugiat nulla "
         "pariatur excepteur sint occaecat cupidatat non proident sunt culpa qui officia deserunt mollit anim "
         "id est laborum caf\u00e9 na\u00efve \u00fcber").split()


def page_path(n):
    return "/sec%d/page%d.html" % (n % 20, n)


def rel(n):
    return "../sec%d/page%d.html" % (n % 20, n)


def text(k):
    return " ".join(rng.choice(words) for _ in range(k))


def write(path, data):
    full = os.path.join(root, path.lstrip("/"))
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)


def page(n):
    out = []
    a = out.append
    a('<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n')
    a('<META NAME="viewport" CONTENT="width=device-width, initial-scale=1">\n')
    a('<title>Page %d: %s</title>\n' % (n, text(4)))
    a('<link rel="stylesheet" href="/static/site.css" type="text/css">\n')
    a('<script src="/static/site.js"></script>\n')
    a('<script>\nvar nav = \'<a href="/not-a-page.html">x</a>\'; function go(u) { location.href = u; }\n</script>\n')
    a('</head>\n<BODY class="page" BACKGROUND="/static/bg.png">\n<!-- navigation -->\n<nav><ul>\n')
    for k in range(60):
        a('<li><a class="nav-link" href="%s" title="%s">%s</a></li>\n' % (page_path((n * 7 + k * 13) % pages), text(3), text(2)))
    a('</ul></nav>\n<div id="content">\n')
    size = sum(len(s) for s in out)
    para = 0
    while size < 75000:
        para += 1
        s = ['<p>%s ' % text(12)]
        for _ in range(4):
            target = rng.randrange(pages)
            style = rng.randrange(6)
            if style == 0:
                s.append('<A HREF="%s">%s</A> %s ' % (rel(target), text(2), text(8)))
            elif style == 1:
                s.append('<a\n   class="inline" href="%s"\n   >%s</a> %s ' % (page_path(target), text(2), text(8)))
            elif style == 2:
                s.append('<a Href = "%s#part%d">%s</a> %s ' % (page_path(target), rng.randrange(5), text(2), text(8)))
            else:
                s.append('<a href="%s" rel="bookmark">%s</a> %s ' % (page_path(target), text(3), text(8)))
        s.append('</p>\n')
        if para % 3 == 0:
            img = rng.randrange(images)
            kind = rng.randrange(4)
            if kind == 0:
                s.append('<img src="/img/i%d.png" alt="%s" width="120" height="80">\n' % (img, text(3)))
            elif kind == 1:
                s.append('<IMG SRC="/img/i%d.png">\n' % img)
            elif kind == 2:
                s.append('<img\n  src="/img/i%d.png"\n  alt="%s">\n' % (img, text(2)))
            else:
                s.append('<figure><img class="wide" src="/img/i%d.png" width="640" height="480"><figcaption>%s</figcaption></figure>\n' % (img, text(6)))
        if para % 10 == 0:
            s.append('<table background="/static/table.png"><tr><td>%s</td><td>%s</td></tr></table>\n' % (text(5), text(5)))
        if para % 17 == 0:
            s.append('<!-- old link: <a href="/removed/%d.html">gone</a> -->\n' % para)
        if para % 23 == 0:
            s.append('<form method="get" action="/search.html"><input type="image" src="/static/go.png"></form>\n')
        if para % 29 == 0:
            s.append('<a href="/missing/%d_%d.html">%s</a>\n' % (n, para, text(2)))
        chunk = "".join(s)
        size += len(chunk)
        a(chunk)
    a('</div>\n<footer><a href="mailto:web@site.test">mail</a> <a href="http://www.other.test/">elsewhere</a> '
      '<a href="javascript:void(0)">top</a></footer>\n</BODY>\n</html>\n')
    return "".join(out).encode("utf-8")


for n in range(pages):
    write(page_path(n), page(n))
write("/index.html", page(0).replace(b"<title>Page 0", b"<title>Home"))
write("/search.html", b"<html><body>search</body></html>\n")
for i in range(images):
    write("/img/i%d.png" % i, b"PNG" * 40)
for name in ("site.css", "site.js", "bg.png", "table.png", "go.png"):
    write("/static/" + name, b"/* */\n")
