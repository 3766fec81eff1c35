"""DeckLinkInput setup through the virtual card: initialize and its failures,
the input connection argument, the HDMI EDID dynamic-range write,
stop_capture, cleanup, and the release of every card reference."""

import gc

import pytest
import vidmora_virtual as vv
from input_support import assert_released, open_input, ops, small_devices

import vidmora
from vidmora import InputConnection

EDID_FAILED = "Could not write HDMI input EDID for HDR \u2014 source may not send HDR metadata\n"
DEFAULT_MASK = 0x60000000


# --- initialize ---------------------------------------------------------------------------


def test_initialize_opens_device_silently(card, capfd):
    inp = vidmora.DeckLinkInput()
    assert inp.initialize() is True
    assert capfd.readouterr().err == ""
    live = card.live_objects()
    assert (live["device"], live["input"], live["configuration"], live["iterator"]) == (1, 1, 1, 0)
    assert card.input_state(0)["has_callback"]
    assert not card.input_state(0)["enabled"]
    assert ops(card, "IDeckLinkInput.SetCallback") != []
    inp.cleanup()
    assert_released(card)


@pytest.mark.parametrize("index", [5, 3, -1, -2147483648])
def test_initialize_without_such_device(card, capfd, index):
    inp = vidmora.DeckLinkInput()
    assert inp.initialize(index) is False
    assert capfd.readouterr().err == f"Could not find DeckLink device at index {index}\n"
    assert card.live_total() == 0
    inp.cleanup()
    assert capfd.readouterr().err == ""
    assert inp.initialize(0) is True
    inp.cleanup()
    assert_released(card)


FAILURES = [
    # operation made to fail, connection argument, message, card objects left held
    ("CreateDeckLinkIteratorInstance", None, "Could not create DeckLink iterator", {}),
    ("IDeckLinkIterator.Next", None, "Could not find DeckLink device at index 0", {}),
    ("IDeckLink.QueryInterface.IDeckLinkConfiguration", None, "Could not get IDeckLinkConfiguration interface",
     {"device": 1}),
    ("IDeckLinkConfiguration.SetInt", InputConnection.SDI, "Could not set input connection",
     {"device": 1, "configuration": 1}),
    ("IDeckLink.QueryInterface.IDeckLinkInput", None, "Could not get IDeckLinkInput interface",
     {"device": 1, "configuration": 1}),
    ("IDeckLinkInput.SetCallback", None, "Could not set input callback",
     {"device": 1, "configuration": 1, "input": 1}),
]


@pytest.mark.parametrize("op, connection, message, held", FAILURES, ids=[f[0] for f in FAILURES])
def test_initialize_failures(card, capfd, op, connection, message, held):
    card.fail(op)
    inp = vidmora.DeckLinkInput()
    assert inp.initialize(0, connection) is False
    assert capfd.readouterr().err == message + "\n"
    live = {k: v for k, v in card.live_objects().items() if v}
    assert live == held
    # Nothing was installed: the card holds no callback.
    assert card.program_references() == 0
    inp.cleanup()
    assert capfd.readouterr().err == ""
    assert_released(card)


def test_partly_open_input_can_start_but_detects_nothing(card, capfd):
    small_devices(card)
    card.set_delivery(0, fps=500)
    card.fail("IDeckLinkInput.SetCallback")
    inp = vidmora.DeckLinkInput()
    assert not inp.initialize(0)
    capfd.readouterr()
    assert inp.start_capture() is True
    assert inp.capture_frame(vidmora.CapturedFrame(), 50) is False
    assert capfd.readouterr().err == "Timeout waiting for format detection\n"
    inp.cleanup()
    assert_released(card)


@pytest.mark.parametrize("bad", [2, 2.0, "HDMI", vidmora.PixelFormat.YUV8, vidmora.DisplayMode(2)])
def test_connection_other_than_input_connection_is_refused(card, capfd, bad):
    inp = vidmora.DeckLinkInput()
    with pytest.raises(RuntimeError, match=r"to C\+\+ type '.*InputConnection'") as refused:
        inp.initialize(0, bad)
    assert "'?'" not in str(refused.value)  # the cast error names the type it wanted
    assert card.calls() == []
    assert card.live_total() == 0
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize("bad", [2**31, -(2**31) - 1, 1.0, "0"])
def test_device_index_out_of_range_is_refused(card, bad):
    with pytest.raises(TypeError):
        vidmora.DeckLinkInput().initialize(bad)
    assert card.calls() == []


@pytest.mark.parametrize(
    "connection, value", [(None, 1), (InputConnection.SDI, 1), (InputConnection.HDMI, 2)]
)
def test_initialize_sets_input_connection(card, capfd, connection, value):
    inp = open_input(capfd, 0, connection)
    assert card.configuration(0)["vicn"] == value
    set_ints = ops(card, "IDeckLinkConfiguration.SetInt")
    assert [c["args"] for c in set_ints] == ([] if connection is None else [(1986618222, value)])
    inp.cleanup()
    assert_released(card)


def test_initialize_by_keyword(card, capfd):
    inp = vidmora.DeckLinkInput()
    assert inp.initialize(device_index=1, input_connection=InputConnection.HDMI)
    assert card.configuration(1)["vicn"] == 2
    inp.cleanup()


def test_second_initialize_releases_the_first(card, capfd):
    inp = open_input(capfd, 0)
    before = card.live_objects()
    assert inp.initialize(1)
    assert card.live_objects() == before
    assert not card.input_state(0)["has_callback"]
    assert card.input_state(1)["has_callback"]
    inp.cleanup()
    assert_released(card)


# --- HDMI EDID ----------------------------------------------------------------------------


def test_hdmi_initialize_writes_the_default_mask(card, capfd):
    inp = open_input(capfd, 0, InputConnection.HDMI)
    state = card.input_state(0)
    assert state["edid_writes"] == [DEFAULT_MASK]
    assert [c["args"] for c in ops(card, "IDeckLinkHDMIInputEDID.SetInt")] == [(1212761209, DEFAULT_MASK)]
    assert card.live_objects()["edid"] == 1  # kept for later writes
    inp.cleanup()
    assert_released(card)


def test_mask_set_before_initialize_is_written_then(card, capfd):
    inp = vidmora.DeckLinkInput()
    assert inp.set_hdmi_input_dynamic_ranges(0) is True
    assert card.calls() == []
    assert inp.initialize(0, InputConnection.HDMI)
    assert card.input_state(0)["edid_writes"] == [0]
    inp.cleanup()
    assert capfd.readouterr().err == ""


def test_hdmi_set_mask_writes_again_with_the_same_interface(card, capfd):
    inp = open_input(capfd, 0, InputConnection.HDMI)
    assert inp.set_hdmi_input_dynamic_ranges(1 << 29) is True
    assert inp.set_hdmi_input_dynamic_ranges(2**40) is True
    assert card.input_state(0)["edid_writes"] == [DEFAULT_MASK, 1 << 29, 2**40]
    assert len(ops(card, "IDeckLink.QueryInterface.IDeckLinkHDMIInputEDID")) == 1
    assert capfd.readouterr().err == ""
    inp.cleanup()
    assert_released(card)


def test_sdi_connection_leaves_edid_alone(card, capfd):
    inp = open_input(capfd, 0, InputConnection.SDI)
    assert inp.set_hdmi_input_dynamic_ranges(DEFAULT_MASK) is True
    assert card.input_state(0)["edid_writes"] == []
    assert ops(card, "IDeckLink.QueryInterface.IDeckLinkHDMIInputEDID") == []
    inp.cleanup()


def test_unreadable_connection_leaves_edid_alone(card, capfd):
    inp = open_input(capfd, 0, InputConnection.HDMI)
    card.fail("IDeckLinkConfiguration.GetInt")
    assert inp.set_hdmi_input_dynamic_ranges(0) is True
    assert card.input_state(0)["edid_writes"] == [DEFAULT_MASK]
    assert capfd.readouterr().err == ""
    inp.cleanup()


def test_hardware_without_edid_interface(card, capfd):
    card.configure([vv.DeviceConfig(name="No EDID", has_edid=False)])
    inp = open_input(capfd, 0, InputConnection.HDMI)
    assert inp.set_hdmi_input_dynamic_ranges(0) is True
    assert capfd.readouterr().err == ""
    assert card.input_state(0)["edid_writes"] == []
    inp.cleanup()
    assert_released(card)


@pytest.mark.parametrize(
    "op", ["IDeckLinkHDMIInputEDID.SetInt", "IDeckLinkHDMIInputEDID.WriteToEDID"]
)
def test_failed_edid_write(card, capfd, op):
    inp = open_input(capfd, 0, InputConnection.HDMI)
    card.fail(op, times=1)
    assert inp.set_hdmi_input_dynamic_ranges(0) is False
    assert capfd.readouterr().err == EDID_FAILED
    assert card.live_objects()["edid"] == 0  # released after the failure
    # The next write asks for the interface again and succeeds.
    assert inp.set_hdmi_input_dynamic_ranges(1) is True
    assert len(ops(card, "IDeckLink.QueryInterface.IDeckLinkHDMIInputEDID")) == 2
    assert card.input_state(0)["edid_writes"] == [DEFAULT_MASK, 1]
    assert capfd.readouterr().err == ""
    inp.cleanup()
    assert_released(card)


def test_initialize_goes_on_after_failed_edid_write(card, capfd):
    card.fail("IDeckLinkHDMIInputEDID.WriteToEDID")
    inp = vidmora.DeckLinkInput()
    assert inp.initialize(0, InputConnection.HDMI) is True
    assert capfd.readouterr().err == EDID_FAILED
    assert card.live_objects()["edid"] == 0
    inp.cleanup()
    assert_released(card)


def test_mask_is_kept_across_cleanup(card, capfd):
    inp = vidmora.DeckLinkInput()
    inp.set_hdmi_input_dynamic_ranges(7)
    inp.cleanup()
    assert inp.set_hdmi_input_dynamic_ranges(9) is True  # not initialized: nothing written
    assert inp.initialize(0, InputConnection.HDMI)
    assert card.input_state(0)["edid_writes"] == [9]
    inp.cleanup()


@pytest.mark.parametrize("bad", [2**63, 1.5, None])
def test_mask_argument_is_int64(card, bad):
    with pytest.raises(TypeError):
        vidmora.DeckLinkInput().set_hdmi_input_dynamic_ranges(bad)


# --- stop_capture, cleanup, destruction ----------------------------------------------------


def test_stop_and_cleanup_on_fresh_object(card, capfd):
    inp = vidmora.DeckLinkInput()
    assert inp.stop_capture() is True
    inp.cleanup()
    inp.cleanup()
    assert capfd.readouterr().err == ""
    assert card.calls() == []


def test_start_capture_after_cleanup(card, capfd):
    inp = open_input(capfd)
    inp.cleanup()
    assert inp.start_capture() is False
    assert capfd.readouterr().err == "DeckLink input not initialized\n"


def test_stop_capture_stops_streams_then_disables(card, capfd):
    small_devices(card)
    inp = open_input(capfd)
    assert inp.start_capture()
    card.clear_calls()
    assert inp.stop_capture() is True
    # A frame already being delivered when StopStreams was called may still
    # log its own calls; only the input's calls are looked at.
    names = [c["op"] for c in card.calls(device=0) if c["op"].startswith("IDeckLinkInput.")]
    assert names == ["IDeckLinkInput.StopStreams", "IDeckLinkInput.DisableVideoInput"]
    state = card.input_state(0)
    assert not state["enabled"] and not state["streams_running"]
    card.clear_calls()
    assert inp.stop_capture() is True  # nothing to stop any more
    assert card.calls() == []
    inp.cleanup()
    assert_released(card)


def test_cleanup_while_capturing_releases_everything(card, capfd):
    small_devices(card)
    card.set_delivery(0, fps=500)
    inp = open_input(capfd)
    assert inp.start_capture()
    frame = vidmora.CapturedFrame()
    assert inp.capture_frame(frame)
    inp.cleanup()
    assert not card.input_state(0)["streams_running"]
    delivered = card.input_state(0)["frames_delivered"]
    assert_released(card)
    # The card delivers nothing more, and the object can be opened again.
    assert card.input_state(0)["frames_delivered"] == delivered
    assert inp.initialize(0)
    assert inp.start_capture()
    assert inp.capture_frame(frame)
    inp.cleanup()
    assert_released(card)


def test_destruction_without_cleanup_releases_everything(card, capfd):
    small_devices(card)
    card.set_delivery(0, fps=500)
    inp = open_input(capfd, 0, InputConnection.HDMI)
    assert inp.start_capture()
    frame = vidmora.CapturedFrame()
    assert inp.capture_frame(frame)
    view = frame.data
    del inp
    gc.collect()
    assert_released(card)
    assert len(view) == frame.row_bytes * frame.height  # the frame's bytes outlive the object
