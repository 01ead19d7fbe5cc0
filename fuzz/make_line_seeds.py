#!/usr/bin/env python3
"""Seeds of fuzz_receive_packet and fuzz_dialogue, in the line encoding of FuzzedLine.h.

    fuzz/make_line_seeds.py BUILD_DIR

BUILD_DIR is a regular build (kelvora-tracer and kelvora). Each scenario below runs
kelvora-tracer on a pseudo-terminal with a transcript and `kelvora scan` against it; the
tracer's side of the transcript becomes a dialogue seed, and its packets receive seeds. The
captures in fuzz/corpus/fuzz_capture_replay become dialogue seeds too (an ACK for every
packet the system sends). Existing seeds of the same name are replaced; nothing else is
touched. Takes about a minute (the simulator keeps the line quiet after each open).
"""
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import time

ESCAPE = 0xA5
SILENT = bytes([ESCAPE, 0x00])  # one silent read
ACK, NAK, GS = 0x06, 0x15, 0x1D
NAMES = {"FS": 0x1C, "RS": 0x1E, "GS": 0x1D, "ACK": 0x06, "NAK": 0x15, "ESC": 0x1B,
         "CR": 0x0D, "LF": 0x0A, "NUL": 0x00}

# Scenario name -> options of kelvora-tracer (the scan gets --protocol hoya for HOYA).
SCENARIOS = {
    "oma-frame-f3-both": [],
    "oma-frame-f1-right": ["--format", "1", "--points", "120", "--eyes", "right"],
    "oma-circle-f2-noz": ["--format", "2", "--zformat", "0", "--shape", "circle:25",
                          "--points", "64"],
    "oma-ellipse-f4-z4": ["--format", "4", "--shape", "ellipse:25,18", "--points", "128",
                          "--zformat", "4", "--base-curve", "6", "--dbl", "18", "--ftyp", "2"],
    "oma-skip-init-f1": ["--skip-init", "--format", "1", "--points", "50"],
    "oma-offers-in-request": ["--offers-in-request", "--points", "90", "--zpoints", "45"],
    "oma-nak-twice": ["--nak", "2", "--points", "40"],
    "oma-garbage-first": ["--garbage", "--points", "40", "--start-delay", "100"],
    "oma-nul-in-records": ["--nul-in-records", "--points", "40", "--format", "1"],
    "hoya-frame": ["--protocol", "hoya", "--dbl", "17"],
    "hoya-no-identifier": ["--protocol", "hoya", "--hoya-no-identifier"],
}


def transcript_bytes(text):
    """The bytes of one transcript line's data part."""
    out = bytearray()
    for token in re.split(r"(<[A-Z]+>|<[0-9A-F]{2}>)", text):
        if re.fullmatch(r"<[A-Z]+>", token) and token[1:-1] in NAMES:
            out.append(NAMES[token[1:-1]])
        elif re.fullmatch(r"<[0-9A-F]{2}>", token):
            out.append(int(token[1:-1], 16))
        else:
            out += token.encode("latin-1")
    return bytes(out)


def escaped(data):
    return data.replace(bytes([ESCAPE]), bytes([ESCAPE, ESCAPE]))


def tracer_writes(transcript):
    """The tracer's writes in order, and how many of the first ones the system's line
    clearing discarded (up to the last one the tracer had to send again)."""
    writes = []
    discarded = 0
    for line in transcript.splitlines():
        if line.startswith("tracer "):
            writes.append(transcript_bytes(line.split(" ", 2)[2]))
        elif "sent again" in line and writes:
            discarded = len(writes)
    return writes, discarded


def dialogue_seed(protocol_byte, writes, discarded):
    """The line of a whole session: what the line clearing discards, a silence, then the
    tracer's writes, with a silence after every ACK (where a tracer would pause)."""
    seed = bytes([protocol_byte]) + b"".join(escaped(w) for w in writes[:discarded]) + SILENT
    for data in writes[discarded:]:
        seed += escaped(data)
        if data == bytes([ACK]):
            seed += SILENT
    return seed


def receive_seeds(protocol, writes):
    """One seed per packet: the setup byte (protocol, state) and the packet."""
    seeds = []
    if protocol == "hoya":
        # The handshake byte is not a packet; then the greeting and the block.
        for packet in writes[1:]:
            seeds.append(bytes([0x01 if packet.endswith(b"T") and len(packet) < 64 else 0x05])
                         + escaped(packet))
        return seeds
    packets = [w for w in writes if w not in (bytes([ACK]), bytes([NAK]))]
    for index, packet in enumerate(packets):
        if b"R=" in packet or b"ANS=UPL" in packet:
            setup = 0x04  # the data packet, in the job phase
        else:
            setup = 0x00 if index == 0 else 0x02
        seeds.append(bytes([setup]) + escaped(packet))
    return seeds


def capture_seed(name, capture):
    """A capture of the replay corpus as a dialogue: OMA answers every packet with ACK and
    pauses; HOYA answers the "C" with a byte. A second session (a repeated pass) follows a
    silence, as the line clearing of the next pass needs."""
    if name.startswith("hoya"):
        return bytes([0x01]) + SILENT + b"C" + escaped(capture)
    seed = bytes([0x00]) + SILENT
    for packet in re.findall(rb"[^\x1d]*\x1d|[^\x1d]+$", capture, re.S):
        seed += escaped(packet)
        if packet.endswith(bytes([GS])):
            seed += bytes([ACK]) + SILENT
    return seed


def run_scenario(build, options, workdir):
    tracer = os.path.join(build, "tools", "kelvora-tracer")
    kelvora = os.path.join(build, "tools", "kelvora")
    transcript = os.path.join(workdir, "transcript.txt")
    hoya = "hoya" in options
    process = subprocess.Popen([tracer, "--transcript", transcript] + options,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    device = process.stdout.readline().strip()
    env = dict(os.environ, KELVORA_REGISTRY_DIR=workdir)
    scan = [kelvora, "scan", "--device", device] + (["--protocol", "hoya"] if hoya else [])
    subprocess.run(scan, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=60, cwd=workdir)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.terminate()
        process.wait()
    time.sleep(0.1)
    with open(transcript, encoding="latin-1") as f:
        return f.read()


def write_seed(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    corpus = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    dialogue = os.path.join(corpus, "fuzz_dialogue")
    receive = os.path.join(corpus, "fuzz_receive_packet")
    seen = set()
    for name, options in SCENARIOS.items():
        with tempfile.TemporaryDirectory() as workdir:
            writes, discarded = tracer_writes(run_scenario(build, options, workdir))
        protocol = "hoya" if "hoya" in options else "oma"
        write_seed(dialogue, name,
                   dialogue_seed(1 if protocol == "hoya" else 0, writes, discarded))
        for index, seed in enumerate(receive_seeds(protocol, writes[discarded:])):
            digest = hashlib.sha1(seed).hexdigest()
            if digest not in seen:
                seen.add(digest)
                write_seed(receive, f"{name}-{index + 1}", seed)
    replay = os.path.join(corpus, "fuzz_capture_replay")
    for name in sorted(os.listdir(replay)):
        with open(os.path.join(replay, name), "rb") as f:
            # Its first byte chose the protocol of the replay target; the capture follows.
            write_seed(dialogue, "capture-" + name, capture_seed(name, f.read()[1:]))


if __name__ == "__main__":
    main()
