#!/usr/bin/env python3
"""A stand-in driver daemon for the client's tests.

    fake_daemon.py SOCKET_PATH SCRIPT_FILE

Listens on a Unix domain socket at SOCKET_PATH (its folder is the test's)
and serves every connection on its own thread. Each request line is
answered by the next step the script gives for the request's method (the
key "*" answers any method without steps of its own); when a method's
steps run out, its last step answers again. A line that is not JSON is
answered by the steps of "?".

A step is an object:
  "send":      the bytes to write (text, written as UTF-8; may hold several
               lines, or end without a line feed)
  "send_hex":  the same as hex digits (bytes that are not UTF-8)
  "flood":     a number of spaces to write without a line feed, in chunks,
               until the client stops reading
  "delay_ms":  a pause before writing
  "close":     close the connection after writing
  "silent":    write nothing and keep the connection until the client
               closes it
  "resume_credential": with "send" absent, answer {"ok":true,"result":
               {"resume_credential": <value>}}

What happens is printed on standard output, one JSON object a line:
  {"event":"listening"}
  {"event":"accepted","conn":N}
  {"event":"request","conn":N,"method":M,"line":L}
  {"event":"answering","conn":N}   (just before a reply's bytes go)
  {"event":"sent","conn":N,"bytes":B}
  {"event":"closed","conn":N}
"""

import json
import os
import socket
import sys
import threading
import time

lock = threading.Lock()


def emit(**event):
    with lock:
        sys.stdout.write(json.dumps(event, separators=(",", ":")) + "\n")
        sys.stdout.flush()


class Script:
    def __init__(self, steps):
        self.steps = {method: list(answers) for method, answers in steps.items()}
        self.used = {}
        self.mutex = threading.Lock()

    def next_step(self, method):
        with self.mutex:
            key = method if method in self.steps else "*"
            answers = self.steps.get(key)
            if not answers:
                return {"close": True}
            index = self.used.get(key, 0)
            self.used[key] = index + 1
            return answers[min(index, len(answers) - 1)]


def step_bytes(step):
    if "send" in step:
        return step["send"].encode("utf-8")
    if "send_hex" in step:
        return bytes.fromhex(step["send_hex"])
    if "resume_credential" in step:
        result = {"resume_credential": step["resume_credential"]}
        return (json.dumps({"ok": True, "result": result}) + "\n").encode("utf-8")
    return b""


def serve(conn, number, script):
    emit(event="accepted", conn=number)
    buffered = b""
    try:
        while True:
            while b"\n" not in buffered:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                buffered += chunk
            line, buffered = buffered.split(b"\n", 1)
            text = line.decode("utf-8", "replace")
            try:
                method = json.loads(text).get("method", "?")
            except (ValueError, AttributeError):
                method = "?"
            emit(event="request", conn=number, method=method, line=text)
            step = script.next_step(method)
            if step.get("delay_ms"):
                time.sleep(step["delay_ms"] / 1000.0)
            if step.get("silent"):
                while conn.recv(65536):
                    pass
                return
            if step.get("flood"):
                left = step["flood"]
                chunk = b" " * 65536
                sent = 0
                try:
                    while left > 0:
                        part = chunk[: min(left, len(chunk))]
                        conn.sendall(part)
                        left -= len(part)
                        sent += len(part)
                except OSError:
                    pass
                emit(event="sent", conn=number, bytes=sent)
                return
            data = step_bytes(step)
            # Before the bytes go: once they have, the client may act on
            # them before this thread writes another event.
            emit(event="answering", conn=number)
            if data:
                conn.sendall(data)
            emit(event="sent", conn=number, bytes=len(data))
            if step.get("close"):
                return
    except OSError:
        return
    finally:
        try:
            conn.close()
        finally:
            emit(event="closed", conn=number)


def main():
    path, script_path = sys.argv[1], sys.argv[2]
    with open(script_path, encoding="utf-8") as script_file:
        script = Script(json.load(script_file))
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(16)
    emit(event="listening")
    number = 0
    while True:
        conn, _ = listener.accept()
        number += 1
        threading.Thread(target=serve, args=(conn, number, script), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
    finally:
        os._exit(0)
