"""The window read's screenshot texts and the shared base64 encoder, checked
by Python's own base64 module.

    check_screenshot_base64.py <screenshot_job_dump>

Every base64 text the screenshot job returned must decode (strictly) to the
very bytes of the PNG it stands for, and Python must encode each of the
dump's 1,000 random byte strings (0 to 300 bytes) to the text our encoder
gave.
"""
import base64
import binascii
import os
import subprocess
import sys
import tempfile


def main() -> int:
    dump = sys.argv[1]
    failures = []
    images = 0
    strings = 0
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([dump, folder], check=True)
        with open(os.path.join(folder, "base64.tsv"), encoding="ascii") as lines:
            for line in lines:
                png_name, text_name = line.rstrip("\n").split("\t")
                with open(os.path.join(folder, text_name), "rb") as text_file:
                    text = text_file.read()
                with open(os.path.join(folder, png_name), "rb") as png_file:
                    png = png_file.read()
                try:
                    decoded = base64.b64decode(text, validate=True)
                except binascii.Error as error:
                    failures.append(f"{text_name}: Python cannot decode it: {error}")
                    continue
                if decoded != png:
                    failures.append(f"{text_name}: decodes to other bytes than {png_name}")
                images += 1
        with open(os.path.join(folder, "random.tsv"), encoding="ascii") as lines:
            for line in lines:
                hex_text, ours = line.rstrip("\n").split("\t")
                data = b"" if hex_text == "-" else bytes.fromhex(hex_text)
                python = base64.b64encode(data).decode("ascii")
                if python != ours:
                    failures.append(f"{hex_text}: ours {ours!r}, Python {python!r}")
                strings += 1
    for failure in failures[:20]:
        print(failure)
    print(f"base64: {images} screenshots and {strings} random strings checked, {len(failures)} failed")
    return 1 if failures or images == 0 or strings != 1000 else 0


if __name__ == "__main__":
    sys.exit(main())
