"""The device agent's media types against CPython's mimetypes.

CPython 3.13's MimeTypes, built from the same media-type file, is the
oracle: its URL split and extension rules are the ones the agent follows.
Its built-in table has five entries more than the agent's (.webp, .md,
.markdown, .rtf, .rst); they are taken out of the oracle's table first.
Where the two still differ, the row says why and which answer the agent
keeps.

Usage: check_mime_types.py <python3.13> <mime_dump>
"""
import os
import subprocess
import sys
import tempfile

ORACLE_EXTRAS = [".webp", ".md", ".markdown", ".rtf", ".rst"]

MEDIA_TYPE_FILE = (
    "# the agent's own test file\n"
    "text/x-note note NOTE # c\n"
    "application/x-one one\r\n"
    "image/x-wide\u2003wide\u3000\x1fwider\n"
    "text/x-pdf pdf\n"
    "text/x-pdf2 PDF\n"
    "text/x-a lone\rtext/x-b crb\n"
)

# Rows where the agent keeps its own answer, with the reason.
KNOWN = {
    # The agent splits a media-type file's lines at line feeds only; a lone
    # carriage return is white space inside the line. CPython's text files
    # also end a line there.
    "x.crb": ("text/x-a", "a lone carriage return does not end a line"),
}

NAMES = [
    "report.PDF", "C:\\Users\\me\\report.pdf", "file:///C:/dir/report.pdf",
    "HTTPS://host/a/b.PDF?x=1#top", "https://host/a/b.pdf;v=2", "report.pdf;v=2",
    "archive.tar.gz", "archive.TGZ", "d/" + "x" * 300 + "/archive.tgz", "d" * 250 + ".svgz", "file.GZ", "x.Z", "picture.svgz", "a.tbz2", "a.TXZ", "a.taz.br",
    "data:image/png;base64,AAAA", "data:,hello", "data:a=b,x", "data:Image/PNG,x", "data:hello",
    ".bashrc", "README", "", "C:\\Users\\me.work\\notes", "  a.txt", "\ta.txt", " https://h/x.pdf",
    "report.note", "report.NOTE", "x.one", "x.wide", "x.wider", "https://h/a;p/b.one", "ftp:x.one;t=a",
    "file:///a/b.pdf;v=2", "mailto:x@y.pdf", "a:b.pdf", "ab:c.pdf", "1a:b.pdf", "http://h/x.\u212ash",
    "x.\u0130", "x.JS", "x.mjs", "d/..a.b", "..x", "dir.d/file", "a.b.c.zip", "https://h?x.pdf",
    "https://h#x.pdf", "https://h/x.pdf\t", "https://h/x.p\ndf", "data:text/html;charset=utf-8,<p>",
    "data:;base64,AAAA", "tel:+1.pdf;x", "x.tar.Z", "x.svg.xz", "ht\ttp://h/x.pdf",
    "x.lone", "x.crb",
]


def main():
    python, dump = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "mime.types")
        with open(path, "w", encoding="utf-8", newline="") as out:
            out.write(MEDIA_TYPE_FILE)
        oracle_script = (
            "import mimetypes, sys\n"
            "m = mimetypes.MimeTypes(filenames=())\n"
            f"for e in {ORACLE_EXTRAS!r}: m.types_map[True].pop(e, None)\n"
            "m.read(sys.argv[1])\n"
            "for line in sys.stdin.read().splitlines():\n"
            "    t = m.guess_type(bytes.fromhex(line).decode())[0]\n"
            "    print((t or 'application/octet-stream').encode().hex())\n"
        )
        lines = "".join(name.encode().hex() + "\n" for name in NAMES)
        want = subprocess.run([python, "-c", oracle_script, path], input=lines, capture_output=True,
                              text=True, check=True).stdout.split("\n")
        got = subprocess.run([dump, path], input=lines, capture_output=True, text=True,
                             check=True).stdout.split("\n")
    failures = 0
    for i, name in enumerate(NAMES):
        ours = bytes.fromhex(got[i]).decode()
        theirs = bytes.fromhex(want[i]).decode()
        if name in KNOWN:
            expected, why = KNOWN[name]
            if ours != expected or ours == theirs:
                failures += 1
                print(f"{name!r}: agent {ours!r}, expected {expected!r} ({why}), CPython {theirs!r}")
            continue
        if ours != theirs:
            failures += 1
            print(f"{name!r}: agent {ours!r}, CPython {theirs!r}")
    if len(NAMES) < 40:
        print("too few cases")
        failures += 1
    print(f"{len(NAMES)} names, {failures} differences")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
