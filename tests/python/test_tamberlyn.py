"""The Python module against the command line: the same samples, bit for bit,
for each object; messages; errors with the command line's texts; a long input
with the interpreter free meanwhile. Run by CTest with PYTHONPATH set to the
build's python/ folder and TAMBERLYN_CLI naming the command line."""

import os
import struct
import subprocess
import sys
import threading

import numpy as np
import pytest

import tamberlyn

CLI = os.environ["TAMBERLYN_CLI"]
SR = 44100


def write_wav(path, channels, sr=SR):
    """A float32 WAV of the given channels (each a 1-D array)."""
    data = np.stack([np.asarray(c, dtype="<f4") for c in channels], axis=1).tobytes()
    count = len(channels)
    fmt = struct.pack("<HHIIHH", 3, count, sr, sr * 4 * count, 4 * count, 32)
    with open(path, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        out.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        out.write(b"data" + struct.pack("<I", len(data)) + data)


def read_wav(path):
    """The channels × frames float32 samples of a float WAV the command line wrote."""
    raw = open(path, "rb").read()
    assert raw[:4] == b"RIFF" and raw[8:12] == b"WAVE"
    at, channels, samples = 12, None, None
    while at + 8 <= len(raw):
        tag, size = raw[at:at + 4], struct.unpack("<I", raw[at + 4:at + 8])[0]
        body = raw[at + 8:at + 8 + size]
        if tag == b"fmt ":
            channels = struct.unpack("<H", body[2:4])[0]
            assert struct.unpack("<H", body[14:16])[0] == 32
        elif tag == b"data":
            samples = np.frombuffer(body, dtype="<f4")
        at += 8 + size + (size & 1)
    return samples.reshape(-1, channels).T


def cli_render(tmp_path, cls, args, inputs, extra=()):
    """`tamberlyn render` of float inputs (each fed to the next inlet), as a channels × frames array."""
    command = [CLI, "render", cls, *map(str, args)]
    for index, signal in enumerate(inputs):
        path = tmp_path / f"in{index}.wav"
        write_wav(path, [signal])
        command += ["--in", f"{path}@{index}"]
    out = tmp_path / "out.wav"
    subprocess.run(command + list(extra) + ["--out", str(out)], check=True, capture_output=True, timeout=120)
    return read_wav(out)


def tone(frequency, seconds, amplitude=0.5):
    t = np.arange(int(seconds * SR)) / SR
    return (amplitude * np.sin(2 * np.pi * frequency * t)).astype(np.float32)


NOISE = np.random.default_rng(7).uniform(-0.5, 0.5, SR).astype(np.float32)
SWEEP = np.linspace(200, 6000, SR).astype(np.float32)

# Each object as a user would run it: creation arguments, inputs, messages (as --at), options.
CASES = {
    "lowpass from a swept cutoff, resonance by message": (
        "nimbrel~", (1000, 0.8), [NOISE, SWEEP], [(0.25, "2:0.3"), (0.5, "clear")], {"vs": 64}),
    "cross synthesis with settings changed on the way": (
        "trembalk~", (4, 1), [tone(220, 1) + 0.3 * NOISE, NOISE], [(0.3, "autonorm 1"), (0.6, "2:-1")],
        {"vs": 256}),
    "sampler: record, then slower, a fifth up and backwards": (
        "quellory~", (500, 0, 8000), [tone(440, 1.5)],
        [(0, "bang"), (0.6, "1:0.5"), (0.8, "3:1.5"), (1.1, "1:-1")], {"vs": 128}),
}


@pytest.mark.parametrize("name", CASES)
def test_render_gives_the_command_lines_samples(tmp_path, name):
    cls, args, inputs, messages, options = CASES[name]
    ours = tamberlyn.render(cls, args, inputs, sr=SR, messages=messages, **options)
    extra = ["--vs", str(options["vs"])]
    for time, text in messages:
        extra += ["--at", f"{time} {text}"]
    theirs = cli_render(tmp_path, cls, args, inputs, extra)
    assert ours.dtype == np.float32 and ours.shape == theirs.shape
    assert np.array_equal(ours, theirs)
    assert np.abs(ours).max() > 1e-3  # something sounded


def test_inputs_as_one_array_as_other_types_and_shorter_than_the_render():
    noise64 = NOISE.astype(np.float64)
    as_list = tamberlyn.render("nimbrel~", (800, 0.5), [NOISE, SWEEP], duration=1.5)
    as_array = tamberlyn.render("nimbrel~", (800, 0.5), np.stack([noise64, SWEEP]), duration=1.5)
    assert np.array_equal(as_list, as_array)
    assert as_list.shape == (1, int(1.5 * SR))
    # Past the inputs' end the filter hears silence and rings down to it.
    assert np.abs(as_list[0, -1000:]).max() < 1e-6


def test_outlets_choose_and_order_what_comes_back():
    both = tamberlyn.render("quellory~", (100,), [tone(440, 0.5)], messages=[(0, "bang")])
    sync_only = tamberlyn.render("quellory~", (100,), [tone(440, 0.5)], messages=[(0, "bang")], outlets=[1])
    assert both.shape[0] == 2 and np.array_equal(sync_only[0], both[1])
    assert sync_only[0, -1] == 1.0  # the record-sync ramp ends at 1


BAD = [
    ("an unknown class", dict(cls="nosuch~", duration=1), ValueError, "nosuch~"),
    ("a refused creation", dict(cls="quellory~", args=(1e8,), duration=1), ValueError,
     "quellory~: could not create the object"),
    ("an unknown message", dict(cls="nimbrel~", duration=1, messages=[(0, "foo 1")]), ValueError,
     "no method for 'foo'"),
    ("a negative time", dict(cls="nimbrel~", duration=1, messages=[(-1, "clear")]), ValueError, "0 or more"),
    ("a vector size that is no power of two", dict(cls="nimbrel~", duration=1, vs=48), ValueError,
     "power of two"),
    ("nothing that sets the length", dict(cls="nimbrel~"), ValueError, "nothing sets the length"),
    ("too many inputs", dict(cls="nimbrel~", inputs=[NOISE] * 4), ValueError, "has 3 inlets"),
    ("an outlet it lacks", dict(cls="nimbrel~", duration=1, outlets=[2]), ValueError, "has 1 outlet"),
    ("a 3-D input", dict(cls="nimbrel~", inputs=[np.zeros((2, 2), np.float32)]), ValueError, "1-D"),
]


@pytest.mark.parametrize("case", BAD, ids=[case[0] for case in BAD])
def test_bad_arguments_raise_with_the_command_lines_text(case):
    _, call, kind, text = case
    with pytest.raises(kind, match=text):
        tamberlyn.render(**call)


def test_a_message_too_late_to_be_sent_warns():
    with pytest.warns(UserWarning, match="comes after the last vector"):
        tamberlyn.render("nimbrel~", duration=0.1, messages=[(5, "clear")])


def run_cli(*arguments):
    subprocess.run([CLI, *map(str, arguments)], check=True, capture_output=True, timeout=120)


STEREO = np.stack([tone(330, 1), 0.5 * tone(523.25, 1)])


@pytest.mark.parametrize("settings, flags", [
    (dict(time=2), ["-t", "2"]),
    (dict(time=0.5, pitch=-7, formant=True), ["-t", "0.5", "-p", "-7", "-F"]),
    (dict(pitch=12, vs=128, band=(50, 8000), threshold=0.001, normalize=-3),
     ["-p", "12", "--vs", "128", "--band", "50", "8000", "--threshold", "0.001", "--normalize", "-3"]),
], ids=["twice as long", "half as long, a fifth down, formants kept", "an octave up with sizes and a level"])
def test_stretch_gives_the_commands_samples(tmp_path, settings, flags):
    write_wav(tmp_path / "in.wav", list(STEREO))
    run_cli("stretch", tmp_path / "in.wav", tmp_path / "out.wav", *flags)
    ours = tamberlyn.stretch(STEREO, SR, **settings)
    assert np.array_equal(ours, read_wav(tmp_path / "out.wav"))
    assert ours.shape == (2, round(settings.get("time", 1) * SR))


def test_cross_gives_the_commands_samples_leveled_as_it_levels(tmp_path):
    driver, voice = tone(110, 1) + 0.2 * NOISE, NOISE * (np.arange(SR) < SR // 2)
    write_wav(tmp_path / "driver.wav", [driver])
    write_wav(tmp_path / "filter.wav", [voice])
    run_cli("cross", tmp_path / "driver.wav", tmp_path / "filter.wav", tmp_path / "out.wav")
    ours = tamberlyn.cross(driver, voice, SR)
    assert ours.shape == driver.shape  # 1-D in, 1-D out
    assert np.array_equal(ours, read_wav(tmp_path / "out.wav")[0])
    assert abs(20 * np.log10(np.abs(ours).max()) + 1) < 0.01  # leveled to -1 dBFS
    run_cli("cross", tmp_path / "driver.wav", tmp_path / "filter.wav", tmp_path / "gain.wav", "--gain", "6")
    assert np.array_equal(tamberlyn.cross(driver, voice, SR, gain=6), read_wav(tmp_path / "gain.wav")[0])


@pytest.mark.parametrize("call, text", [
    (lambda: tamberlyn.stretch(STEREO, SR, time=0), "--time must be a number above 0"),
    (lambda: tamberlyn.stretch(STEREO, SR, pitch=200), "beyond what an FFT"),
    (lambda: tamberlyn.stretch(np.zeros((2, 2, 2), np.float32), SR), "1-D array"),
    (lambda: tamberlyn.stretch(np.zeros(0, np.float32), SR), "holds no sound"),
    (lambda: tamberlyn.cross(NOISE, NOISE, SR, gain=1, normalize=-1), "not both"),
    (lambda: tamberlyn.cross(NOISE, NOISE, SR, overlap=3), "power of two"),
], ids=["no time", "too far", "3-D", "empty", "two levels", "bad overlap"])
def test_stretch_and_cross_refuse_bad_settings(call, text):
    with pytest.raises(ValueError, match=text):
        call()


def test_info_describes_ports_messages_and_arguments():
    described = tamberlyn.info("nimbrel~")
    assert described["name"] == "nimbrel~"
    assert described["inlets"][1].startswith("(signal/float)") and len(described["outlets"]) == 1
    cutoff = described["arguments"][0]
    assert cutoff["unit"] == "Hz" and cutoff["default"]
    sampler = {message["name"]: message for message in tamberlyn.info("quellory~")["messages"]}
    assert sampler["size"]["rebuilds_buffers"] and not sampler["low_freq"]["rebuilds_buffers"]
    assert sampler["size"]["arguments"][0]["unit"] == "ms"


def test_the_installed_package_renders_as_the_build_trees(tmp_path):
    """cmake --install --component python, into a staging folder: the package
    brings its runtime and plug-ins and imports from anywhere."""
    env = dict(os.environ, DESTDIR=str(tmp_path))
    subprocess.run([os.environ["TAMBERLYN_CMAKE"], "--install", os.environ["TAMBERLYN_BUILD_DIR"], "--component",
                    "python"], check=True, capture_output=True, env=env, timeout=120)
    site = str(tmp_path) + os.environ["TAMBERLYN_PYTHON_INSTALL_DIR"]
    script = ("import numpy as np, tamberlyn, sys; "
              "sys.stdout.buffer.write(tamberlyn.render('nimbrel~', (900, 0.6), duration=0.5, "
              "messages=[(0.1, '1:500')]).tobytes())")
    env = {key: value for key, value in os.environ.items() if key not in ("PYTHONPATH", "TAMBERLYN_PATH")}
    env["PYTHONPATH"] = site
    installed = subprocess.run([sys.executable, "-c", script], check=True, capture_output=True, env=env,
                               cwd=tmp_path, timeout=120).stdout
    here = tamberlyn.render("nimbrel~", (900, 0.6), duration=0.5, messages=[(0.1, "1:500")])
    assert installed == here.tobytes()


def test_ten_minutes_of_input_render_while_the_interpreter_runs_on():
    long_input = np.random.default_rng(3).uniform(-0.5, 0.5, 600 * SR).astype(np.float32)
    result, ticks, done = {}, [0], threading.Event()

    def work():
        result["out"] = tamberlyn.render("nimbrel~", (2000, 0.5), [long_input])
        done.set()

    worker = threading.Thread(target=work)
    worker.start()
    while not done.is_set():
        ticks[0] += 1
    worker.join()
    assert result["out"].shape == (1, 600 * SR)
    assert np.isfinite(result["out"]).all()
    # With the interpreter lock held through the render this loop could not have run on.
    assert ticks[0] > 1000
