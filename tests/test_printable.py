"""Every record and enumeration of the module prints: repr, pprint and
pytest's assertion output, besides copy, pickle and == (test_records.py,
test_enums.py hold those to their values)."""

import copy
import pickle
import pprint
import textwrap

import pytest

import vidmora

pytest_plugins = ["pytester"]


def is_value_class(cls):
    return isinstance(cls, type) and ("__members__" in vars(cls) or "__getstate__" in vars(cls))


# Generated from the module's classes: an instance of each, with the default
# fields for a record and the first member for an enumeration.
VALUE_CLASSES = sorted(name for name, value in vars(vidmora).items() if is_value_class(value))


def instance(name):
    cls = getattr(vidmora, name)
    if "__members__" in vars(cls):
        return next(iter(cls.__members__.values()))
    return cls()


def test_the_table_holds_every_record_and_enumeration():
    assert {"VideoSettings", "CapturedFrame", "DeviceInfo", "PlaybackStats", "PixelFormat", "InputConnection"} <= set(
        VALUE_CLASSES)


@pytest.mark.parametrize("name", VALUE_CLASSES)
def test_pprint_shows_what_repr_shows(name):
    value = instance(name)
    # pprint keys its dispatch on type(value).__repr__: it must be hashable.
    hash(type(value).__repr__)
    assert pprint.pformat(value) == repr(value)
    assert pprint.pformat([value, {"k": value}]) == repr([value, {"k": value}]) or "\n" in pprint.pformat(
        [value, {"k": value}])
    assert pprint.saferepr(value) == repr(value)
    assert repr(value).startswith(name) or repr(value).startswith("<" + name)
    for duplicate in (copy.copy(value), copy.deepcopy(value), pickle.loads(pickle.dumps(value))):
        assert duplicate == value and repr(duplicate) == repr(value)


@pytest.mark.parametrize("name", VALUE_CLASSES)
def test_repr_is_still_the_class_own(name):
    cls = getattr(vidmora, name)
    assert cls.__repr__.__qualname__ == f"{name}.__repr__"
    assert cls.__repr__(instance(name)) == repr(instance(name))


def test_pytest_shows_records_in_a_failed_assertion(pytester):
    pytester.makepyfile(textwrap.dedent("""
        import vidmora

        def test_settings():
            a, b = vidmora.VideoSettings(), vidmora.VideoSettings()
            b.width = 1280
            assert a == b

        def test_members():
            assert [vidmora.PixelFormat.BGRA] == [vidmora.PixelFormat.YUV10]
    """))
    result = pytester.runpytest_inprocess("-vv", "-p", "no:cacheprovider")
    result.assert_outcomes(failed=2)
    out = result.stdout.str()
    assert "representation of details failed" not in out and "instancemethod" not in out
    assert "width=1920" in out and "width=1280" in out
    assert "<PixelFormat.BGRA: 1111970369>" in out and "<PixelFormat.YUV10: 1983000880>" in out
