"""The loopback listener and "/mcp" of the real agent against Python's own
sockets and JSON reader, through the harness that serves the agent:

  check_agent_loopback.py <agent_mcp_server> <fixture>

- Peers that hold connections (silent, half a head, idle after an answer)
  past the listener's bound do not keep a request with the token from its
  answer. (A failed accept is tested in the listener's unit tests, through
  their seam: out of descriptors, the sanitizers' check of a dynamic type,
  which tests memory through a pipe, fails with the accept.) The harness runs with limits of a second or
  less; every wait is bounded by the guard.
- Hostile bodies: ids of any length come back as written (Python reads them
  as the numbers sent), nesting and the number of values at their limits and
  one past, 32 MiB of small numbers, invalid UTF-8, a repeated member; the
  console line that quotes a refusal writes invalid UTF-8 escaped and stops
  at its limit.
"""
import json
import socket
import subprocess
import sys

server_path, fixture = sys.argv[1], sys.argv[2]
GUARD = 30  # seconds: a guard against hangs, not a timing check
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def start(*limits):
    server = subprocess.Popen([server_path, fixture, *limits], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
    port, token = server.stdout.readline().decode().split()
    return server, int(port), token


def connect(port):
    return socket.create_connection(("127.0.0.1", port), timeout=GUARD)


def read_until_close(sock):
    data = b""
    try:
        while chunk := sock.recv(65536):
            data += chunk
    except ConnectionResetError:
        pass
    return data


def read_response(sock):
    """One answer framed by content-length: (status, body)."""
    head = b""
    while not head.endswith(b"\r\n\r\n"):
        byte = sock.recv(1)
        if not byte:
            return 0, b""
        head += byte
    lines = head.decode("latin-1").split("\r\n")
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value)
    body = b""
    while len(body) < length:
        chunk = sock.recv(min(65536, length - len(body)))
        if not chunk:
            break
        body += chunk
    return int(lines[0].split()[1]), body


def request(port, token, body, keep=None):
    """POSTs the body to /mcp; answers (status, body)."""
    sock = keep or connect(port)
    head = (f"POST /mcp HTTP/1.1\r\nHost: agent\r\nAuthorization: Bearer {token}\r\n"
            f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n").encode()
    sock.sendall(head + body)
    answer = read_response(sock)
    if keep is None:
        sock.close()
    return answer


def ping(id_text=b"1", params=None):
    message = b'{"jsonrpc": "2.0", "id": ' + id_text + b', "method": "ping"'
    if params is not None:
        message += b', "params": ' + params
    return b'{"message": ' + message + b"}}"


def zeros(count):
    return b"[" + b"0," * (count - 1) + b"0]"


PONG = b'{"jsonrpc": "2.0", "id": 1, "result": {}}'

# --- Peers past the bound, the head and idle limits -------------------------
server, port, token = start("--max-connections", "6", "--head-ms", "500", "--idle-ms", "1000")
holding = []
for sent in [b"", b"", b"", b"GET / HT", b"POST /mcp HTTP/1.1\r\nAuthoriz", b"POST /mcp HTTP/1.1\r\nContent-Le"]:
    sock = connect(port)
    sock.sendall(sent)
    holding.append(sock)
past_bound = connect(port)
check(read_until_close(past_bound) == b"", "a connection past the bound got bytes")
for i, sock in enumerate(holding):
    check(read_until_close(sock) == b"", f"holding peer {i} got an answer")
status, body = request(port, token, ping())
check((status, body) == (200, PONG), f"ping after the holders: {status} {body[:200]!r}")
idle = connect(port)
status, body = request(port, token, ping(), keep=idle)
check((status, body) == (200, PONG), f"keep-alive ping: {status} {body[:200]!r}")
check(read_until_close(idle) == b"", "the idle connection got more bytes")

_, console = server.communicate(timeout=GUARD)
check(server.returncode == 0, f"the harness ended with {server.returncode}: {console[-2000:]!r}")

# --- Hostile bodies (the listener's own limits) ------------------------------
server, port, token = start()
for id_text in [b"123456789012345678901234567890", b"-123456789012345678901234567890", b"18446744073709551616",
                b"1.50", b"1E2", b"2.5e-07", b"-0", b"7", b'"seven"']:
    status, body = request(port, token, ping(id_text))
    check(status == 200 and body == b'{"jsonrpc": "2.0", "id": ' + id_text + b', "result": {}}',
          f"id {id_text!r}: {status} {body[:200]!r}")
    if status == 200:
        answer_id = json.loads(body)["id"]
        sent_id = json.loads(id_text)
        check(answer_id == sent_id and type(answer_id) is type(sent_id), f"id {id_text!r} read back as {answer_id!r}")


def refusal(body):
    status, answer = request(port, token, body)
    return status, json.loads(answer).get("error") if status != 200 else answer


check(request(port, token, ping(params=b"[" * 126 + b"]" * 126)) == (200, PONG), "nesting at the limit")
check(refusal(ping(params=b"[" * 127 + b"]" * 127)) ==
      (500, "JSONDecodeError: recursion limit exceeded at line 1 column 195"), "nesting one past the limit")
# Six values and five names besides the zeros.
check(request(port, token, ping(params=zeros(999_989))) == (200, PONG), "values at the limit")
check(refusal(ping(params=zeros(999_990))) ==
      (500, "JSONDecodeError: more than 1000000 values and names at line 1 column 2000049"),
      "values one past the limit")
status, error = refusal(ping(params=zeros((32 << 20) // 2)))
check(status == 500 and error.startswith("JSONDecodeError: more than 1000000 values and names at line 1 column "),
      f"32 MiB of numbers: {status} {error!r}")
status, error = refusal(b'{"message": {"jsonrpc": "2.0", "id": 1, "method": "pi\xffng"}}')
check(status == 500 and error.startswith("JSONDecodeError: syntax error while parsing value - invalid string: "
                                         "ill-formed UTF-8 byte"), f"invalid UTF-8 in the method: {status} {error!r}")
status, error = refusal(b'{"message": {"jsonrpc": "2.0", "id": 1, "method": "ping", "params": ["' + b"a" * 10000 +
                        b'\xed\xa0\x80"]}}')
check(status == 500 and "ill-formed UTF-8 byte" in error, f"invalid UTF-8 in a text: {status} {error[:200]!r}")
check(refusal(b'{"message": {"jsonrpc": "2.0", "id": 1, "id": 2, "method": "ping"}}') ==
      (400, "message is one MCP message: {jsonrpc, id, method, params}"), "a repeated member")

_, console = server.communicate(timeout=GUARD)
check(server.returncode == 0, f"the harness ended with {server.returncode}: {console[-2000:]!r}")
lines = console.split(b"\n")
quoted = [line for line in lines if line.startswith(b"vorn-agent: POST /mcp: JSONDecodeError: syntax error")]
check(len(quoted) == 2, f"console lines: {lines[:10]!r}")
check(all(b"\xff" not in line and b"\xed" not in line for line in quoted), f"raw bytes in {quoted!r}")
check(any(b"'\"pi\\xFF'" in line for line in quoted), f"the method's byte is not escaped: {quoted!r}")
check(any(line.endswith(b" more bytes]") and len(line) <= 4096 + 40 for line in quoted),
      f"the long line is not cut: {[len(line) for line in quoted]}")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
