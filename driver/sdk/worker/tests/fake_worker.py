#!/usr/bin/env python3
"""A stand-in private worker for the client's tests.

    fake_worker.py MODE [LOG_PATH]

Reads one request line at a time from standard input and answers on
standard output as MODE says; every request line is appended to LOG_PATH
when one is given.

  answer        a correct answer (bind_session: a session handle; list: a
                tool list; call and end_session: a tool result; others: null)
  no_result     ok, completed, no result
  no_newline    a correct answer without a line feed, then exit
  empty_line    a lone line feed
  eof           exit without writing
  twice         every answer written twice
  not_started   ok with completion "not_started"
  unknown       ok with completion "unknown"
  failed_bare   ok false, completed, no error code or text
  extra_bytes   the answer to request N followed by the answer to N + 1;
                the next request gets no answer of its own
  huge          one line of 65 MiB
  slow          a correct answer after 1500 ms
  grandchild    starts a grandchild that keeps standard output open, then
                never answers
"""

import json
import subprocess
import sys
import time

mode = sys.argv[1]
log_path = sys.argv[2] if len(sys.argv) > 2 else None
out = sys.stdout.buffer


def answer(request, **changes):
    operation = request.get("operation")
    result = None
    if operation == "bind_session":
        result = {"session_handle": "h-1"}
    elif operation == "list":
        result = {"tools": [{"name": "snap"}]}
    elif operation == "call" and request.get("name") == "end_session":
        result = {"content": [], "structuredContent": {"session": "work", "active": False}, "isError": False}
    elif operation == "call":
        result = {"content": [{"type": "text", "text": "done"}]}
    record = {
        "protocol_version": 1,
        "request_id": request["request_id"],
        "generation": request["generation"],
        "ok": True,
        "completion": "completed",
        "result": result,
    }
    record.update(changes)
    return {k: v for k, v in record.items() if v is not Ellipsis}


def write(record, newline=True):
    out.write(json.dumps(record).encode("utf-8") + (b"\n" if newline else b""))
    out.flush()


skip_next = False
for raw in sys.stdin.buffer:
    if log_path:
        with open(log_path, "ab") as log:
            log.write(raw)
    request = json.loads(raw)
    if mode == "answer":
        write(answer(request))
    elif mode == "no_result":
        write(answer(request, result=...))
    elif mode == "no_newline":
        write(answer(request), newline=False)
        sys.exit(0)
    elif mode == "empty_line":
        out.write(b"\n")
        out.flush()
    elif mode == "eof":
        sys.exit(0)
    elif mode == "twice":
        write(answer(request))
        write(answer(request))
    elif mode == "not_started":
        write(answer(request, completion="not_started"))
    elif mode == "unknown":
        write(answer(request, completion="unknown", error=...))
    elif mode == "failed_bare":
        write(answer(request, ok=False, result=...))
    elif mode == "extra_bytes":
        if skip_next:
            skip_next = False
            continue
        write(answer(request, result=request["request_id"]))
        following = dict(request, request_id=request["request_id"] + 1)
        write(answer(following, result=following["request_id"]))
        skip_next = True
    elif mode == "huge":
        out.write(b" " * (65 * 1024 * 1024) + b"\n")
        out.flush()
    elif mode == "slow":
        time.sleep(1.5)
        write(answer(request))
    elif mode == "grandchild":
        subprocess.Popen(["sleep", "1000"], stdout=sys.stdout)
