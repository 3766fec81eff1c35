"""list_devices() and find_device(): the devices with their names, models
and persistent IDs, found by ID or name whatever their order."""

import pytest
import vidmora_virtual as vv

import vidmora


def test_list_devices_reports_each_device(card):
    card.configure([
        vv.DeviceConfig(name="Studio A", model="Quad"),
        vv.DeviceConfig(name="Studio B", model="Quad", has_input=True, input_connections=0),
        vv.DeviceConfig(name="Edit", model="Mini", has_persistent_id=False, output_connections=0),
    ])
    devices = vidmora.list_devices()
    assert [(d.index, d.name, d.model, d.persistent_id, d.has_input, d.has_output) for d in devices] == [
        (0, "Studio A", "Quad", 0x56430000, True, True),
        (1, "Studio B", "Quad", 0x56430001, False, True),
        (2, "Edit", "Mini", None, True, False),
    ]
    assert all(type(d) is vidmora.DeviceInfo for d in devices)
    # The same sides as get_device_capabilities reports.
    for d in devices:
        caps = vidmora.get_device_capabilities(d.index)
        assert (caps.name, caps.supports_input, caps.supports_output) == (d.name, d.has_input, d.has_output)


@pytest.mark.parametrize("key, index", [
    (0x56430001, 1),           # a persistent ID
    ("Studio B", 1),           # a display name
    ("Quad", 0),               # no display name is "Quad": the first of that model
    ("Mini", 2),
    ("Edit", 2),
])
def test_find_device(card, key, index):
    card.configure([
        vv.DeviceConfig(name="Studio A", model="Quad"),
        vv.DeviceConfig(name="Studio B", model="Quad"),
        vv.DeviceConfig(name="Edit", model="Mini", has_persistent_id=False),
    ])
    assert vidmora.find_device(key) == index


def test_a_display_name_goes_before_a_model_name(card):
    card.configure([vv.DeviceConfig(name="One", model="Two"), vv.DeviceConfig(name="Two", model="Other")])
    assert vidmora.find_device("Two") == 1


def test_the_persistent_id_follows_the_device_not_its_index(card):
    card.configure([vv.DeviceConfig(name="First"), vv.DeviceConfig(name="Second")])
    second = vidmora.list_devices()[1].persistent_id
    assert vidmora.find_device(second) == 1


@pytest.mark.parametrize("key", [0x12345678, "Nobody", 0x56430002, 2**70, -1])
def test_no_match_lists_the_devices(card, key):
    card.configure([vv.DeviceConfig(name="Studio A", model="Quad"),
                    vv.DeviceConfig(name="Edit", model="Mini", has_persistent_id=False)])
    with pytest.raises(LookupError) as raised:
        vidmora.find_device(key)
    text = str(raised.value)
    assert repr(key) in text
    assert "0: 'Studio A' (model 'Quad', persistent ID 0x56430000)" in text
    assert "1: 'Edit' (model 'Mini', persistent ID none)" in text


def test_no_devices(card):
    card.configure([])
    assert vidmora.list_devices() == []
    with pytest.raises(LookupError, match="no devices"):
        vidmora.find_device("anything")


@pytest.mark.parametrize("key", [1.5, None, b"Studio A", True])
def test_keys_of_other_types_are_refused(card, key):
    with pytest.raises(TypeError):
        vidmora.find_device(key)


def test_names_that_cannot_be_had_read_empty(card):
    card.configure([vv.DeviceConfig(name="x", null_names=True), vv.DeviceConfig(name="y", invalid_name=True)])
    assert [(d.name, d.model) for d in vidmora.list_devices()] == [("", ""), ("", "Virtual Card")]
