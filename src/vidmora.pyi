"""Python bindings for Blackmagic DeckLink video I/O"""

from typing import ClassVar, SupportsInt

import numpy
import numpy.typing

__version__: str


class PixelFormat:
    BGRA: ClassVar[PixelFormat]
    YUV8: ClassVar[PixelFormat]
    YUV10: ClassVar[PixelFormat]
    RGB10: ClassVar[PixelFormat]
    RGB12: ClassVar[PixelFormat]
    __members__: ClassVar[dict[str, PixelFormat]]
    def __init__(self, value: SupportsInt) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __index__(self) -> int: ...
    def __int__(self) -> int: ...
    def __getstate__(self) -> int: ...
    def __setstate__(self, state: SupportsInt) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

class DisplayMode:
    NTSC: ClassVar[DisplayMode]
    NTSC2398: ClassVar[DisplayMode]
    PAL: ClassVar[DisplayMode]
    NTSCp: ClassVar[DisplayMode]
    PALp: ClassVar[DisplayMode]
    HD1080p2398: ClassVar[DisplayMode]
    HD1080p24: ClassVar[DisplayMode]
    HD1080p25: ClassVar[DisplayMode]
    HD1080p2997: ClassVar[DisplayMode]
    HD1080p30: ClassVar[DisplayMode]
    HD1080p4795: ClassVar[DisplayMode]
    HD1080p48: ClassVar[DisplayMode]
    HD1080p50: ClassVar[DisplayMode]
    HD1080p5994: ClassVar[DisplayMode]
    HD1080p60: ClassVar[DisplayMode]
    HD1080p9590: ClassVar[DisplayMode]
    HD1080p96: ClassVar[DisplayMode]
    HD1080p100: ClassVar[DisplayMode]
    HD1080p11988: ClassVar[DisplayMode]
    HD1080p120: ClassVar[DisplayMode]
    HD1080i50: ClassVar[DisplayMode]
    HD1080i5994: ClassVar[DisplayMode]
    HD1080i60: ClassVar[DisplayMode]
    HD720p50: ClassVar[DisplayMode]
    HD720p5994: ClassVar[DisplayMode]
    HD720p60: ClassVar[DisplayMode]
    Mode2k2398: ClassVar[DisplayMode]
    Mode2k24: ClassVar[DisplayMode]
    Mode2k25: ClassVar[DisplayMode]
    Mode2kDCI2398: ClassVar[DisplayMode]
    Mode2kDCI24: ClassVar[DisplayMode]
    Mode2kDCI25: ClassVar[DisplayMode]
    Mode2kDCI2997: ClassVar[DisplayMode]
    Mode2kDCI30: ClassVar[DisplayMode]
    Mode2kDCI4795: ClassVar[DisplayMode]
    Mode2kDCI48: ClassVar[DisplayMode]
    Mode2kDCI50: ClassVar[DisplayMode]
    Mode2kDCI5994: ClassVar[DisplayMode]
    Mode2kDCI60: ClassVar[DisplayMode]
    Mode2kDCI9590: ClassVar[DisplayMode]
    Mode2kDCI96: ClassVar[DisplayMode]
    Mode2kDCI100: ClassVar[DisplayMode]
    Mode2kDCI11988: ClassVar[DisplayMode]
    Mode2kDCI120: ClassVar[DisplayMode]
    Mode4K2160p2398: ClassVar[DisplayMode]
    Mode4K2160p24: ClassVar[DisplayMode]
    Mode4K2160p25: ClassVar[DisplayMode]
    Mode4K2160p2997: ClassVar[DisplayMode]
    Mode4K2160p30: ClassVar[DisplayMode]
    Mode4K2160p4795: ClassVar[DisplayMode]
    Mode4K2160p48: ClassVar[DisplayMode]
    Mode4K2160p50: ClassVar[DisplayMode]
    Mode4K2160p5994: ClassVar[DisplayMode]
    Mode4K2160p60: ClassVar[DisplayMode]
    Mode4K2160p9590: ClassVar[DisplayMode]
    Mode4K2160p96: ClassVar[DisplayMode]
    Mode4K2160p100: ClassVar[DisplayMode]
    Mode4K2160p11988: ClassVar[DisplayMode]
    Mode4K2160p120: ClassVar[DisplayMode]
    Mode4kDCI2398: ClassVar[DisplayMode]
    Mode4kDCI24: ClassVar[DisplayMode]
    Mode4kDCI25: ClassVar[DisplayMode]
    Mode4kDCI2997: ClassVar[DisplayMode]
    Mode4kDCI30: ClassVar[DisplayMode]
    Mode4kDCI4795: ClassVar[DisplayMode]
    Mode4kDCI48: ClassVar[DisplayMode]
    Mode4kDCI50: ClassVar[DisplayMode]
    Mode4kDCI5994: ClassVar[DisplayMode]
    Mode4kDCI60: ClassVar[DisplayMode]
    Mode4kDCI9590: ClassVar[DisplayMode]
    Mode4kDCI96: ClassVar[DisplayMode]
    Mode4kDCI100: ClassVar[DisplayMode]
    Mode4kDCI11988: ClassVar[DisplayMode]
    Mode4kDCI120: ClassVar[DisplayMode]
    Mode8K4320p2398: ClassVar[DisplayMode]
    Mode8K4320p24: ClassVar[DisplayMode]
    Mode8K4320p25: ClassVar[DisplayMode]
    Mode8K4320p2997: ClassVar[DisplayMode]
    Mode8K4320p30: ClassVar[DisplayMode]
    Mode8K4320p4795: ClassVar[DisplayMode]
    Mode8K4320p48: ClassVar[DisplayMode]
    Mode8K4320p50: ClassVar[DisplayMode]
    Mode8K4320p5994: ClassVar[DisplayMode]
    Mode8K4320p60: ClassVar[DisplayMode]
    Mode8kDCI2398: ClassVar[DisplayMode]
    Mode8kDCI24: ClassVar[DisplayMode]
    Mode8kDCI25: ClassVar[DisplayMode]
    Mode8kDCI2997: ClassVar[DisplayMode]
    Mode8kDCI30: ClassVar[DisplayMode]
    Mode8kDCI4795: ClassVar[DisplayMode]
    Mode8kDCI48: ClassVar[DisplayMode]
    Mode8kDCI50: ClassVar[DisplayMode]
    Mode8kDCI5994: ClassVar[DisplayMode]
    Mode8kDCI60: ClassVar[DisplayMode]
    Mode640x480p60: ClassVar[DisplayMode]
    Mode800x600p60: ClassVar[DisplayMode]
    Mode1440x900p50: ClassVar[DisplayMode]
    Mode1440x900p60: ClassVar[DisplayMode]
    Mode1440x1080p50: ClassVar[DisplayMode]
    Mode1440x1080p60: ClassVar[DisplayMode]
    Mode1600x1200p50: ClassVar[DisplayMode]
    Mode1600x1200p60: ClassVar[DisplayMode]
    Mode1920x1200p50: ClassVar[DisplayMode]
    Mode1920x1200p60: ClassVar[DisplayMode]
    Mode1920x1440p50: ClassVar[DisplayMode]
    Mode1920x1440p60: ClassVar[DisplayMode]
    Mode2560x1440p50: ClassVar[DisplayMode]
    Mode2560x1440p60: ClassVar[DisplayMode]
    Mode2560x1600p50: ClassVar[DisplayMode]
    Mode2560x1600p60: ClassVar[DisplayMode]
    __members__: ClassVar[dict[str, DisplayMode]]
    def __init__(self, value: SupportsInt) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __index__(self) -> int: ...
    def __int__(self) -> int: ...
    def __getstate__(self) -> int: ...
    def __setstate__(self, state: SupportsInt) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

class Matrix:
    Rec601: ClassVar[Matrix]
    Rec709: ClassVar[Matrix]
    Rec2020: ClassVar[Matrix]
    __members__: ClassVar[dict[str, Matrix]]
    def __init__(self, value: SupportsInt) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __index__(self) -> int: ...
    def __int__(self) -> int: ...
    def __getstate__(self) -> int: ...
    def __setstate__(self, state: SupportsInt) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

class Gamut:
    Rec601: ClassVar[Gamut]
    Rec709: ClassVar[Gamut]
    Rec2020: ClassVar[Gamut]
    __members__: ClassVar[dict[str, Gamut]]
    def __init__(self, value: SupportsInt) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __index__(self) -> int: ...
    def __int__(self) -> int: ...
    def __getstate__(self) -> int: ...
    def __setstate__(self, state: SupportsInt) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

class Eotf:
    SDR: ClassVar[Eotf]
    HDR_Traditional: ClassVar[Eotf]
    PQ: ClassVar[Eotf]
    HLG: ClassVar[Eotf]
    __members__: ClassVar[dict[str, Eotf]]
    def __init__(self, value: SupportsInt) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __index__(self) -> int: ...
    def __int__(self) -> int: ...
    def __getstate__(self) -> int: ...
    def __setstate__(self, state: SupportsInt) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

class InputConnection:
    SDI: ClassVar[InputConnection]
    HDMI: ClassVar[InputConnection]
    OpticalSDI: ClassVar[InputConnection]
    Component: ClassVar[InputConnection]
    Composite: ClassVar[InputConnection]
    SVideo: ClassVar[InputConnection]
    __members__: ClassVar[dict[str, InputConnection]]
    def __init__(self, value: SupportsInt) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __index__(self) -> int: ...
    def __int__(self) -> int: ...
    def __getstate__(self) -> int: ...
    def __setstate__(self, state: SupportsInt) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

class HdrStaticMetadata:
    def __init__(self) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __copy__(self) -> HdrStaticMetadata: ...
    def __deepcopy__(self, memo: dict[int, object]) -> HdrStaticMetadata: ...
    def __getstate__(self) -> tuple[object, ...]: ...
    def __setstate__(self, state: tuple[object, ...]) -> None: ...
    display_primaries_red_x: float
    display_primaries_red_y: float
    display_primaries_green_x: float
    display_primaries_green_y: float
    display_primaries_blue_x: float
    display_primaries_blue_y: float
    white_point_x: float
    white_point_y: float
    max_display_mastering_luminance: float
    min_display_mastering_luminance: float
    max_content_light_level: float
    max_frame_average_light_level: float

class VideoSettings:
    def __init__(self) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __copy__(self) -> VideoSettings: ...
    def __deepcopy__(self, memo: dict[int, object]) -> VideoSettings: ...
    def __getstate__(self) -> tuple[object, ...]: ...
    def __setstate__(self, state: tuple[object, ...]) -> None: ...
    mode: DisplayMode
    format: PixelFormat
    width: int
    height: int
    framerate: float
    matrix: Matrix
    eotf: Eotf

class OutputInfo:
    def __init__(self) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __copy__(self) -> OutputInfo: ...
    def __deepcopy__(self, memo: dict[int, object]) -> OutputInfo: ...
    def __getstate__(self) -> tuple[object, ...]: ...
    def __setstate__(self, state: tuple[object, ...]) -> None: ...
    display_mode: DisplayMode
    pixel_format: PixelFormat
    width: int
    height: int
    framerate: float
    rgb444_mode_enabled: bool
    display_mode_name: str
    pixel_format_name: str

class DisplayModeInfo:
    def __init__(self) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __copy__(self) -> DisplayModeInfo: ...
    def __deepcopy__(self, memo: dict[int, object]) -> DisplayModeInfo: ...
    def __getstate__(self) -> tuple[object, ...]: ...
    def __setstate__(self, state: tuple[object, ...]) -> None: ...
    display_mode: DisplayMode
    name: str
    width: int
    height: int
    framerate: float

class DeviceCapabilities:
    def __init__(self) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __copy__(self) -> DeviceCapabilities: ...
    def __deepcopy__(self, memo: dict[int, object]) -> DeviceCapabilities: ...
    def __getstate__(self) -> tuple[object, ...]: ...
    def __setstate__(self, state: tuple[object, ...]) -> None: ...
    name: str
    supports_input: bool
    supports_output: bool

class PlaybackStats:
    def __init__(self) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __copy__(self) -> PlaybackStats: ...
    def __deepcopy__(self, memo: dict[int, object]) -> PlaybackStats: ...
    def __getstate__(self) -> tuple[object, ...]: ...
    def __setstate__(self, state: tuple[object, ...]) -> None: ...
    running: bool
    scheduled: int
    completed: int
    displayed_late: int
    dropped: int
    flushed: int
    queued: int
    buffered: int
    stream_time: int
    frame_duration: int
    time_scale: int

class DeckLinkOutput:
    def __init__(self) -> None: ...
    def initialize(self, device_index: SupportsInt = 0) -> bool: ...
    def setup_output(self, arg0: VideoSettings, /) -> bool: ...
    def set_frame_data(self, arg0: numpy.typing.ArrayLike, /) -> bool: ...
    def display_frame(self) -> bool: ...
    def start_scheduled_playback(self, preroll: SupportsInt = 3, queue_frames: SupportsInt = 8) -> bool: ...
    def schedule_frame(self, frame_data: numpy.typing.ArrayLike, timeout_ms: SupportsInt = 0) -> bool: ...
    def stop_scheduled_playback(self) -> bool: ...
    def get_playback_stats(self) -> PlaybackStats: ...
    def stop_output(self) -> bool: ...
    def cleanup(self) -> None: ...
    def get_device_list(self) -> list[str]: ...
    def get_video_settings(self, arg0: DisplayMode, /) -> VideoSettings: ...
    def is_pixel_format_supported(self, mode: DisplayMode, format: PixelFormat) -> bool: ...
    def set_matrix(self, matrix: Matrix) -> None: ...
    def set_eotf(self, eotf: Eotf) -> None: ...
    def set_static_metadata(self, static_metadata: HdrStaticMetadata) -> None: ...
    def set_output_timecode(self, timecode: str | None) -> bool: ...
    def get_current_output_info(self) -> OutputInfo: ...
    def get_supported_display_modes(self) -> list[DisplayModeInfo]: ...

def get_device_capabilities(device_index: SupportsInt = 0) -> DeviceCapabilities: ...

def rgb_to_bgra(
    rgb_array: numpy.typing.ArrayLike,
    width: SupportsInt,
    height: SupportsInt,
) -> numpy.typing.NDArray[numpy.uint8]: ...

def rgb_uint16_to_yuv10(
    rgb_array: numpy.typing.ArrayLike,
    width: SupportsInt,
    height: SupportsInt,
    matrix: Matrix = ...,
    input_narrow_range: bool = False,
    output_narrow_range: bool = True,
) -> numpy.typing.NDArray[numpy.uint8]: ...

def rgb_float_to_yuv10(
    rgb_array: numpy.typing.ArrayLike,
    width: SupportsInt,
    height: SupportsInt,
    matrix: Matrix = ...,
    output_narrow_range: bool = True,
) -> numpy.typing.NDArray[numpy.uint8]: ...

def rgb_uint16_to_rgb10(
    rgb_array: numpy.typing.ArrayLike,
    width: SupportsInt,
    height: SupportsInt,
    input_narrow_range: bool = True,
    output_narrow_range: bool = True,
) -> numpy.typing.NDArray[numpy.uint8]: ...

def rgb_float_to_rgb10(
    rgb_array: numpy.typing.ArrayLike,
    width: SupportsInt,
    height: SupportsInt,
    output_narrow_range: bool = True,
) -> numpy.typing.NDArray[numpy.uint8]: ...

def rgb_uint16_to_rgb12(
    rgb_array: numpy.typing.ArrayLike,
    width: SupportsInt,
    height: SupportsInt,
    input_narrow_range: bool = False,
    output_narrow_range: bool = False,
) -> numpy.typing.NDArray[numpy.uint8]: ...

def rgb_float_to_rgb12(
    rgb_array: numpy.typing.ArrayLike,
    width: SupportsInt,
    height: SupportsInt,
    output_narrow_range: bool = False,
) -> numpy.typing.NDArray[numpy.uint8]: ...

def yuv10_to_rgb_uint16(
    yuv_array: numpy.typing.ArrayLike,
    width: SupportsInt,
    height: SupportsInt,
    matrix: Matrix = ...,
    input_narrow_range: bool = True,
    output_narrow_range: bool = False,
    row_bytes: SupportsInt = -1,
) -> numpy.typing.NDArray[numpy.uint16]: ...

def yuv10_to_rgb_float(
    yuv_array: numpy.typing.ArrayLike,
    width: SupportsInt,
    height: SupportsInt,
    matrix: Matrix = ...,
    input_narrow_range: bool = True,
    row_bytes: SupportsInt = -1,
) -> numpy.typing.NDArray[numpy.float32]: ...

def unpack_v210(
    yuv_array: numpy.typing.ArrayLike,
    width: SupportsInt,
    height: SupportsInt,
    row_bytes: SupportsInt = -1,
) -> dict[str, numpy.typing.NDArray[numpy.uint16]]: ...

def yuv8_to_rgb_uint16(
    yuv_array: numpy.typing.ArrayLike,
    width: SupportsInt,
    height: SupportsInt,
    matrix: Matrix = ...,
    input_narrow_range: bool = True,
    output_narrow_range: bool = False,
    row_bytes: SupportsInt = -1,
) -> numpy.typing.NDArray[numpy.uint16]: ...

def yuv8_to_rgb_float(
    yuv_array: numpy.typing.ArrayLike,
    width: SupportsInt,
    height: SupportsInt,
    matrix: Matrix = ...,
    input_narrow_range: bool = True,
    row_bytes: SupportsInt = -1,
) -> numpy.typing.NDArray[numpy.float32]: ...

def rgb_uint8_to_yuv8(
    rgb_array: numpy.typing.ArrayLike,
    width: SupportsInt,
    height: SupportsInt,
    matrix: Matrix = ...,
    input_narrow_range: bool = False,
    output_narrow_range: bool = True,
) -> numpy.typing.NDArray[numpy.uint8]: ...

def rgb_uint16_to_yuv8(
    rgb_array: numpy.typing.ArrayLike,
    width: SupportsInt,
    height: SupportsInt,
    matrix: Matrix = ...,
    input_narrow_range: bool = False,
    output_narrow_range: bool = True,
) -> numpy.typing.NDArray[numpy.uint8]: ...

def rgb_float_to_yuv8(
    rgb_array: numpy.typing.ArrayLike,
    width: SupportsInt,
    height: SupportsInt,
    matrix: Matrix = ...,
    output_narrow_range: bool = True,
) -> numpy.typing.NDArray[numpy.uint8]: ...

def unpack_2vuy(
    yuv_array: numpy.typing.ArrayLike,
    width: SupportsInt,
    height: SupportsInt,
    row_bytes: SupportsInt = -1,
) -> dict[str, numpy.typing.NDArray[numpy.uint8]]: ...

def rgb10_to_uint16(
    rgb_array: numpy.typing.ArrayLike,
    width: SupportsInt,
    height: SupportsInt,
    input_narrow_range: bool = True,
    output_narrow_range: bool = False,
    row_bytes: SupportsInt = -1,
) -> numpy.typing.NDArray[numpy.uint16]: ...

def rgb10_to_float(
    rgb_array: numpy.typing.ArrayLike,
    width: SupportsInt,
    height: SupportsInt,
    input_narrow_range: bool = True,
    row_bytes: SupportsInt = -1,
) -> numpy.typing.NDArray[numpy.float32]: ...

def unpack_rgb10(
    rgb_array: numpy.typing.ArrayLike,
    width: SupportsInt,
    height: SupportsInt,
    row_bytes: SupportsInt = -1,
) -> dict[str, numpy.typing.NDArray[numpy.uint16]]: ...

def rgb12_to_uint16(
    rgb_array: numpy.typing.ArrayLike,
    width: SupportsInt,
    height: SupportsInt,
    input_narrow_range: bool = False,
    output_narrow_range: bool = False,
    row_bytes: SupportsInt = -1,
) -> numpy.typing.NDArray[numpy.uint16]: ...

def rgb12_to_float(
    rgb_array: numpy.typing.ArrayLike,
    width: SupportsInt,
    height: SupportsInt,
    input_narrow_range: bool = False,
    row_bytes: SupportsInt = -1,
) -> numpy.typing.NDArray[numpy.float32]: ...

def unpack_rgb12(
    rgb_array: numpy.typing.ArrayLike,
    width: SupportsInt,
    height: SupportsInt,
    row_bytes: SupportsInt = -1,
) -> dict[str, numpy.typing.NDArray[numpy.uint16]]: ...

class CapturedFrame:
    def __init__(self) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __copy__(self) -> CapturedFrame: ...
    def __deepcopy__(self, memo: dict[int, object]) -> CapturedFrame: ...
    def __getstate__(self) -> tuple[object, ...]: ...
    def __setstate__(self, state: tuple[object, ...]) -> None: ...
    @property
    def data(self) -> memoryview: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def row_bytes(self) -> int: ...
    @property
    def format(self) -> PixelFormat: ...
    @property
    def mode(self) -> DisplayMode: ...
    @property
    def matrix(self) -> Matrix: ...
    @property
    def eotf(self) -> Eotf: ...
    @property
    def has_metadata(self) -> bool: ...
    @property
    def valid(self) -> bool: ...
    @property
    def display_primaries_red_x(self) -> float: ...
    @property
    def display_primaries_red_y(self) -> float: ...
    @property
    def display_primaries_green_x(self) -> float: ...
    @property
    def display_primaries_green_y(self) -> float: ...
    @property
    def display_primaries_blue_x(self) -> float: ...
    @property
    def display_primaries_blue_y(self) -> float: ...
    @property
    def has_display_primaries(self) -> bool: ...
    @property
    def white_point_x(self) -> float: ...
    @property
    def white_point_y(self) -> float: ...
    @property
    def has_white_point(self) -> bool: ...
    @property
    def max_display_mastering_luminance(self) -> float: ...
    @property
    def min_display_mastering_luminance(self) -> float: ...
    @property
    def has_mastering_luminance(self) -> bool: ...
    @property
    def max_content_light_level(self) -> float: ...
    @property
    def has_max_cll(self) -> bool: ...
    @property
    def max_frame_average_light_level(self) -> float: ...
    @property
    def has_max_fall(self) -> bool: ...
    @property
    def has_timecode(self) -> bool: ...
    @property
    def timecode_hours(self) -> int: ...
    @property
    def timecode_minutes(self) -> int: ...
    @property
    def timecode_seconds(self) -> int: ...
    @property
    def timecode_frames(self) -> int: ...
    @property
    def timecode_is_drop_frame(self) -> bool: ...

class DeckLinkInput:
    def __init__(self) -> None: ...
    def initialize(self, device_index: SupportsInt = 0, input_connection: InputConnection | None = None) -> bool: ...
    def start_capture(self, format: PixelFormat = ...) -> bool: ...
    def capture_frame(self, frame: CapturedFrame, timeout_ms: SupportsInt = 5000) -> bool: ...
    def stop_capture(self) -> bool: ...
    def cleanup(self) -> None: ...
    def get_detected_format(self) -> VideoSettings: ...
    def get_detected_pixel_format(self) -> PixelFormat: ...
    def get_device_list(self) -> list[str]: ...
    def get_available_input_connections(self, device_index: SupportsInt = 0) -> list[InputConnection]: ...
    def get_video_settings(self, arg0: DisplayMode, /) -> VideoSettings: ...
    def get_supported_display_modes(self) -> list[DisplayModeInfo]: ...
    def set_hdmi_input_dynamic_ranges(self, dynamic_range_mask: SupportsInt) -> bool: ...

def set_conversion_threads(threads: SupportsInt) -> None:
    """Threads a conversion function may use, the calling thread included: 1
    converts on the calling thread alone, 0 restores the default
    (VIDMORA_CONVERSION_THREADS, else the processors available to the
    process). Frames below about 256 K pixels always use one thread."""

def get_conversion_threads() -> int: ...
def get_cpu_tier() -> str:
    """'portable', 'avx2' or 'avx512': the conversion kernels' instruction
    set, the processor's best unless VIDMORA_CPU_TIER names a lower one."""

def set_allow_threads(allow: bool) -> None:
    """True: capture_frame's and display_frame's waits, the scheduled
    playback calls and the conversion functions' pixel loops let other
    Python threads run. False (the
    default): every call holds the interpreter lock from start to end. Calls
    on one device object take turns either way, except that other threads'
    calls on an input run while its capture_frame waits (a stop ends that
    wait)."""

def get_allow_threads() -> bool: ...
