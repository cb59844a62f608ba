#!/usr/bin/env python3
"""Writes a large Word file from a Markdown book, for timing the Word import.

    make_big_docx.py concat/book.md big.docx [images folder]

The book is the one-file corpus of bench/make_corpus.py. With an images folder
(the corpus's velkin/source/img, made with --images K) every "![alt](img/NAME)"
becomes a picture drawn in place, the file stored once in word/media as Word
stores it however often the book shows it; without one, pictures stay text. Markup is
written the way converters write it: a paragraph style per block, one run per
stretch of formatting, lists through numbering, code in a code style with one
paragraph per line, tables with a header row. Only the standard library is used.
"""
import re
import sys
import zipfile
from xml.sax.saxutils import escape

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"

INLINE = re.compile(r"(!\[[^\]]*\]\(img/[^)]+\)|\*\*[^*]+\*\*|\*[^*]+\*|`[^`]+`|\[[^\]]+\]\([^)]+\))")
WP = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"
A = "http://schemas.openxmlformats.org/drawingml/2006/main"
PIC = "http://schemas.openxmlformats.org/drawingml/2006/picture"
EMU = 9525  # per pixel at 96 dpi

# Pictures of the book: file name -> (relationship id, width, height), filled
# by picture() when an images folder is given.
MEDIA = {}
DRAWN = []
IMAGES = None


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def picture(alt, name):
    if name not in MEDIA:
        w, h = png_size("%s/%s" % (IMAGES, name))
        MEDIA[name] = ("rIdM%d" % (len(MEDIA) + 1), w, h)
    rid, w, h = MEDIA[name]
    DRAWN.append(name)
    n = len(DRAWN)
    cx, cy = min(w, 600) * EMU, h * min(w, 600) // w * EMU
    return ('<w:r><w:drawing><wp:inline xmlns:wp="%s"><wp:extent cx="%d" cy="%d"/>'
            '<wp:docPr id="%d" name="Рисунок %d" descr="%s"/><a:graphic xmlns:a="%s"><a:graphicData uri="%s">'
            '<pic:pic xmlns:pic="%s"><pic:nvPicPr><pic:cNvPr id="%d" name="%s"/><pic:cNvPicPr/></pic:nvPicPr>'
            '<pic:blipFill><a:blip r:embed="%s"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>'
            '<pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="%d" cy="%d"/></a:xfrm>'
            '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic>'
            '</wp:inline></w:drawing></w:r>'
            % (WP, cx, cy, n, n, escape(alt, {'"': "&quot;"}), A, PIC, PIC, n, escape(name), rid, cx, cy))


def runs(text, rels):
    out = []
    for part in INLINE.split(text):
        if not part:
            continue
        if part.startswith("!["):
            alt, name = re.match(r"!\[([^\]]*)\]\(img/([^)]+)\)", part).groups()
            out.append(picture(alt, name) if IMAGES else run(part))
        elif part.startswith("**"):
            out.append(run(part[2:-2], "<w:b/>"))
        elif part.startswith("`"):
            out.append(run(part[1:-1], '<w:rStyle w:val="VerbatimChar"/>'))
        elif part.startswith("*"):
            out.append(run(part[1:-1], "<w:i/>"))
        elif part.startswith("["):
            label, href = re.match(r"\[([^\]]+)\]\(([^)]+)\)", part).groups()
            rid = "rIdL%d" % (len(rels) + 1)
            rels.append((rid, href))
            out.append('<w:hyperlink r:id="%s">%s</w:hyperlink>' % (rid, run(label, '<w:rStyle w:val="Hyperlink"/>')))
        else:
            out.append(run(part))
    return "".join(out)


def run(text, props=""):
    rpr = "<w:rPr>%s</w:rPr>" % props if props else ""
    return '<w:r>%s<w:t xml:space="preserve">%s</w:t></w:r>' % (rpr, escape(text))


def para(style, content, numbering=""):
    ppr = '<w:pPr><w:pStyle w:val="%s"/>%s</w:pPr>' % (style, numbering)
    return "<w:p>%s%s</w:p>" % (ppr, content)


def convert(lines):
    body, rels = [], []
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.strip():
            i += 1
            continue
        m = re.match(r"(#{1,6}) +(.*)", line)
        if m:
            body.append(para("Heading%d" % len(m.group(1)), runs(m.group(2), rels)))
            i += 1
            continue
        if line.startswith("```"):
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                body.append(para("SourceCode", run(lines[i])))
                i += 1
            i += 1
            continue
        if line.startswith("|"):
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                if not re.match(r"^\|[ :|-]+\|\s*$", lines[i]):
                    rows.append([c.strip() for c in lines[i].strip().strip("|").split("|")])
                i += 1
            trs = "".join("<w:tr>%s</w:tr>" % "".join(
                "<w:tc><w:tcPr><w:tcW w:w=\"0\" w:type=\"auto\"/></w:tcPr>%s</w:tc>" % para("Compact", runs(c, rels))
                for c in row) for row in rows)
            body.append('<w:tbl><w:tblPr><w:tblStyle w:val="Table"/></w:tblPr>%s</w:tbl>' % trs)
            continue
        m = re.match(r"( *)([-*+]|\d+[.)]) +(.*)", line)
        if m:
            num = "2" if m.group(2)[0].isdigit() else "1"
            level = 1 if len(m.group(1)) >= 2 else 0
            body.append(para("Compact", runs(m.group(3), rels),
                             '<w:numPr><w:ilvl w:val="%d"/><w:numId w:val="%s"/></w:numPr>' % (level, num)))
            i += 1
            continue
        if line.startswith(":::"):
            i += 1
            continue
        text = [line.strip()]
        i += 1
        while i < len(lines) and lines[i].strip() and not re.match(r"(#|```|\||:::|\s*([-*+]|\d+[.)]) )", lines[i]):
            text.append(lines[i].strip())
            i += 1
        body.append(para("BodyText", runs(" ".join(text), rels)))
    return body, rels


def main():
    global IMAGES
    src, out = sys.argv[1], sys.argv[2]
    IMAGES = sys.argv[3] if len(sys.argv) > 3 else None
    with open(src, encoding="utf-8") as f:
        lines = f.read().split("\n")
    body, rels = convert(lines)
    doc = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:document xmlns:w="%s" xmlns:r="%s"><w:body>%s'
           '<w:sectPr/></w:body></w:document>' % (W, R, "".join(body)))
    styles = ['<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>',
              '<w:style w:type="paragraph" w:styleId="BodyText"><w:name w:val="Body Text"/></w:style>',
              '<w:style w:type="paragraph" w:styleId="Compact"><w:name w:val="Compact"/></w:style>',
              '<w:style w:type="paragraph" w:styleId="SourceCode"><w:name w:val="Source Code"/>'
              '<w:rPr><w:rFonts w:ascii="Consolas" w:hAnsi="Consolas"/></w:rPr></w:style>',
              '<w:style w:type="character" w:styleId="VerbatimChar"><w:name w:val="Verbatim Char"/>'
              '<w:rPr><w:rFonts w:ascii="Consolas" w:hAnsi="Consolas"/></w:rPr></w:style>',
              '<w:style w:type="character" w:styleId="Hyperlink"><w:name w:val="Hyperlink"/></w:style>']
    styles += ['<w:style w:type="paragraph" w:styleId="Heading%d"><w:name w:val="heading %d"/>'
               '<w:pPr><w:outlineLvl w:val="%d"/></w:pPr></w:style>' % (n, n, n - 1) for n in range(1, 7)]
    numbering = ('<w:numbering xmlns:w="%s">'
                 '<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:numFmt w:val="bullet"/></w:lvl>'
                 '<w:lvl w:ilvl="1"><w:numFmt w:val="bullet"/></w:lvl></w:abstractNum>'
                 '<w:abstractNum w:abstractNumId="1"><w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/></w:lvl>'
                 '<w:lvl w:ilvl="1"><w:numFmt w:val="decimal"/></w:lvl></w:abstractNum>'
                 '<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>'
                 '<w:num w:numId="2"><w:abstractNumId w:val="1"/></w:num></w:numbering>' % W)
    rel_xml = "".join('<Relationship Id="%s" Type="%s/hyperlink" Target="%s" TargetMode="External"/>'
                      % (rid, R, escape(href, {'"': "&quot;"})) for rid, href in rels)
    rel_xml += "".join('<Relationship Id="%s" Type="%s/image" Target="media/%s"/>' % (rid, R, escape(name))
                       for name, (rid, _, _) in MEDIA.items())
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
                   '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Default Extension="png" ContentType="image/png"/></Types>')
        z.writestr("_rels/.rels",
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="%s/officeDocument" Target="word/document.xml"/></Relationships>' % R)
        z.writestr("word/document.xml", doc)
        z.writestr("word/styles.xml", '<w:styles xmlns:w="%s">%s</w:styles>' % (W, "".join(styles)))
        z.writestr("word/numbering.xml", numbering)
        z.writestr("word/_rels/document.xml.rels",
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">%s'
                   '</Relationships>' % rel_xml)
        for name in MEDIA:
            # Pictures are compressed already: stored as they are, as Word does.
            z.write("%s/%s" % (IMAGES, name), "word/media/" + name, zipfile.ZIP_STORED)


if __name__ == "__main__":
    main()
