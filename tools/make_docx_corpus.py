#!/usr/bin/env python3
"""Seeds fuzz/corpus/docx/ from the real Word fixtures in tests/fixtures/docx.

Each seed starts with the mode byte that fuzz/docx_fuzz.cpp reads: 0 and the
whole file for the small fixtures, 1 and the file's XML parts joined by NUL
bytes (body, relationships, styles, numbering, footnotes, endnotes) for all.
Run again after fixtures change; the seeds are committed.
"""
import pathlib
import sys
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
FIXTURES = ROOT / "tests" / "fixtures" / "docx"
OUT = ROOT / "fuzz" / "corpus" / "docx"
PARTS = ["word/document.xml", "word/_rels/document.xml.rels", "word/styles.xml",
         "word/numbering.xml", "word/footnotes.xml", "word/endnotes.xml"]
WHOLE_LIMIT = 64 * 1024    # whole packages above this only seed through their parts
PARTS_LIMIT = 128 * 1024   # keep seeds small enough for quick mutation


def main() -> int:
    OUT.mkdir(parents=True, exist_ok=True)
    for old in OUT.iterdir():
        old.unlink()
    for f in sorted(FIXTURES.iterdir()):
        if f.suffix == ".md" or not f.is_file():
            continue
        data = f.read_bytes()
        if len(data) <= WHOLE_LIMIT:
            (OUT / (f.stem + ".whole")).write_bytes(b"\x00" + data)
        try:
            z = zipfile.ZipFile(f)
        except zipfile.BadZipFile:
            continue
        names = set(z.namelist())
        parts = [z.read(p) if p in names else b"" for p in PARTS]
        if not parts[0]:
            continue
        seed = b"\x01" + b"\x00".join(p.replace(b"\x00", b"") for p in parts)
        if len(seed) <= PARTS_LIMIT:
            (OUT / (f.stem + ".parts")).write_bytes(seed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
