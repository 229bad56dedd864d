"""The agent's speaking websockets against a real websocket client, through
the agent's own stream listener and its token:

  check_agent_speaking.py <agent_audio_server>

espeak-ng speaks three sentences, sox brings them to the agent's format
(16 kHz, 16-bit, mono); the client streams them to "/audio/speakers" and to
"/audio/mic" in 640-byte messages with a mark after each sentence, waits for
the played replies, then flushes and closes. Checked:
- the replies are exactly {"t":"played","id":"sN"}, in order, each after its
  sentence has had the time to play (the simulated desktop plays on the
  process clock);
- what the simulated endpoint played ("spk" for the speakers, the cable's
  "cable-in" for the mic), brought back to 16 kHz mono by sox, correlates at
  least 0.99 with what was sent;
- for the mic, the default recording device is the cable's recording end
  while the session runs and the microphone again after it closed.
Exits 77 (skipped) when espeak-ng, sox, websockets or numpy is missing.
"""
import asyncio
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

try:
    import numpy
    import websockets
except ImportError as missing:
    print(f"skipped: {missing}")
    sys.exit(77)

if not shutil.which("espeak-ng") or not shutil.which("sox"):
    print("skipped: espeak-ng or sox is missing")
    sys.exit(77)

server_path = sys.argv[1]
GUARD = 30  # seconds: a guard against hangs, not a timing check
RATE = 16000
SENTENCES = [
    "The agent speaks through the computer.",
    "Each sentence ends with a mark.",
    "The last one is followed by a flush.",
]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def speech(folder):
    """The sentences as 16-bit mono samples at 16 kHz, one array each."""
    clips = []
    for i, sentence in enumerate(SENTENCES):
        wav = os.path.join(folder, f"s{i}.wav")
        raw = os.path.join(folder, f"s{i}.raw")
        subprocess.run(["espeak-ng", "-w", wav, sentence], check=True, timeout=GUARD)
        subprocess.run(["sox", wav, "-t", "raw", "-e", "signed-integer", "-b", "16", "-c", "1", "-r", str(RATE),
                        "-L", raw], check=True, timeout=GUARD)
        with open(raw, "rb") as f:
            clips.append(numpy.frombuffer(f.read(), dtype="<i2"))
    return clips


def played_back(folder, recording, name):
    """The endpoint's float stereo at 48 kHz, brought to 16 kHz mono."""
    out = os.path.join(folder, f"{name}.raw")
    subprocess.run(["sox", "-t", "raw", "-e", "floating-point", "-b", "32", "-c", "2", "-r", "48000", "-L",
                    recording, "-t", "raw", "-e", "signed-integer", "-b", "16", "-c", "1", "-r", str(RATE), "-L",
                    out, "remix", "1"], check=True, timeout=GUARD)
    with open(out, "rb") as f:
        return numpy.frombuffer(f.read(), dtype="<i2")


def best_correlation(sent, got):
    """The largest normalised correlation of `sent` with an equally long
    stretch of `got`, over every start of that stretch (by FFT)."""
    sent = sent.astype(numpy.float64)
    got = got.astype(numpy.float64)
    if len(got) < len(sent):
        got = numpy.concatenate([got, numpy.zeros(len(sent) - len(got))])
    size = 1 << (len(got) + len(sent)).bit_length()
    products = numpy.fft.irfft(numpy.fft.rfft(got, size) * numpy.conj(numpy.fft.rfft(sent, size)), size)
    lags = len(got) - len(sent) + 1
    energy = numpy.concatenate([[0.0], numpy.cumsum(got * got)])
    windows = energy[len(sent):len(sent) + lags] - energy[:lags]
    denominator = numpy.sqrt(numpy.maximum(windows, 1e-9) * numpy.dot(sent, sent))
    return float(numpy.max(products[:lags] / denominator))


class Agent:
    def __init__(self):
        self.process = subprocess.Popen([server_path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        words = self.process.stdout.readline().split()
        assert words[0] == "streams", words
        self.port, self.token = int(words[1]), words[2]

    def ask(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def end(self):
        self.process.stdin.close()
        self.process.wait(timeout=GUARD)


async def speak(agent, path, clips, while_open=None):
    """Streams the clips with a mark after each; returns the replies with
    their arrival times, and the time each sentence was due to be heard."""
    replies = []
    headers = [("Authorization", "Bearer " + agent.token)]
    async with websockets.connect(f"ws://127.0.0.1:{agent.port}{path}", extra_headers=headers,
                                  subprotocols=["binary"], max_size=None, open_timeout=GUARD) as ws:
        async def read():
            async for message in ws:
                replies.append((time.monotonic(), message))
                if len(replies) == len(clips):
                    return

        reader = asyncio.ensure_future(read())
        start = time.monotonic()
        due = []
        heard = 0.0
        for i, clip in enumerate(clips):
            data = clip.astype("<i2").tobytes()
            for at in range(0, len(data), 640):
                await ws.send(data[at:at + 640])
            heard += len(clip) / RATE
            due.append(start + heard)
            await ws.send(json.dumps({"t": "mark", "id": f"s{i}"}))
        if while_open:
            while_open()
        await asyncio.wait_for(reader, GUARD)
        await ws.send(json.dumps({"t": "flush"}))
        await ws.close()
    return replies, due


def check_route(agent, folder, path, endpoint, clips, while_open=None):
    replies, due = asyncio.run(speak(agent, path, clips, while_open))
    texts = [message for _, message in replies]
    check(texts == [json.dumps({"t": "played", "id": f"s{i}"}, separators=(",", ":")) for i in range(len(clips))],
          f"{path}: the replies {texts}")
    for (at, message), when in zip(replies, due):
        check(at >= when - 0.005, f"{path}: {message} came {when - at:.3f} s before its sentence could be heard")
    recording = os.path.join(folder, f"{endpoint}.f32")
    size = int(agent.ask(f"recording {endpoint} {recording}"))
    check(size > 0, f"{path}: nothing was played on {endpoint}")
    got = played_back(folder, recording, endpoint)
    sent = numpy.concatenate(clips)
    correlation = best_correlation(sent, got)
    print(f"{path}: {len(sent)} samples sent, {len(got)} played on {endpoint}, correlation {correlation:.5f}")
    check(correlation >= 0.99, f"{path}: the correlation is {correlation:.5f}")


def default_becomes(agent, wanted):
    """The default recording device once it reads `wanted`, or as it last read at the guard."""
    deadline = time.monotonic() + GUARD
    seen = agent.ask("default")
    while seen != wanted and time.monotonic() < deadline:
        time.sleep(0.01)
        seen = agent.ask("default")
    return seen


def main():
    with tempfile.TemporaryDirectory() as folder:
        clips = speech(folder)
        agent = Agent()
        try:
            check_route(agent, folder, "/audio/speakers", "spk", clips)
            check(agent.ask("default") == "mic", "the microphone is the default recording device before the mic")
            # The session takes the mic on the agent's blocking pool once the
            # handshake is done, and the sends that follow it can all be in the
            # socket's buffers before that: the default is looked at until it
            # changes (while the session still runs: it ends only on our close).
            seen_open = []
            check_route(agent, folder, "/audio/mic", "cable-in", clips,
                        while_open=lambda: seen_open.append(default_becomes(agent, "cable-out")))
            check(seen_open == ["cable-out"], f"while the mic session runs the default is {seen_open}")
            check(default_becomes(agent, "mic") == "mic", "the microphone is given back after the mic session")
        finally:
            agent.end()
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("ok")
    return 1 if failures else 0


sys.exit(main())
