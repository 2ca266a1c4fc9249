"""Tamberlyn's objects on numpy arrays.

    >>> import numpy as np, tamberlyn
    >>> noise = np.random.default_rng(1).uniform(-0.5, 0.5, 44100).astype(np.float32)
    >>> out = tamberlyn.render("nimbrel~", (1000, 0.7), [noise])
    >>> out.shape
    (1, 44100)

Every function runs our runtime, vector by vector, exactly as the command line
does: `render` gives `tamberlyn render`'s samples for the same inputs. Bad
arguments raise ValueError, failures while working RuntimeError, each with the
command line's message. Lines the objects post go to sys.stderr.
"""

import os
import warnings

from . import _tamberlyn

__all__ = ["render", "stretch", "cross", "info"]


def _search_path():
    """The plug-in folders: the installed package's own, else the build tree's,
    then every folder in TAMBERLYN_PATH."""
    here = os.path.dirname(os.path.abspath(__file__))
    folders = [os.path.join(here, "plugins"), os.path.join(here, os.pardir, os.pardir, "plugins")]
    folders = [folder for folder in folders if os.path.isdir(folder)][:1]
    folders += [folder for folder in os.environ.get("TAMBERLYN_PATH", "").split(":") if folder]
    return folders


def render(cls, args=(), inputs=(), sr=44100, vs=64, messages=(), duration=None, outlets=None):
    """Runs one instance of class `cls` and returns its outlets.

    cls       the class name, "nimbrel~", "quellory~", "trembalk~" or a built-in source ("sine~", ...)
    args      creation arguments (numbers or words), as after the class on the command line
    inputs    a list of 1-D arrays, one per signal inlet from inlet 0, or a 2-D array
              (channels × frames); float32 C-contiguous arrays are read without a copy,
              others are converted. Shorter inputs read silence after their end.
    sr        sampling rate in Hz
    vs        vector size, a power of two from 1 to 16384
    messages  (time in seconds, text) pairs, the text as in --at: "1:500" (the int 500 into
              inlet 1), "1:0.5", "bang", "size 2000"
    duration  seconds to render; default: the longest input
    outlets   the outlets to return, in this order; default: every signal outlet

    Returns a float32 array of shape (outlets, frames).
    """
    samples, late = _tamberlyn.render(cls, list(args) if args is not None else [], inputs, int(sr), int(vs),
                                      list(messages) if messages is not None else [], duration,
                                      None if outlets is None else [int(o) for o in outlets], _search_path())
    for text in late:
        warnings.warn(text, stacklevel=2)
    return samples


def stretch(x, sr, time=1, pitch=0, formant=False, vs=None, overlap=None, winfac=None, band=None, threshold=None,
            gain=None, normalize=None):
    """`tamberlyn stretch` on an array: the whole sound `time` times as long and
    transposed by `pitch` semitones (`formant` keeps its spectral envelope),
    every channel, through quellory~'s phase-locked playback.

    x         a 1-D array (one channel) or a 2-D array (channels × frames) at `sr` Hz
    vs, overlap, winfac, band (LOW, HIGH) in Hz, threshold: as the command's flags;
              None keeps the command's defaults, chosen to sound right
    gain      dB applied to the result; normalize: its peak in dBFS (not both)

    Returns a float32 array shaped as `x` (1-D in, 1-D out) of `time` × the input's
    frames. The command runs on float WAV files in a temporary folder of its own,
    so the samples are exactly the command line's.
    """
    return _tamberlyn.stretch(x, int(sr), float(time), float(pitch), bool(formant), vs, overlap, winfac,
                              None if band is None else (float(band[0]), float(band[1])), threshold, gain,
                              normalize, _search_path())


def cross(driver, filter, sr, vs=None, overlap=None, winfac=None, threshold=None, gain=None, normalize=None):
    """`tamberlyn cross` on arrays: the driver's sound with the filter's spectral
    envelope through trembalk~ (the talking synth), leveled to -1 dBFS unless
    `gain` or `normalize` (dB) says otherwise, as long as the driver, every channel.

    driver, filter  1-D arrays (one channel) or 2-D arrays (channels × frames) at `sr` Hz
    vs, overlap, winfac, threshold: as the command's flags; None keeps its defaults

    Returns a float32 array shaped as `driver`.
    """
    return _tamberlyn.cross(driver, filter, int(sr), vs, overlap, winfac, threshold, gain, normalize,
                            _search_path())


def info(cls, args=()):
    """The description of class `cls` (created with `args`) as a dict: its name and
    file, "inlets" and "outlets" (their texts, in order), "arguments" (the creation
    arguments) and "messages" (each with its "arguments" and whether it
    "rebuilds_buffers"); every argument a dict of "name", "unit", "range", "default"
    and "text"."""
    return _tamberlyn.info(cls, list(args), _search_path())
