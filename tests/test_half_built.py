"""Objects made by __new__ alone, without __init__ (as a careless subclass or
copy helper might make them), hold no C++ object: every method and property
refuses them with a TypeError that names the class, and so does every
function that is given one as an argument. Each probe runs in a fresh
interpreter, since a fault here would be a crash or a hang.
"""

import json
import os
import subprocess
import sys

import pytest

import vidmora

PROBE = r'''
import json, sys
import numpy as np
import vidmora_virtual
import vidmora

# Attributes of a class that are not calls on a made object.
NOT_CALLS = {"__init__", "__new__", "__setstate__", "__doc__", "__module__", "__dict__", "__weakref__",
             "__members__", "__hash__"}
ARGUMENTS = {"__reduce_ex__": [(0,), (2,)], "__deepcopy__": [({},)]}


def parameter_count(name, function):
    """Parameters after self, from the (first) signature line of the doc text."""
    if name == "_pybind11_conduit_v1_":  # the binding layer's own, without doc text
        return 3
    line = next(l for l in function.__doc__.splitlines() if f"{name}(self" in l)
    inner = line[line.index("(") + 1 : line.rindex(")")]
    depth, commas = 0, 0
    for ch in inner:
        depth += ch in "[(<"
        depth -= ch in "])>"
        commas += ch == "," and depth == 0
    return commas - inner.rstrip().endswith("/")


def outcome(call, name):
    try:
        call()
    except TypeError as e:
        text = str(e)
        return "refused" if name in text and "__init__" in text else "TypeError: " + text
    except BaseException as e:
        return f"{type(e).__name__}: {e}"
    return "accepted"


def probe_class(cls):
    results = {}
    half = cls.__new__(cls)
    for attr, value in vars(cls).items():
        if attr in NOT_CALLS or attr.startswith("__") and attr.endswith("__") and not callable(value) \
                and not isinstance(value, property):
            continue
        if isinstance(value, property):
            results["get " + attr] = outcome(lambda: getattr(half, attr), cls.__name__)
            if value.fset is not None:
                results["set " + attr] = outcome(lambda: setattr(half, attr, None), cls.__name__)
        elif callable(value) and not isinstance(value, cls):
            # The self argument is checked first, so any arguments do, except
            # where the method converts its own arguments before using self.
            for args in ARGUMENTS.get(attr, [(None,) * parameter_count(attr, value)]):
                key = attr if attr not in ARGUMENTS else f"{attr}{args}"
                results[key] = outcome(lambda: getattr(half, attr)(*args), cls.__name__)
    # __init__ makes it whole; then the methods without arguments work. The
    # iterators have no constructor: only the device input makes them.
    if cls.__name__ in MADE_BY_THE_INPUT:
        return results
    half.__init__(*([0] if issubclass(cls, tuple(ENUMS)) else []))
    for attr, value in vars(cls).items():
        if callable(value) and not isinstance(value, cls) and attr not in NOT_CALLS and attr != "__reduce_ex__":
            if parameter_count(attr, value) == 0:
                getattr(half, attr)()
    return results


def probe_arguments():
    """Half-built records and enumerations given as arguments."""
    import vidmora_virtual as vv
    vv.reset()
    out = vidmora.DeckLinkOutput()
    assert out.initialize(0)
    inp = vidmora.DeckLinkInput()
    assert inp.initialize(1)
    vv.loopback(0, 1)
    assert inp.start_capture()
    half = lambda cls: cls.__new__(cls)
    rgb = np.zeros((2, 6, 3), np.float32)
    cases = {
        "setup_output": (lambda: out.setup_output(half(vidmora.VideoSettings)), "VideoSettings"),
        "set_static_metadata": (lambda: out.set_static_metadata(half(vidmora.HdrStaticMetadata)), "HdrStaticMetadata"),
        "set_matrix": (lambda: out.set_matrix(half(vidmora.Matrix)), "Matrix"),
        "get_video_settings": (lambda: out.get_video_settings(half(vidmora.DisplayMode)), "DisplayMode"),
        "capture_frame": (lambda: inp.capture_frame(half(vidmora.CapturedFrame), 1000), "CapturedFrame"),
        "start_capture": (lambda: inp.start_capture(half(vidmora.PixelFormat)), "PixelFormat"),
        "initialize": (lambda: vidmora.DeckLinkInput().initialize(1, half(vidmora.InputConnection)), "InputConnection"),
        "rgb_float_to_yuv10": (lambda: vidmora.rgb_float_to_yuv10(rgb, 6, 2, half(vidmora.Matrix)), "Matrix"),
        "==": (lambda: vidmora.Matrix.Rec709 == half(vidmora.Matrix), "Matrix"),
    }
    results = {name: outcome(call, cls_name) for name, (call, cls_name) in cases.items()}
    inp.cleanup()
    out.cleanup()
    return results


MADE_BY_THE_INPUT = {"FrameIterator", "FrameWait", "AsyncFrameIterator"}
ENUMS = [vidmora.PixelFormat, vidmora.DisplayMode, vidmora.Matrix, vidmora.Gamut, vidmora.Eotf,
         vidmora.InputConnection]
what = sys.argv[1]
print(json.dumps(probe_arguments() if what == "arguments" else probe_class(getattr(vidmora, what))))
'''

BOUND_CLASSES = sorted(name for name, value in vars(vidmora).items() if isinstance(value, type))


def run_probe(what):
    result = subprocess.run([sys.executable, "-c", PROBE, what], capture_output=True, text=True, timeout=60,
                            env=dict(os.environ))
    assert result.returncode == 0, (result.returncode, result.stderr[-2000:])
    return json.loads(result.stdout.splitlines()[-1])


def test_every_bound_class_is_probed():
    assert {"DeckLinkOutput", "DeckLinkInput", "CapturedFrame", "VideoSettings", "PixelFormat"} <= set(BOUND_CLASSES)


@pytest.mark.parametrize("class_name", BOUND_CLASSES)
def test_every_method_and_property_refuses_a_half_built_object(class_name):
    results = run_probe(class_name)
    assert results, "nothing probed"
    wrong = {name: r for name, r in results.items() if r != "refused"}
    assert not wrong


def test_half_built_arguments_are_refused():
    results = run_probe("arguments")
    wrong = {name: r for name, r in results.items() if r != "refused"}
    assert not wrong
