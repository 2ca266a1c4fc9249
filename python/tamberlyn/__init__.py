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

__all__ = ["render", "info"]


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


def info(cls, args=()):
    """The description of class `cls` (created with `args`) as a dict: its name and
    file, "inlets" and "outlets" (their texts, in order), "arguments" (the creation
    arguments) and "messages" (each with its "arguments" and whether it
    "rebuilds_buffers"); every argument a dict of "name", "unit", "range", "default"
    and "text"."""
    return _tamberlyn.info(cls, list(args), _search_path())
