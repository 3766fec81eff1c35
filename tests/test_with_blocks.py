"""`with` on the device classes: the block gives the object, leaving it
(also by an exception) cleans the object up, and an object is entered
once."""

import pytest

import vidmora


@pytest.fixture(params=["DeckLinkOutput", "DeckLinkInput"])
def device_class(request):
    return getattr(vidmora, request.param)


def opened_side(card, cls):
    """Whether the card sees device 0's output enabled or input callback set."""
    if cls is vidmora.DeckLinkOutput:
        return card.output_state(0)["enabled"]
    return card.input_state(0)["has_callback"]


def open_it(obj):
    assert obj.initialize(0)
    if isinstance(obj, vidmora.DeckLinkOutput):
        assert obj.setup_output(vidmora.VideoSettings())


@pytest.mark.parametrize("leave", ["normally", "by an exception"])
def test_leaving_the_block_cleans_up(card, device_class, leave):
    with pytest.raises(ValueError) if leave == "by an exception" else _nothing():
        with device_class() as obj:
            assert type(obj) is device_class
            open_it(obj)
            assert opened_side(card, device_class)
            if leave == "by an exception":
                raise ValueError("the program's own error goes on")
    assert not opened_side(card, device_class)
    del obj
    card.settle()
    assert card.live_total() == 0


class _nothing:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


@pytest.mark.parametrize("second", ["nested", "after"])
def test_an_object_is_entered_once(card, device_class, second):
    obj = device_class()
    with obj:
        if second == "nested":
            with pytest.raises(RuntimeError, match="entered by a with block before"):
                with obj:
                    pass
    if second == "after":
        with pytest.raises(RuntimeError, match=f"{device_class.__name__} object was entered"):
            obj.__enter__()
    # The object itself still works after the refusal.
    open_it(obj)
    obj.cleanup()


def test_exit_says_the_exception_goes_on(card, device_class):
    obj = device_class()
    assert obj.__enter__() is obj
    assert obj.__exit__(ValueError, ValueError("x"), None) is False
