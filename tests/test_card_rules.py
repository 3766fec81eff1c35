"""The virtual card's strictness, seen as any program built against the
driver's binary interface sees it (card_com.py: raw vtable slots through
ctypes): what a real driver refuses, the card refuses too, by default, so
that no test of the module passes on the card's leniency."""

import ctypes

import pytest

import card_com as com
import vidmora_virtual as vv

V210, YUV8, BGRA, R12L = (vv.fourcc(f) for f in ("v210", "2vuy", "BGRA", "R12L"))
DETECTION = vv.INPUT_FORMAT_DETECTION


@pytest.fixture
def opened(card):
    """open(device, interface) -> Com; everything opened is released after
    the test, and the card then holds nothing."""
    held = []

    def open_(index, interface):
        dev = com.device(index)
        held.append(dev)
        result, obj = dev.query(interface)
        assert result == vv.S_OK, hex(result)
        held.append(obj)
        return obj

    yield open_
    for obj in reversed(held):
        obj.release()
    assert (card.live_total(), card.live_references(), card.program_references()) == (0, 0, 0)


def small_device(**fields):
    """A device with small rasters, so that frames are quick to make: 'sm25'
    and 'sm50' share a 64x4 raster, 'wd25' is 96x4."""
    return vv.DeviceConfig(modes=[vv.ModeConfig("sm25", "small 25", 64, 4, 1000, 25000),
                                  vv.ModeConfig("sm50", "small 50", 64, 4, 1000, 50000),
                                  vv.ModeConfig("wd25", "wide 25", 96, 4, 1000, 25000)], **fields)


def enable_output(output, mode, flags=0):
    return output.hr(com.Output.ENABLE, com.u32(vv.fourcc(mode)), com.u32(flags))


def enable_input(inp, mode, pixel_format, flags=0):
    return inp.hr(com.Input.ENABLE, com.u32(vv.fourcc(mode)), com.u32(pixel_format), com.u32(flags))


def display(output, frame):
    return output.hr(com.Output.DISPLAY_SYNC, (ctypes.c_void_p, frame.ptr))


# --- v210 rows ---------------------------------------------------------------------------------


@pytest.mark.parametrize("fmt, width, row_bytes, expected", [
    ("v210", 1920, 5120, vv.S_OK),             # 40 blocks
    ("v210", 1920, 5120 + 128, vv.S_OK),       # padded by a whole block
    ("v210", 1920, 5120 + 16, vv.E_INVALIDARG),
    ("v210", 1280, 3456, vv.S_OK),             # 27 blocks, the last one partly used
    ("v210", 1280, 3424, vv.E_INVALIDARG),     # 6-pixel groups only: not whole blocks
    ("v210", 64, 256, vv.S_OK),
    ("v210", 64, 176, vv.E_INVALIDARG),
    ("v210", 64, 128, vv.E_INVALIDARG),        # a multiple of 128, but short
    ("2vuy", 1280, 2560, vv.S_OK),             # other formats: at least the unpadded row
    ("2vuy", 1280, 2562, vv.S_OK),
    ("2vuy", 1280, 2558, vv.E_INVALIDARG),
    ("BGRA", 64, 256, vv.S_OK),
    ("BGRA", 64, 252, vv.E_INVALIDARG),
])
def test_frames_are_made_with_the_cards_row_bytes(card, opened, fmt, width, row_bytes, expected):
    output = opened(0, "IDeckLinkOutput")
    assert enable_output(output, "hp50") == vv.S_OK
    result, frame = com.create_frame(output, width, 4, row_bytes, vv.fourcc(fmt))
    assert result == expected
    if frame:
        frame.release()


@pytest.mark.parametrize("width, row_bytes", [(64, 256), (96, 256), (1920, 5120), (1280, 3456), (720, 1920)])
def test_v210_rows_of_the_inputs_side_are_whole_blocks(card, width, row_bytes):
    assert len(card.test_pattern("v210", width, 2)) == 2 * row_bytes
    card.configure([vv.DeviceConfig(modes=[vv.ModeConfig("tst1", "test", width, 2, 1000, 25000)])])
    card.set_signal(0, mode="tst1", data=bytes(2 * row_bytes))
    assert card.signal(0)["data_row_bytes"] == row_bytes


def capture(card, opened, index, mode, pixel_format, flags=0, steps=1, on_format=None):
    """Frames an input delivers: (callback, [(width, height, row_bytes, bytes)])."""
    frames = []
    callback = com.InputCallback(on_format=on_format, on_frame=lambda f: frames.append(com.frame_data(f)))
    inp = opened(index, "IDeckLinkInput")
    card.set_delivery(index, manual=True)
    assert inp.hr(com.Input.SET_CALLBACK, (ctypes.c_void_p, callback.ptr)) == vv.S_OK
    assert enable_input(inp, mode, pixel_format, flags) == vv.S_OK
    assert inp.hr(com.Input.START) == vv.S_OK
    assert card.step(index, steps) == steps
    assert inp.hr(com.Input.STOP) == vv.S_OK
    assert inp.hr(com.Input.DISABLE) == vv.S_OK
    assert inp.hr(com.Input.SET_CALLBACK, (ctypes.c_void_p, None)) == vv.S_OK
    assert callback.errors == []
    return inp, callback, frames


def test_v210_input_frames_and_loopback_keep_whole_blocks(card, opened):
    """The card's own picture and a looped-back v210 frame of a width that is
    not a multiple of 48 arrive with 128-byte aligned rows."""
    card.configure([small_device(), small_device()])
    _, _, frames = capture(card, opened, 1, "sm25", V210)
    assert [(w, h, rb) for w, h, rb, _ in frames] == [(64, 4, 256)]
    assert frames[0][3] == card.test_pattern("v210", 64, 4)

    card.loopback(0, 1)
    output = opened(0, "IDeckLinkOutput")
    assert enable_output(output, "sm25") == vv.S_OK
    result, shown = com.create_frame(output, 64, 4, 256, V210)
    assert result == vv.S_OK
    ctypes.memmove(com.frame_bytes(shown), bytes(range(256)) * 4, 1024)
    assert display(output, shown) == vv.S_OK
    shown.release()
    _, _, frames = capture(card, opened, 1, "sm25", V210)
    assert frames == [(64, 4, 256, bytes(range(256)) * 4)]


# --- a running input ---------------------------------------------------------------------------


@pytest.mark.parametrize("before, expected", [
    ([], vv.S_OK),                                     # enabled, streams not started
    ([com.Input.START], vv.E_ACCESSDENIED),            # running
    ([com.Input.START, com.Input.PAUSE], vv.S_OK),     # paused, as GStreamer does on a format change
    ([com.Input.START, com.Input.STOP], vv.S_OK),      # stopped
    ([com.Input.START, com.Input.PAUSE, com.Input.START], vv.E_ACCESSDENIED),  # running again
])
@pytest.mark.parametrize("operation", ["enable", "disable"])
def test_the_mode_of_a_running_input_does_not_change(card, opened, before, expected, operation):
    inp = opened(0, "IDeckLinkInput")
    assert enable_input(inp, "Hp25", YUV8) == vv.S_OK
    for slot in before:
        assert inp.hr(slot) == vv.S_OK
    if operation == "enable":
        assert enable_input(inp, "Hp50", YUV8) == expected
        assert card.input_state(0)["mode"] == ("Hp25" if expected else "Hp50")
    else:
        assert inp.hr(com.Input.DISABLE) == expected
        assert card.input_state(0)["enabled"] is bool(expected)
    inp.hr(com.Input.STOP)


# --- format changes ------------------------------------------------------------------------------


@pytest.mark.parametrize("index, mode, fmt, flags", [
    (0, "Hp29", "v210", None),  # the default signal: Y'CbCr 4:2:2 10-bit
    (0, "hp50", "2vuy", vv.DETECTED_YCBCR422 | vv.DETECTED_8BIT),
    (1, "Hp25", "R12L", vv.DETECTED_RGB444 | vv.DETECTED_12BIT),
    (2, "Hp29", "v210", None),  # no detection on this device
])
def test_a_matching_signal_is_delivered_without_a_format_change(card, opened, index, mode, fmt, flags):
    card.set_signal(index, mode=mode, flags=flags)
    detection = DETECTION if card.devices()[index].format_detection else 0
    _, callback, frames = capture(card, opened, index, mode, vv.fourcc(fmt), detection, steps=3,
                                  on_format=lambda *args: pytest.fail(f"format change {args}"))
    assert len(frames) == 3
    assert card.input_state(index)["format_changes"] == 0


def test_a_frame_carries_the_signal_its_format_change_announced(card, opened):
    """A loopback may replace the signal while the program handles a format
    change (here: at the moment the program re-enables the input in the
    announced mode). The frame that follows carries the announced signal, not
    the new one of another mode; the next tick announces the new one."""
    card.configure([small_device()])
    pictures = bytes([0x11]) * 1024, bytes([0x22]) * 1024  # 64x4 v210: 256-byte rows
    card.set_signal(0, mode="sm50", data=pictures[0], data_format="v210")
    inp = opened(0, "IDeckLinkInput")
    changes, frames = [], []

    def on_format(events, mode, flags):
        changes.append(vv.fourcc_text(mode))
        assert inp.hr(com.Input.PAUSE) == vv.S_OK
        assert inp.hr(com.Input.ENABLE, com.u32(mode), com.u32(V210), com.u32(DETECTION)) == vv.S_OK
        assert inp.hr(com.Input.FLUSH) == vv.S_OK
        assert inp.hr(com.Input.START) == vv.S_OK
        if len(changes) == 1:  # the cable now carries the other mode, of the same raster
            card.set_signal(0, mode="sm25", data=pictures[1], data_format="v210")

    callback = com.InputCallback(
        on_format=on_format,
        on_frame=lambda f: frames.append((card.input_state(0)["mode"], com.frame_data(f)[3][:2])))
    card.set_delivery(0, manual=True)
    assert inp.hr(com.Input.SET_CALLBACK, (ctypes.c_void_p, callback.ptr)) == vv.S_OK
    assert enable_input(inp, "sm25", V210, DETECTION) == vv.S_OK
    assert inp.hr(com.Input.START) == vv.S_OK
    assert card.step(0, 2) == 2
    assert inp.hr(com.Input.STOP) == vv.S_OK
    assert inp.hr(com.Input.SET_CALLBACK, (ctypes.c_void_p, None)) == vv.S_OK
    assert callback.errors == []
    assert changes == ["sm50", "sm25"]
    assert frames == [("sm50", b"\x11\x11"), ("sm25", b"\x22\x22")]


# --- format detection per device, the mode and pixel format table -----------------------------------


def test_default_devices_and_their_format_detection(card, opened):
    assert [(d.name, d.format_detection) for d in card.devices()] == [
        ("Virtual Card 1", True), ("Virtual Card 2", True), ("Virtual Card 3", False)]
    answers = []
    for index in range(3):
        attributes = opened(index, "IDeckLinkProfileAttributes")
        answers.append(com.get_value(attributes, com.Attributes.GET_FLAG, vv.fourcc("infd"), ctypes.c_bool))
    assert answers == [(vv.S_OK, True), (vv.S_OK, True), (vv.S_OK, False)]


@pytest.mark.parametrize("index, flags, expected", [
    (0, DETECTION, vv.S_OK),
    (2, DETECTION, vv.E_INVALIDARG),
    (2, 0, vv.S_OK),
])
def test_format_detection_only_where_the_device_has_it(card, opened, index, flags, expected):
    inp = opened(index, "IDeckLinkInput")
    assert enable_input(inp, "Hp25", YUV8, flags) == expected
    assert card.input_state(index)["enabled"] is (expected == vv.S_OK)


@pytest.mark.parametrize("mode, fmt, supported", [
    ("Hp25", "R12L", True),
    ("8k25", "v210", True),
    ("8k25", "BGRA", False),   # 8K modes in Y'CbCr only
    ("8d60", "R12L", False),
    ("nope", "v210", False),   # no such mode
    ("Hp25", "xxxx", False),   # no such pixel format
])
def test_the_input_captures_only_the_modes_and_formats_of_its_table(card, opened, mode, fmt, supported):
    inp = opened(0, "IDeckLinkInput")
    assert com.supports(inp, vv.fourcc(mode), vv.fourcc(fmt)) == (
        vv.S_OK, supported, vv.fourcc(mode) if supported else 0)
    assert enable_input(inp, mode, vv.fourcc(fmt)) == (vv.S_OK if supported else vv.E_INVALIDARG)


# --- configuration applied at enable --------------------------------------------------------------


def test_the_444_setting_applies_from_the_next_enable(card, opened):
    card.configure([small_device()])
    output = opened(0, "IDeckLinkOutput")
    configuration = opened(0, "IDeckLinkConfiguration")

    def set_444(value):
        assert configuration.hr(com.Configuration.SET_FLAG, com.u32(vv.fourcc("444o")),
                                (ctypes.c_bool, value)) == vv.S_OK

    def show():
        result, frame = com.create_frame(output, 64, 4, 256, V210)
        assert result == vv.S_OK and display(output, frame) == vv.S_OK
        frame.release()

    set_444(True)
    assert enable_output(output, "sm25") == vv.S_OK
    show()
    set_444(False)  # stored, not applied to the running output
    assert card.configuration(0)["444o"] is False
    assert card.output_state(0)["rgb444"] is True
    show()
    assert output.hr(com.Output.DISABLE) == vv.S_OK
    assert enable_output(output, "sm25") == vv.S_OK
    assert card.output_state(0)["rgb444"] is False
    show()
    assert [f.rgb444 for f in card.frames(0)] == [True, True, False]


# --- a device in use by another program ----------------------------------------------------------------


@pytest.mark.parametrize("interface, enable", [
    ("IDeckLinkOutput", lambda obj: enable_output(obj, "Hp25")),
    ("IDeckLinkInput", lambda obj: enable_input(obj, "Hp25", YUV8)),
])
def test_a_device_in_use_by_another_program_is_refused(card, opened, interface, enable):
    card.set_in_use(0)
    assert card.output_state(0)["in_use"] and card.input_state(0)["in_use"]
    assert not card.output_state(1)["in_use"]
    obj = opened(0, interface)
    assert enable(obj) == vv.E_ACCESSDENIED
    assert enable(opened(1, interface)) == vv.S_OK  # another device
    card.set_in_use(0, False)
    assert enable(obj) == vv.S_OK
    card.set_in_use(0)
    card.reset()
    assert not card.output_state(0)["in_use"]


# --- the driver's information --------------------------------------------------------------------------


def information_from_factory():
    factory = com.library().CreateDeckLinkAPIInformationInstance_0001
    factory.restype = ctypes.c_void_p
    return com.Com(factory())


def information_from_iterator():
    iterator = com.iterator()
    result, info = iterator.query("IDeckLinkAPIInformation")
    iterator.release()
    assert result == vv.S_OK
    return info


@pytest.mark.parametrize("version, number, text", [
    (None, 0x0C020200, "12.2.2"),  # the default
    ("14.2.1", 0x0E020100, "14.2.1"),
    (0x0B070000, 0x0B070000, "11.7.0"),
    ("12.0", 0x0C000000, "12.0.0"),
])
@pytest.mark.parametrize("make", [information_from_factory, information_from_iterator])
def test_the_driver_tells_its_version(card, version, number, text, make):
    if version is not None:
        card.set_driver_version(version)
    assert card.driver_version() == number
    info = make()
    assert card.live_objects()["api_information"] == 1
    vers = vv.fourcc("vers")
    assert com.get_value(info, com.Information.GET_INT, vers, ctypes.c_int64) == (vv.S_OK, number)
    assert com.get_string(info, com.Information.GET_STRING, vers) == (vv.S_OK, text)
    assert com.get_value(info, com.Information.GET_FLAG, vers, ctypes.c_bool)[0] == vv.E_INVALIDARG
    assert com.get_value(info, com.Information.GET_FLOAT, vers, ctypes.c_double)[0] == vv.E_INVALIDARG
    assert com.get_value(info, com.Information.GET_INT, vv.fourcc("xxxx"), ctypes.c_int64)[0] == vv.E_INVALIDARG
    assert info.release() == 0
    assert card.live_total() == 0


@pytest.mark.parametrize("version, answered", [
    ("11.7.0", False), ("11.255.255", False), ("12.0.0", True), ("14.2.1", True)])
def test_an_old_driver_does_not_answer_this_generations_interfaces(card, version, answered):
    card.set_driver_version(version)
    dev = com.device(0)
    for name in ("IDeckLinkOutput", "IDeckLinkInput"):
        result, obj = dev.query(name)
        if answered:
            assert result == vv.S_OK
            obj.release()
        else:
            assert (result, obj) == (vv.E_NOINTERFACE, None)
    dev.release()
    card.reset()
    assert card.driver_version() == 0x0C020200


@pytest.mark.parametrize("bad", ["12", "12.x.0", "12.2.2.2", "256.0.0", "", -1, 1 << 32])
def test_a_driver_version_that_is_none_is_refused(card, bad):
    with pytest.raises(ValueError):
        card.set_driver_version(bad)
    assert card.driver_version() == 0x0C020200


# --- frames from an enabled output, of its mode's raster ------------------------------------------------


def test_frames_come_only_from_an_enabled_output(card, opened):
    output = opened(0, "IDeckLinkOutput")
    assert com.create_frame(output, 1280, 720, 5120, BGRA) == (vv.E_ACCESSDENIED, None)
    assert enable_output(output, "hp50") == vv.S_OK
    result, frame = com.create_frame(output, 1280, 720, 5120, BGRA)
    assert result == vv.S_OK
    frame.release()
    assert output.hr(com.Output.DISABLE) == vv.S_OK
    assert com.create_frame(output, 1280, 720, 5120, BGRA) == (vv.E_ACCESSDENIED, None)


@pytest.mark.parametrize("width, height, any_raster, expected", [
    (64, 4, False, vv.S_OK),
    (96, 4, False, vv.E_INVALIDARG),
    (64, 3, False, vv.E_INVALIDARG),
    (96, 4, True, vv.S_OK),
    (64, 3, True, vv.S_OK),
])
@pytest.mark.parametrize("how", ["display", "schedule"])
def test_frames_of_another_raster_are_refused(card, opened, width, height, any_raster, expected, how):
    card.configure([small_device()])
    if any_raster:
        card.set_options(any_raster=True)
    assert card.options()["any_raster"] is any_raster
    output = opened(0, "IDeckLinkOutput")
    assert enable_output(output, "sm25") == vv.S_OK
    result, frame = com.create_frame(output, width, height, 256, V210)
    assert result == vv.S_OK
    if how == "display":
        assert display(output, frame) == expected
        assert len(card.frames(0)) == (expected == vv.S_OK)
    else:
        assert com.schedule(output, frame, 0, 1, 25) == expected
        assert len(card.scheduled(0)) == (expected == vv.S_OK)
        assert output.hr(com.Output.DISABLE) == vv.S_OK  # flushes what is queued
    frame.release()
    card.reset()
    assert card.options()["any_raster"] is False


# --- RP188 timecode out ---------------------------------------------------------------------------------

RP188 = 1 << 2  # the output flag that sends RP188 timecodes
DROP = vv.TIMECODE_DROP_FRAME


@pytest.fixture
def timecode_output(card, opened):
    """Device 0's output, looped back into device 1 (96x4 'Hp25' on both):
    enable(flags) enables it, frame() makes a v210 frame, released after
    the test."""
    card.configure([vv.DeviceConfig(modes=[vv.ModeConfig("Hp25", "Hp25", 96, 4, 1000, 25000)]) for _ in range(2)])
    link = card.loopback(0, 1)
    output = opened(0, "IDeckLinkOutput")
    held = []

    def enable(flags):
        assert enable_output(output, "Hp25", flags) == vv.S_OK

    def frame():
        result, f = com.create_frame(output, 96, 4, 256, V210)
        assert result == vv.S_OK
        held.append(f)
        return f

    yield output, enable, frame
    for f in held:
        f.release()
    card.remove_loopback(link)


def set_timecode(frame, fmt, h, m, s, f, flags=0):
    """SetTimecodeFromComponents (IDeckLinkMutableVideoFrame, slot 15)."""
    return frame.hr(15, com.u32(vv.fourcc(fmt)), *((ctypes.c_uint8, v) for v in (h, m, s, f)), com.u32(flags))


def get_timecode(frame, fmt):
    """(result, (h, m, s, f, flags) or None) of GetTimecode (slot 9)."""
    result, tc = frame.out_pointer(9, com.u32(vv.fourcc(fmt)))
    if tc is None:
        return result, None
    parts = [ctypes.c_uint8() for _ in range(4)]
    assert tc.hr(4, *((ctypes.POINTER(ctypes.c_uint8), ctypes.byref(p)) for p in parts)) == vv.S_OK
    flags = tc.call(6, ctypes.c_uint32)
    tc.release()
    return result, (*(p.value for p in parts), flags)


@pytest.mark.parametrize("components, expected", [
    ((23, 59, 59, 29), vv.S_OK),
    ((24, 0, 0, 0), vv.E_INVALIDARG),
    ((0, 60, 0, 0), vv.E_INVALIDARG),
    ((0, 0, 60, 0), vv.E_INVALIDARG),
])
def test_a_frame_takes_only_timecodes_a_clock_shows(timecode_output, components, expected):
    _, enable, frame = timecode_output
    enable(RP188)
    f = frame()
    assert set_timecode(f, "rpv1", *components) == expected
    assert get_timecode(f, "rpv1") == ((vv.S_OK, (*components, 0)) if expected == vv.S_OK else (vv.S_FALSE, None))


def test_rp188_any_answers_an_rp188_timecode_and_no_other(timecode_output):
    _, enable, frame = timecode_output
    enable(RP188)
    rp188, other = frame(), frame()
    assert set_timecode(rp188, "rplt", 1, 2, 3, 4, DROP) == vv.S_OK
    assert set_timecode(other, "xtcx", 1, 2, 3, 4) == vv.S_OK  # a kind of timecode the card does not send
    assert get_timecode(rp188, "rp18") == (vv.S_OK, (1, 2, 3, 4, DROP))
    assert get_timecode(rp188, "rpv1") == (vv.S_FALSE, None)
    assert get_timecode(other, "rp18") == (vv.S_FALSE, None)
    assert get_timecode(other, "xtcx") == (vv.S_OK, (1, 2, 3, 4, 0))


@pytest.mark.parametrize("flags, sent", [(0, False), (RP188, True)])
def test_only_an_output_enabled_with_rp188_sends_a_frames_timecode(card, timecode_output, flags, sent):
    output, enable, frame = timecode_output
    enable(flags)
    f = frame()
    assert set_timecode(f, "rpv1", 10, 20, 30, 12, DROP) == vv.S_OK  # taken either way
    assert display(output, f) == vv.S_OK
    record = card.frames(0)[-1]
    assert (record.timecode, record.timecode_sent) == ((10, 20, 30, 12, DROP), sent)
    # The looped-back input gets it; without RP188, the card's own count of
    # the frames shown instead.
    signal = card.signal(1)
    assert (signal["timecode"], signal["timecode_flags"]) == (((10, 20, 30, 12), DROP) if sent else ((0, 0, 0, 0), 0))
    assert output.hr(com.Output.DISABLE) == vv.S_OK
