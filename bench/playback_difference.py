#!/usr/bin/env python3
"""How far playback outputs are from a reference output (the default bank's).

    playback_difference.py noise|tone FROM-SECONDS REFERENCE.wav OTHER.wav...

Each file is read from FROM-SECONDS on (past the recording). Printed per other
file: its RMS level against the reference's in dB and, for noise, the worst
difference of the third-octave band levels from 100 Hz to 16 kHz (each file's
bands against its own RMS, so the level difference is not counted twice); for
the tone (220 Hz, 8 partials), the worst difference of partials 1 to 8 in dB,
each against its file's fundamental.
"""

import struct
import sys

import numpy as np


def read_wav(path):
    """Mono float or 16/24-bit PCM WAV as float64 samples and the rate."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit(f"playback_difference: {path} is not a WAV file")
    pos, fmt, rate, bits, samples, channels = 12, None, 0, 0, None, 1
    while pos + 8 <= len(data):
        tag, size = data[pos : pos + 4], struct.unpack("<I", data[pos + 4 : pos + 8])[0]
        body = data[pos + 8 : pos + 8 + size]
        if tag == b"fmt ":
            fmt, channels, rate = struct.unpack("<HHI", body[:8])
            bits = struct.unpack("<H", body[14:16])[0]
            if fmt == 0xFFFE:  # extensible: the sub-format's first two bytes
                fmt = struct.unpack("<H", body[24:26])[0]
        elif tag == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        sys.exit(f"playback_difference: {path} has no format or no data")
    if fmt == 3 and bits == 32:
        x = np.frombuffer(samples[: len(samples) // 4 * 4], "<f4").astype(np.float64)
    elif fmt == 1 and bits == 16:
        x = np.frombuffer(samples[: len(samples) // 2 * 2], "<i2") / 32768.0
    else:
        sys.exit(f"playback_difference: {path}: format {fmt}, {bits} bits is not read here")
    return x[::channels], rate


def db(x):
    return 20 * np.log10(max(x, 1e-30))


def band_levels(x, rate):
    """Third-octave band levels (dB against the file's RMS), Welch-averaged power."""
    n = 8192
    frames = np.lib.stride_tricks.sliding_window_view(x, n)[:: n // 2]
    power = np.mean(np.abs(np.fft.rfft(frames * np.hanning(n), axis=1)) ** 2, axis=0)
    freqs = np.fft.rfftfreq(n, 1 / rate)
    centres = 1000 * 2 ** (np.arange(-10, 13) / 3)
    total = power.sum()
    return np.array(
        [10 * np.log10(power[(freqs >= c / 2 ** (1 / 6)) & (freqs < c * 2 ** (1 / 6))].sum() / total) for c in centres]
    )


def partial_levels(x, rate):
    """Levels of partials 1-8 of 220 Hz in dB against the first: the peak of a windowed spectrum near each."""
    n = len(x)
    spectrum = np.abs(np.fft.rfft(x * np.hanning(n)))
    freqs = np.fft.rfftfreq(n, 1 / rate)
    peaks = [spectrum[(freqs > 220 * k - 20) & (freqs < 220 * k + 20)].max() for k in range(1, 9)]
    return np.array([db(p / peaks[0]) for p in peaks])


def main():
    if len(sys.argv) < 5 or sys.argv[1] not in ("noise", "tone"):
        sys.exit(__doc__)
    material, start = sys.argv[1], float(sys.argv[2])
    ref, rate = read_wav(sys.argv[3])
    ref = ref[int(start * rate) :]
    measure = band_levels if material == "noise" else partial_levels
    ref_shape = measure(ref, rate)
    ref_rms = np.sqrt(np.mean(ref**2))
    for path in sys.argv[4:]:
        x, r = read_wav(path)
        x = x[int(start * r) :]
        level = db(np.sqrt(np.mean(x**2)) / ref_rms)
        worst = np.max(np.abs(measure(x, r) - ref_shape))
        print(f"{level:+.1f} {worst:.1f}")


if __name__ == "__main__":
    main()
