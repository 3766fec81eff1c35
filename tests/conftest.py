"""Shared test set-up.

The virtual card's control module is imported first: importing it loads the
card library, and vidmora's loader then finds that library by its soname on
the first device call.
"""

import gc
import os

import pytest
from hypothesis import HealthCheck, settings
from input_support import open_input, small_devices

import vidmora_virtual

import vidmora


@pytest.fixture
def card():
    """The virtual card's control module, on its default devices with no
    failures, empty logs and default options; reset again afterwards."""
    vidmora_virtual.reset()
    yield vidmora_virtual
    gc.collect()
    vidmora_virtual.reset()


@pytest.fixture
def manual(card):
    """The small devices; device 0's input delivers a frame only when the
    test steps the card."""
    small_devices(card)
    card.set_delivery(0, manual=True)
    return card


@pytest.fixture
def inp(manual, capfd):
    """An input on device 0 of `manual`, capturing; cleaned up afterwards.
    Modules that need their input set up otherwise define their own."""
    obj = open_input(capfd)
    assert obj.start_capture()
    yield obj
    obj.cleanup()


@pytest.fixture(params=[False, True], ids=["lock-held", "threads-allowed"])
def allowed(request):
    """Each test twice: with the module's default (every call holds the
    interpreter lock) and with set_allow_threads(True)."""
    vidmora.set_allow_threads(request.param)
    yield request.param
    vidmora.set_allow_threads(False)


# Property tests (hypothesis): derandomised, so that CI runs the same examples
# every time, with a budget that keeps the fuzz tests short under the
# sanitizers. VIDMORA_FUZZ_EXAMPLES=N runs N examples per test, freshly drawn.
_fuzz_examples = os.environ.get("VIDMORA_FUZZ_EXAMPLES")
settings.register_profile(
    "vidmora",
    derandomize=_fuzz_examples is None,
    max_examples=int(_fuzz_examples or 25),
    deadline=None,
    database=None,
    print_blob=True,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)
settings.load_profile("vidmora")
