"""The enumerations: values, order, and how they behave in Python."""

import copy
import operator
import pickle

import pytest

import vidmora

# Every display mode with its code, in order.
DISPLAY_MODES = [
    ("NTSC", 1853125475),
    ("NTSC2398", 1853108787),
    ("PAL", 1885432864),
    ("NTSCp", 1853125488),
    ("PALp", 1885432944),
    ("HD1080p2398", 842231923),
    ("HD1080p24", 842297459),
    ("HD1080p25", 1215312437),
    ("HD1080p2997", 1215312441),
    ("HD1080p30", 1215312688),
    ("HD1080p4795", 1215312951),
    ("HD1080p48", 1215312952),
    ("HD1080p50", 1215313200),
    ("HD1080p5994", 1215313209),
    ("HD1080p60", 1215313456),
    ("HD1080p9590", 1215314229),
    ("HD1080p96", 1215314230),
    ("HD1080p100", 1215312176),
    ("HD1080p11988", 1215312177),
    ("HD1080p120", 1215312178),
    ("HD1080i50", 1214854448),
    ("HD1080i5994", 1214854457),
    ("HD1080i60", 1214854704),
    ("HD720p50", 1752184112),
    ("HD720p5994", 1752184121),
    ("HD720p60", 1752184368),
    ("Mode2k2398", 845886003),
    ("Mode2k24", 845886004),
    ("Mode2k25", 845886005),
    ("Mode2kDCI2398", 845427251),
    ("Mode2kDCI24", 845427252),
    ("Mode2kDCI25", 845427253),
    ("Mode2kDCI2997", 845427257),
    ("Mode2kDCI30", 845427504),
    ("Mode2kDCI4795", 845427767),
    ("Mode2kDCI48", 845427768),
    ("Mode2kDCI50", 845428016),
    ("Mode2kDCI5994", 845428025),
    ("Mode2kDCI60", 845428272),
    ("Mode2kDCI9590", 845429045),
    ("Mode2kDCI96", 845429046),
    ("Mode2kDCI100", 845426992),
    ("Mode2kDCI11988", 845426993),
    ("Mode2kDCI120", 845426994),
    ("Mode4K2160p2398", 879440435),
    ("Mode4K2160p24", 879440436),
    ("Mode4K2160p25", 879440437),
    ("Mode4K2160p2997", 879440441),
    ("Mode4K2160p30", 879440688),
    ("Mode4K2160p4795", 879440951),
    ("Mode4K2160p48", 879440952),
    ("Mode4K2160p50", 879441200),
    ("Mode4K2160p5994", 879441209),
    ("Mode4K2160p60", 879441456),
    ("Mode4K2160p9590", 879442229),
    ("Mode4K2160p96", 879442230),
    ("Mode4K2160p100", 879440176),
    ("Mode4K2160p11988", 879440177),
    ("Mode4K2160p120", 879440178),
    ("Mode4kDCI2398", 878981683),
    ("Mode4kDCI24", 878981684),
    ("Mode4kDCI25", 878981685),
    ("Mode4kDCI2997", 878981689),
    ("Mode4kDCI30", 878981936),
    ("Mode4kDCI4795", 878982199),
    ("Mode4kDCI48", 878982200),
    ("Mode4kDCI50", 878982448),
    ("Mode4kDCI5994", 878982457),
    ("Mode4kDCI60", 878982704),
    ("Mode4kDCI9590", 878983477),
    ("Mode4kDCI96", 878983478),
    ("Mode4kDCI100", 878981424),
    ("Mode4kDCI11988", 878981425),
    ("Mode4kDCI120", 878981426),
    ("Mode8K4320p2398", 946549299),
    ("Mode8K4320p24", 946549300),
    ("Mode8K4320p25", 946549301),
    ("Mode8K4320p2997", 946549305),
    ("Mode8K4320p30", 946549552),
    ("Mode8K4320p4795", 946549815),
    ("Mode8K4320p48", 946549816),
    ("Mode8K4320p50", 946550064),
    ("Mode8K4320p5994", 946550073),
    ("Mode8K4320p60", 946550320),
    ("Mode8kDCI2398", 946090547),
    ("Mode8kDCI24", 946090548),
    ("Mode8kDCI25", 946090549),
    ("Mode8kDCI2997", 946090553),
    ("Mode8kDCI30", 946090800),
    ("Mode8kDCI4795", 946091063),
    ("Mode8kDCI48", 946091064),
    ("Mode8kDCI50", 946091312),
    ("Mode8kDCI5994", 946091321),
    ("Mode8kDCI60", 946091568),
    ("Mode640x480p60", 1986486582),
    ("Mode800x600p60", 1937139510),
    ("Mode1440x900p50", 2004379445),
    ("Mode1440x900p60", 2004379446),
    ("Mode1440x1080p50", 1937270581),
    ("Mode1440x1080p60", 1937270582),
    ("Mode1600x1200p50", 1970825013),
    ("Mode1600x1200p60", 1970825014),
    ("Mode1920x1200p50", 2004187189),
    ("Mode1920x1200p60", 2004187190),
    ("Mode1920x1440p50", 825832501),
    ("Mode1920x1440p60", 825832502),
    ("Mode2560x1440p50", 2003920949),
    ("Mode2560x1440p60", 2003920950),
    ("Mode2560x1600p50", 2003925045),
    ("Mode2560x1600p60", 2003925046),
]

PIXEL_FORMATS = [
    ("BGRA", 1111970369),
    ("YUV8", 846624121),
    ("YUV10", 1983000880),
    ("RGB10", 1378955372),
    ("RGB12", 1378955852),
]

SMALL_ENUMS = {
    "Matrix": [("Rec601", 0), ("Rec709", 1), ("Rec2020", 2)],
    "Gamut": [("Rec601", 0), ("Rec709", 1), ("Rec2020", 2)],
    "Eotf": [("SDR", 0), ("HDR_Traditional", 1), ("PQ", 2), ("HLG", 3)],
    "InputConnection": [
        ("SDI", 1),
        ("HDMI", 2),
        ("OpticalSDI", 4),
        ("Component", 8),
        ("Composite", 16),
        ("SVideo", 32),
    ],
}

ALL_ENUMS = {"PixelFormat": PIXEL_FORMATS, "DisplayMode": DISPLAY_MODES, **SMALL_ENUMS}


def fourcc(code: str) -> int:
    value = int.from_bytes(code.encode("ascii"), "big")
    return value - (1 << 32) if value >= 1 << 31 else value


@pytest.mark.parametrize("enum_name", sorted(ALL_ENUMS))
def test_members_values_and_order(enum_name):
    enum = getattr(vidmora, enum_name)
    expected = ALL_ENUMS[enum_name]
    assert [(name, int(member)) for name, member in enum.__members__.items()] == expected
    for name, value in expected:
        member = getattr(enum, name)
        assert member.value == value == operator.index(member)
        assert member.name == name
        assert enum(value) == member


def test_codes_are_their_four_characters():
    assert len(DISPLAY_MODES) == len(set(v for _, v in DISPLAY_MODES)) == 110
    # A few that break the pattern of their neighbours.
    assert dict(DISPLAY_MODES)["PAL"] == fourcc("pal ")
    assert dict(DISPLAY_MODES)["HD1080p2398"] == fourcc("23ps")
    assert dict(DISPLAY_MODES)["Mode1920x1440p60"] == fourcc("1946")
    assert [v for _, v in PIXEL_FORMATS] == [fourcc(c) for c in ("BGRA", "2vuy", "v210", "R10l", "R12L")]


def test_members_are_not_exported_to_the_module():
    assert not hasattr(vidmora, "BGRA")
    assert not hasattr(vidmora, "HD1080p25")
    assert not hasattr(vidmora, "Rec709")


@pytest.mark.parametrize(
    "member, text, representation",
    [
        (vidmora.PixelFormat.YUV10, "PixelFormat.YUV10", "<PixelFormat.YUV10: 1983000880>"),
        (vidmora.Eotf.HLG, "Eotf.HLG", "<Eotf.HLG: 3>"),
        (vidmora.DisplayMode(0), "DisplayMode.???", "<DisplayMode.???: 0>"),
        (vidmora.Matrix(7), "Matrix.???", "<Matrix.???: 7>"),
    ],
)
def test_str_and_repr(member, text, representation):
    assert str(member) == text
    assert repr(member) == representation


def test_unknown_values_are_kept():
    mode = vidmora.DisplayMode(0)
    assert mode.name == "???"
    assert mode.value == 0
    assert vidmora.PixelFormat(-(2**31)).value == -(2**31)
    assert vidmora.DisplayMode(1215312437) == vidmora.DisplayMode.HD1080p25


@pytest.mark.parametrize("bad", [2**31, -(2**31) - 1, 1.0, "1", None])
def test_constructor_refuses_non_int32(bad):
    with pytest.raises(TypeError):
        vidmora.PixelFormat(bad)


def test_equality_is_strict():
    assert vidmora.PixelFormat.BGRA == vidmora.PixelFormat.BGRA
    assert not (vidmora.PixelFormat.BGRA == 1111970369)
    assert vidmora.PixelFormat.BGRA != 1111970369
    assert vidmora.Matrix.Rec601 != vidmora.Gamut.Rec601
    assert not (vidmora.Matrix.Rec709 == vidmora.Gamut.Rec709)
    assert vidmora.Matrix.Rec709 != vidmora.Matrix.Rec2020


@pytest.mark.parametrize(
    "operation",
    [
        lambda a, b: a | b,
        lambda a, b: a & b,
        lambda a, b: a ^ b,
        lambda a, b: ~a,
        lambda a, b: a < b,
        lambda a, b: a >= b,
        lambda a, b: a + b,
    ],
    ids=["or", "and", "xor", "invert", "lt", "ge", "add"],
)
def test_no_bitwise_ordering_or_arithmetic(operation):
    with pytest.raises(TypeError):
        operation(vidmora.InputConnection.SDI, vidmora.InputConnection.HDMI)


def test_hashing():
    assert hash(vidmora.Eotf.PQ) == hash(2)
    table = {vidmora.PixelFormat.YUV8: "2vuy", vidmora.PixelFormat.YUV10: "v210"}
    assert table[vidmora.PixelFormat(1983000880)] == "v210"
    assert len({vidmora.Matrix.Rec709, vidmora.Matrix(1), vidmora.Matrix.Rec601}) == 2


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
@pytest.mark.parametrize(
    "member",
    [vidmora.PixelFormat.BGRA, vidmora.DisplayMode.Mode8kDCI60, vidmora.InputConnection.SVideo, vidmora.Matrix(9)],
    ids=str,
)
def test_pickle_every_protocol(member, protocol):
    restored = pickle.loads(pickle.dumps(member, protocol))
    assert type(restored) is type(member)
    assert restored == member and restored.value == member.value


def test_state_is_the_integer():
    assert vidmora.PixelFormat.YUV10.__getstate__() == 1983000880
    assert copy.deepcopy(vidmora.Eotf.PQ) == vidmora.Eotf.PQ


def test_read_only_attributes():
    with pytest.raises(AttributeError):
        vidmora.Eotf.PQ.value = 3
    with pytest.raises(AttributeError):
        vidmora.Eotf.PQ.name = "HLG"


def test_class_doc_lists_members():
    assert vidmora.Eotf.__doc__ == "Members:\n\n  SDR\n\n  HDR_Traditional\n\n  PQ\n\n  HLG"
