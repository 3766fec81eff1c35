"""The value records: defaults, attribute types and access."""

import copy
import functools
import gc
import pickle

import numpy as np
import pytest

import vidmora

PF = vidmora.PixelFormat
DM = vidmora.DisplayMode

HDR_DEFAULTS = {
    "display_primaries_red_x": 0.64,
    "display_primaries_red_y": 0.33,
    "display_primaries_green_x": 0.30,
    "display_primaries_green_y": 0.60,
    "display_primaries_blue_x": 0.15,
    "display_primaries_blue_y": 0.06,
    "white_point_x": 0.3127,
    "white_point_y": 0.3290,
    "max_display_mastering_luminance": 1000.0,
    "min_display_mastering_luminance": 0.0001,
    "max_content_light_level": 1000.0,
    "max_frame_average_light_level": 50.0,
}

DEFAULTS = {
    "VideoSettings": {
        "mode": DM.HD1080p25,
        "format": PF.YUV10,
        "width": 1920,
        "height": 1080,
        "framerate": 25.0,
        "matrix": vidmora.Matrix.Rec709,
        "eotf": vidmora.Eotf.SDR,
    },
    "DisplayModeInfo": {"display_mode": DM(0), "name": "", "width": 0, "height": 0, "framerate": 0.0},
    "DeviceCapabilities": {"name": "", "supports_input": False, "supports_output": False},
    "PlaybackStats": {
        "running": False,
        "scheduled": 0,
        "completed": 0,
        "displayed_late": 0,
        "dropped": 0,
        "flushed": 0,
        "queued": 0,
        "buffered": 0,
        "stream_time": 0,
        "frame_duration": 0,
        "time_scale": 0,
        "audio_scheduled": 0,
        "audio_buffered": 0,
    },
    "DeviceInfo": {"index": 0, "name": "", "model": "", "persistent_id": None, "has_input": False, "has_output": False},
    "HdrStaticMetadata": HDR_DEFAULTS,
    "OutputInfo": {
        "display_mode": DM(0),
        "pixel_format": PF(0),
        "width": 0,
        "height": 0,
        "framerate": 0.0,
        "rgb444_mode_enabled": False,
        "display_mode_name": "",
        "pixel_format_name": "",
    },
}

CAPTURED_FRAME_DEFAULTS = {
    "width": 0,
    "height": 0,
    "row_bytes": 0,
    "format": PF(0),
    "mode": DM(0),
    "matrix": vidmora.Matrix.Rec601,
    "eotf": vidmora.Eotf.SDR,
    "has_metadata": False,
    "valid": False,
    "display_primaries_red_x": 0.0,
    "display_primaries_red_y": 0.0,
    "display_primaries_green_x": 0.0,
    "display_primaries_green_y": 0.0,
    "display_primaries_blue_x": 0.0,
    "display_primaries_blue_y": 0.0,
    "has_display_primaries": False,
    "white_point_x": 0.0,
    "white_point_y": 0.0,
    "has_white_point": False,
    "max_display_mastering_luminance": 0.0,
    "min_display_mastering_luminance": 0.0,
    "has_mastering_luminance": False,
    "max_content_light_level": 0.0,
    "has_max_cll": False,
    "max_frame_average_light_level": 0.0,
    "has_max_fall": False,
    "has_timecode": False,
    "timecode_hours": 0,
    "timecode_minutes": 0,
    "timecode_seconds": 0,
    "timecode_frames": 0,
    "timecode_is_drop_frame": False,
    "hardware_time_ns": 0,
    "stream_time": 0,
    "frame_duration": 0,
    "time_scale": 0,
    "sequence": 0,
    "dropped_before": 0,
}


# The sound of a captured frame, after the fields.
CAPTURED_FRAME_AUDIO = ["audio", "audio_time"]


def public_attributes(cls):
    return [name for name in vars(cls) if not name.startswith("_")]


@pytest.mark.parametrize("class_name", sorted(DEFAULTS))
def test_defaults_types_and_field_order(class_name):
    cls = getattr(vidmora, class_name)
    record = cls()
    expected = DEFAULTS[class_name]
    assert public_attributes(cls) == list(expected)
    for field, value in expected.items():
        got = getattr(record, field)
        assert type(got) is type(value), field
        assert got == value, field
    assert cls.__doc__ is None


def test_captured_frame_defaults_and_field_order():
    frame = vidmora.CapturedFrame()
    assert public_attributes(vidmora.CapturedFrame) == ["data", *CAPTURED_FRAME_DEFAULTS, *CAPTURED_FRAME_AUDIO]
    for field, value in CAPTURED_FRAME_DEFAULTS.items():
        got = getattr(frame, field)
        assert type(got) is type(value), field
        assert got == value, field
    assert frame.format.name == "???" and frame.mode.name == "???"
    # No audio enabled: no channels, no packet.
    assert frame.audio.shape == (0, 0) and frame.audio.dtype == np.int16 and not frame.audio.flags.writeable
    assert frame.audio_time == -1


def test_unknown_enum_fields_read_as_unnamed_members():
    info = vidmora.OutputInfo()
    assert info.display_mode.name == "???"
    assert info.pixel_format.name == "???"


@pytest.mark.parametrize(
    "class_name, field, value",
    [
        ("VideoSettings", "mode", DM.Mode4K2160p5994),
        ("VideoSettings", "format", PF.RGB12),
        ("VideoSettings", "width", -(2**31)),
        ("VideoSettings", "height", 2**31 - 1),
        ("VideoSettings", "framerate", 30000 / 1001),
        ("VideoSettings", "eotf", vidmora.Eotf(42)),
        ("DisplayModeInfo", "name", "1080p29.97 – ünïcode"),
        ("DeviceCapabilities", "supports_input", True),
        ("HdrStaticMetadata", "min_display_mastering_luminance", -1e300),
        ("OutputInfo", "rgb444_mode_enabled", True),
    ],
)
def test_read_write_fields(class_name, field, value):
    record = getattr(vidmora, class_name)()
    setattr(record, field, value)
    assert getattr(record, field) == value


def test_int_is_accepted_for_double_fields():
    settings = vidmora.VideoSettings()
    settings.framerate = 50
    assert settings.framerate == 50.0 and type(settings.framerate) is float


@pytest.mark.parametrize(
    "class_name, field, value",
    [
        ("VideoSettings", "mode", PF.YUV8),  # another enumeration
        ("VideoSettings", "mode", 1215312437),  # a plain integer
        ("VideoSettings", "matrix", vidmora.Gamut.Rec709),
        ("VideoSettings", "width", 2**31),
        ("VideoSettings", "width", -(2**31) - 1),
        ("VideoSettings", "width", 1.5),
        ("VideoSettings", "framerate", "25"),
        ("DisplayModeInfo", "name", 5),
        ("DisplayModeInfo", "name", None),
        ("HdrStaticMetadata", "white_point_x", None),
    ],
)
def test_wrong_types_are_refused_and_old_value_kept(class_name, field, value):
    record = getattr(vidmora, class_name)()
    before = getattr(record, field)
    with pytest.raises(TypeError):
        setattr(record, field, value)
    assert getattr(record, field) == before


@pytest.mark.parametrize("field", ["data", *CAPTURED_FRAME_DEFAULTS, *CAPTURED_FRAME_AUDIO])
def test_captured_frame_is_read_only(field):
    frame = vidmora.CapturedFrame()
    with pytest.raises(AttributeError):
        setattr(frame, field, getattr(frame, field))


def test_records_are_independent_copies():
    a = vidmora.VideoSettings()
    b = vidmora.VideoSettings()
    a.width = 3840
    assert b.width == 1920


# A value other than the default for one field of each record.
CHANGED = {
    "VideoSettings": ("eotf", vidmora.Eotf.PQ),
    "DisplayModeInfo": ("name", "1080p25 ünïcode"),
    "DeviceCapabilities": ("supports_output", False),
    "PlaybackStats": ("dropped", 7),
    "HdrStaticMetadata": ("max_content_light_level", 4000.0),
    "OutputInfo": ("pixel_format", PF.RGB12),
    "DeviceInfo": ("persistent_id", None),
}


def filled(class_name):
    """A record with every field changed from its default."""
    record = getattr(vidmora, class_name)()
    for i, (name, default) in enumerate(DEFAULTS[class_name].items()):
        if default is None:  # an optional int
            value = 2**40 + i
        elif isinstance(default, bool):
            value = not default
        elif isinstance(default, (int, float)):
            value = type(default)(default + i + 1)
        elif isinstance(default, str):
            value = f"text {i}"
        else:
            value = type(default)(int(default) + i + 1)
        setattr(record, name, value)
    return record


@pytest.mark.parametrize("class_name", sorted(DEFAULTS))
def test_records_compare_by_value(class_name):
    cls = getattr(vidmora, class_name)
    assert cls() == cls() and not (cls() != cls())
    a, b = filled(class_name), filled(class_name)
    assert a == b
    field, value = CHANGED[class_name]
    setattr(b, field, value)
    assert a != b and not (a == b)
    assert cls() != 0 and cls() != None and cls() != vidmora.CapturedFrame()  # noqa: E711
    with pytest.raises(TypeError):  # mutable values: no hash
        hash(cls())


@pytest.mark.parametrize("class_name", sorted(DEFAULTS))
@pytest.mark.parametrize("how", [copy.copy, copy.deepcopy] + [
    functools.partial(lambda r, p: pickle.loads(pickle.dumps(r, p)), p=p) for p in range(pickle.HIGHEST_PROTOCOL + 1)
], ids=["copy", "deepcopy"] + [f"pickle{p}" for p in range(pickle.HIGHEST_PROTOCOL + 1)])
def test_records_copy_and_pickle(class_name, how):
    original = filled(class_name)
    duplicate = how(original)
    assert type(duplicate) is type(original) and duplicate is not original
    assert duplicate == original
    for name in DEFAULTS[class_name]:
        assert getattr(duplicate, name) == getattr(original, name)
    field, value = CHANGED[class_name]
    setattr(duplicate, field, value)  # an independent copy
    assert duplicate != original


@pytest.mark.parametrize("class_name", sorted(DEFAULTS))
def test_records_repr_shows_the_fields(class_name):
    record = filled(class_name)
    text = repr(record)
    assert text.startswith(class_name + "(") and text.endswith(")")
    fields = ", ".join(f"{name}={getattr(record, name)!r}" for name in DEFAULTS[class_name])
    assert text == f"{class_name}({fields})"


def test_captured_frame_compares_copies_and_pickles_with_its_bytes(card):
    card.set_delivery(1, fps=0)
    card.set_signal(1, metadata={"cspc": "2020", "eotf": 2, "mcll": 800.0}, timecode=(1, 2, 3, 4))
    inp = vidmora.DeckLinkInput()
    assert inp.initialize(1) and inp.start_capture()
    frame = vidmora.CapturedFrame()
    assert inp.capture_frame(frame, 5000)
    inp.cleanup()
    assert frame.valid and frame.has_timecode and len(frame.data) > 0
    assert frame != vidmora.CapturedFrame()
    for duplicate in [copy.copy(frame), copy.deepcopy(frame)] + [
            pickle.loads(pickle.dumps(frame, p)) for p in range(pickle.HIGHEST_PROTOCOL + 1)]:
        assert duplicate == frame and duplicate is not frame
        assert bytes(duplicate.data) == bytes(frame.data)
        for name in CAPTURED_FRAME_DEFAULTS:
            assert getattr(duplicate, name) == getattr(frame, name), name
    state = frame.__getstate__()
    other = pickle.loads(pickle.dumps(frame))
    with pytest.raises(TypeError):  # a made object keeps its value
        other.__setstate__((b"x" + state[0][1:],) + state[1:])
    assert other == frame
    text = repr(frame)
    assert text.startswith(f"CapturedFrame(data=<{len(frame.data)} bytes>, width={frame.width}, ")
    assert "timecode_frames=4" in text and "eotf=<Eotf.PQ: 2>" in text
    with pytest.raises(TypeError):
        hash(frame)


def test_records_refuse_a_state_of_another_shape():
    s = vidmora.VideoSettings.__new__(vidmora.VideoSettings)
    with pytest.raises(ValueError):
        s.__setstate__((1, 2))
    with pytest.raises(TypeError):
        s.__setstate__(tuple(range(7)))  # integers where enumerations belong


def test_records_are_independent_values():
    a, b = vidmora.HdrStaticMetadata(), vidmora.HdrStaticMetadata()
    assert a is not b
    with pytest.raises(TypeError):
        vidmora.VideoSettings(1)


def test_empty_captured_frame_data_is_a_read_only_byte_view():
    frame = vidmora.CapturedFrame()
    view = frame.data
    assert isinstance(view, memoryview)
    assert view.readonly and view.format == "B" and view.ndim == 1
    assert len(view) == 0 and bytes(view) == b""
    del frame
    gc.collect()
    assert bytes(view) == b""


# Every record: its class, and a made object of it with fields other than
# the defaults.
RECORDS = sorted(DEFAULTS) + ["CapturedFrame"]


def made(class_name):
    if class_name == "CapturedFrame":
        frame = vidmora.CapturedFrame.__new__(vidmora.CapturedFrame)
        state = list(vidmora.CapturedFrame().__getstate__())
        names = ["data", *CAPTURED_FRAME_DEFAULTS]
        state[0], state[1], state[names.index("timecode_frames")] = b"\x01\x02\x03", 2, 59
        state[names.index("sequence")] = 2**40
        frame.__setstate__(tuple(state))
        return frame
    return filled(class_name)


@pytest.mark.parametrize("class_name", RECORDS)
@pytest.mark.parametrize("call", [
    lambda r: r.__setstate__("garbage"),
    lambda r: r.__setstate__(type(r)().__getstate__()),
    lambda r: r.__init__(),
], ids=["setstate garbage", "setstate a state", "init again"])
def test_a_made_record_is_not_made_again(class_name, call):
    record = made(class_name)
    before = record.__getstate__()
    with pytest.raises(TypeError):
        call(record)
    assert record.__getstate__() == before


@pytest.mark.parametrize("class_name", RECORDS)
@pytest.mark.parametrize("how", [copy.copy, copy.deepcopy] + [
    functools.partial(lambda r, p: pickle.loads(pickle.dumps(r, p)), p=p) for p in range(pickle.HIGHEST_PROTOCOL + 1)
], ids=["copy", "deepcopy"] + [f"pickle{p}" for p in range(pickle.HIGHEST_PROTOCOL + 1)])
def test_copies_of_a_subclass_keep_the_class_and_its_attributes(class_name, how):
    original = made(class_name)
    sub = type("Sub" + class_name, (getattr(vidmora, class_name),), {"__module__": __name__})
    globals()[sub.__name__] = sub  # found by pickle
    record = sub.__new__(sub)
    record.__setstate__(original.__getstate__())
    record.tags = ["a"]
    duplicate = how(record)
    assert type(duplicate) is sub and duplicate == original
    assert duplicate.__dict__ == {"tags": ["a"]}
    assert (duplicate.tags is record.tags) == (how is copy.copy)
    assert duplicate.__getstate__() == record.__getstate__()


def state_with(class_name, field, value):
    state = list(made(class_name).__getstate__())
    names = ["data", *CAPTURED_FRAME_DEFAULTS] if class_name == "CapturedFrame" else list(DEFAULTS[class_name])
    state[names.index(field)] = value
    return tuple(state)


# A value of the wrong type for a field of each kind of every record.
WRONG_VALUES = [
    ("VideoSettings", "mode", PF.YUV8),
    ("VideoSettings", "mode", 1215312437),
    ("VideoSettings", "width", 2**31),
    ("VideoSettings", "framerate", "25"),
    ("OutputInfo", "rgb444_mode_enabled", "yes"),
    ("OutputInfo", "display_mode_name", b"HD 1080p 25"),
    ("DisplayModeInfo", "name", None),
    ("DeviceCapabilities", "name", 5),
    ("PlaybackStats", "completed", 1.5),
    ("PlaybackStats", "queued", 2**63),
    ("HdrStaticMetadata", "white_point_x", "0.3"),
    ("DeviceInfo", "persistent_id", "0x56430000"),
    ("DeviceInfo", "persistent_id", 2**63),
    ("DeviceInfo", "index", None),
    ("CapturedFrame", "data", "bytes"),
    ("CapturedFrame", "format", 0),
    ("CapturedFrame", "timecode_frames", 256),
    ("CapturedFrame", "timecode_hours", -1),
]


@pytest.mark.parametrize("class_name, field, value", WRONG_VALUES)
def test_a_wrong_type_in_a_state_or_an_assignment_is_a_type_error(class_name, field, value):
    cls = getattr(vidmora, class_name)
    record = cls.__new__(cls)
    with pytest.raises(TypeError, match=field):
        record.__setstate__(state_with(class_name, field, value))
    record.__setstate__(made(class_name).__getstate__())  # not made by the refusal
    if class_name != "CapturedFrame":  # read-only
        record = made(class_name)
        with pytest.raises(TypeError, match=field):
            setattr(record, field, value)


TEXT_FIELDS = [("OutputInfo", "display_mode_name"), ("OutputInfo", "pixel_format_name"),
               ("DisplayModeInfo", "name"), ("DeviceCapabilities", "name"), ("DeviceInfo", "name"),
               ("DeviceInfo", "model")]


@pytest.mark.parametrize("text", [b"\xff\xfe", b"1080p25", "lone \udcff surrogate"], ids=["bad utf-8", "bytes", "surrogate"])
@pytest.mark.parametrize("class_name, field", TEXT_FIELDS)
def test_text_fields_take_text_only(class_name, field, text):
    record = made(class_name)
    before = getattr(record, field)
    with pytest.raises(TypeError, match=field):
        setattr(record, field, text)
    with pytest.raises(TypeError, match=field):
        getattr(vidmora, class_name).__new__(getattr(vidmora, class_name)).__setstate__(
            state_with(class_name, field, text))
    assert getattr(record, field) == before
    repr(record), pickle.dumps(record)  # still shown and pickled
