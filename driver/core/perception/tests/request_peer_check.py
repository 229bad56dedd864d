#!/usr/bin/env python3
"""Reads a captured parse request payload the way an outside worker would.

usage: request_peer_check.py CAPTURED_PAYLOAD_FILE PNG_FILE

Checks that the payload parses with `json`, that its keys stand in the
protocol's order with no white space anywhere outside strings, that
`data_base64` decodes (standard alphabet, padded) to bytes whose SHA-256, as
`sha256sum` reports it, equals the PNG file's, and that `byte_length` is
their count. Exits 0 when every check holds, 1 with a message otherwise.
"""

import base64
import binascii
import json
import subprocess
import sys
import tempfile


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def sha256sum(path):
    out = subprocess.run(["sha256sum", path], check=True, capture_output=True, text=True, timeout=30)
    return out.stdout.split()[0]


def main():
    if len(sys.argv) != 3:
        fail(__doc__)
    with open(sys.argv[1], "rb") as f:
        payload = f.read()
    if not payload:
        fail("no captured payload")
    text = payload.decode("utf-8")
    request = json.loads(text, object_pairs_hook=lambda pairs: pairs)
    keys = [k for k, _ in request]
    if keys != ["protocol", "request_id", "method", "params"]:
        fail("request keys out of order: %r" % keys)
    record = dict(request)
    params = dict(record["params"])
    if [k for k, _ in record["params"]] != ["capture_id", "image"]:
        fail("params keys out of order")
    image_pairs = params["image"]
    if [k for k, _ in image_pairs] != ["media_type", "width", "height", "byte_length", "data_base64"]:
        fail("image keys out of order: %r" % [k for k, _ in image_pairs])
    image = dict(image_pairs)
    plain = json.loads(text)
    if json.dumps(plain, separators=(",", ":"), ensure_ascii=False) != text:
        fail("the payload is not compact")
    if record["protocol"] != "zor-perception/1" or record["method"] != "parse":
        fail("wrong protocol or method")
    try:
        data = base64.b64decode(image["data_base64"], validate=True)
    except binascii.Error as error:
        fail("data_base64 is not standard padded Base64: %s" % error)
    if len(image["data_base64"]) % 4 != 0:
        fail("data_base64 is not padded")
    if image["byte_length"] != len(data):
        fail("byte_length %d but %d bytes decoded" % (image["byte_length"], len(data)))
    with tempfile.NamedTemporaryFile(suffix=".png") as decoded:
        decoded.write(data)
        decoded.flush()
        if sha256sum(decoded.name) != sha256sum(sys.argv[2]):
            fail("decoded bytes differ from the PNG")
    print("ok")


if __name__ == "__main__":
    main()
