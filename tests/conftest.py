"""Shared test set-up.

The virtual card's control module is imported first: importing it loads the
card library, and vidmora's loader then finds that library by its soname on
the first device call.
"""

import gc

import pytest

import vidmora_virtual


@pytest.fixture
def card():
    """The virtual card's control module, on its default devices with no
    failures, empty logs and default options; reset again afterwards."""
    vidmora_virtual.reset()
    yield vidmora_virtual
    gc.collect()
    vidmora_virtual.reset()
