#!/usr/bin/env python3
"""Writes the binary OSC score that SuperCollider's server renders without
real time (scsynth -N): the synth definition of one job, compiled here into
the server's definition format (version 2), its FFT buffers, one synth from
time 0 and an end marker at SECONDS.

    supercollider_score.py JOB N SECONDS SCORE-FILE

JOB is cross (a 220 Hz sine of amplitude 0.5 analysed as the driver, white
noise of amplitude 0.5 as the filter, FFT of N points with hop N/4 and Hann
windows, magnitudes multiplied, inverse FFT) or cross-sources (the same two
generators summed to the output)."""
import struct
import sys

SCALAR, CONTROL, AUDIO = 0, 1, 2


def pstring(text):
    data = text.encode()
    return struct.pack(">B", len(data)) + data


class Graph:
    """A synth definition built up unit by unit: constants are pooled, each
    input is (unit index, output index) or a float constant."""

    def __init__(self, name):
        self.name = name
        self.constants = []
        self.units = []

    def constant(self, value):
        value = float(value)
        if value not in self.constants:
            self.constants.append(value)
        return self.constants.index(value)

    def unit(self, kind, rate, inputs, outputs, special=0):
        for source in inputs:
            if not isinstance(source, tuple):
                self.constant(source)
        self.units.append((kind, rate, inputs, outputs, special))
        return len(self.units) - 1

    def encode(self):
        body = pstring(self.name)
        body += struct.pack(">i", len(self.constants))
        body += b"".join(struct.pack(">f", c) for c in self.constants)
        body += struct.pack(">ii", 0, 0)  # no parameters, no parameter names
        body += struct.pack(">i", len(self.units))
        for kind, rate, inputs, outputs, special in self.units:
            body += pstring(kind) + struct.pack(">biih", rate, len(inputs), len(outputs), special)
            for source in inputs:
                if isinstance(source, tuple):
                    body += struct.pack(">ii", *source)
                else:
                    body += struct.pack(">ii", -1, self.constant(source))
            body += b"".join(struct.pack(">b", r) for r in outputs)
        body += struct.pack(">h", 0)  # no variants
        return b"SCgf" + struct.pack(">ih", 2, 1) + body


MULTIPLY, ADD = 2, 0  # the binary operators' special indices


def sources(g):
    sine = g.unit("SinOsc", AUDIO, [220.0, 0.0], [AUDIO])
    driver = g.unit("BinaryOpUGen", AUDIO, [(sine, 0), 0.5], [AUDIO], MULTIPLY)
    noise = g.unit("WhiteNoise", AUDIO, [], [AUDIO])
    filt = g.unit("BinaryOpUGen", AUDIO, [(noise, 0), 0.5], [AUDIO], MULTIPLY)
    return driver, filt


def definition(job):
    g = Graph(job)
    driver, filt = sources(g)
    if job == "cross-sources":
        out = g.unit("BinaryOpUGen", AUDIO, [(driver, 0), (filt, 0)], [AUDIO], ADD)
    else:
        hann = 1.0
        chain_driver = g.unit("FFT", CONTROL, [0.0, (driver, 0), 0.25, hann, 1.0, 0.0], [CONTROL])
        chain_filter = g.unit("FFT", CONTROL, [1.0, (filt, 0), 0.25, hann, 1.0, 0.0], [CONTROL])
        crossed = g.unit("PV_MagMul", CONTROL, [(chain_driver, 0), (chain_filter, 0)], [CONTROL])
        out = g.unit("IFFT", AUDIO, [(crossed, 0), hann, 0.0], [AUDIO])
    g.unit("Out", AUDIO, [0.0, (out, 0)], [])
    return g.encode()


def padded(data):
    return data + b"\0" * (4 - len(data) % 4)


def message(address, *arguments):
    tags = ","
    payload = b""
    for a in arguments:
        if isinstance(a, bytes):
            tags += "b"
            payload += struct.pack(">i", len(a)) + a + b"\0" * (-len(a) % 4)
        elif isinstance(a, str):
            tags += "s"
            payload += padded(a.encode())
        elif isinstance(a, float):
            tags += "f"
            payload += struct.pack(">f", a)
        else:
            tags += "i"
            payload += struct.pack(">i", a)
    return padded(address.encode()) + padded(tags.encode()) + payload


def bundle(seconds, *messages):
    whole = int(seconds)
    fraction = int(round((seconds - whole) * 2**32))
    data = b"#bundle\0" + struct.pack(">II", whole, fraction)
    for m in messages:
        data += struct.pack(">i", len(m)) + m
    return struct.pack(">i", len(data)) + data


def main():
    job, n, seconds, path = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
    if job not in ("cross", "cross-sources"):
        sys.exit(f"supercollider_score: no job {job!r} (cross or cross-sources)")
    start = [message("/d_recv", definition(job))]
    if job == "cross":
        start += [message("/b_alloc", 0, n, 1), message("/b_alloc", 1, n, 1)]
    start.append(message("/s_new", job, 1000, 0, 0))
    with open(path, "wb") as f:
        f.write(bundle(0.0, *start))
        f.write(bundle(seconds, message("/c_set", 0, 0)))


if __name__ == "__main__":
    main()
