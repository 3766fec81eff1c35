"""A program of its own that drives the loaded card driver through its raw
binary interface with ctypes: the factory by name, interfaces by their
identifiers, methods by vtable slot. It knows nothing of the module's
declarations, so what it sees of the virtual card is what any program built
against the driver's interface would see."""

import ctypes
import os

HRESULT = ctypes.c_int32
TIME = ctypes.c_int64


class IID(ctypes.Structure):
    """16 bytes in the GUID's text order, passed by value."""
    _fields_ = [(f"b{i}", ctypes.c_uint8) for i in range(16)]

    @classmethod
    def parse(cls, text):
        raw = bytes.fromhex(text.replace("-", ""))
        return cls(*raw)


IIDS = {
    "IUnknown": "00000000-0000-0000-C000-000000000046",
    "IDeckLink": "C418FBDD-0587-48ED-8FE5-640F0A14AF91",
    "IDeckLinkOutput": "BE2D9020-461E-442F-84B7-E949CB953B9D",
    "IDeckLinkInput": "C21CDB6E-F414-46E4-A636-80A566E0ED37",
    "IDeckLinkKeyer": "89AFCAF5-65F8-421E-98F7-96FE5F5BFBA3",
    "IDeckLinkVideoFrame": "3F716FE0-F023-4111-BE5D-EF4414C05B17",
    "IDeckLinkConfiguration": "912F634B-2D4E-40A4-8AAB-8D80B73F1289",
    "IDeckLinkProfileAttributes": "17D4BF8E-4911-473A-80A0-731CF6FF345B",
    "IDeckLinkAPIInformation": "7BEA3C68-730D-4322-AF34-8A7152B532A4",
}


def _u32(value):
    return value & 0xFFFFFFFF


class Com:
    """One reference to an interface of the card."""

    def __init__(self, pointer):
        assert pointer
        self.ptr = pointer

    def call(self, slot, restype, *args):
        """Calls the method in `slot` with (ctype, value) arguments."""
        vtable = ctypes.c_void_p.from_address(self.ptr).value
        function = ctypes.c_void_p.from_address(vtable + slot * ctypes.sizeof(ctypes.c_void_p)).value
        prototype = ctypes.CFUNCTYPE(restype, ctypes.c_void_p, *(t for t, _ in args))
        return prototype(function)(self.ptr, *(v for _, v in args))

    def hr(self, slot, *args):
        return _u32(self.call(slot, HRESULT, *args))

    def query(self, name):
        """(result, Com or None) of QueryInterface; the out pointer is set to
        a marker first, to see that a refusal nulls it."""
        out = ctypes.c_void_p(1)
        result = self.hr(0, (IID, IID.parse(IIDS[name])), (ctypes.POINTER(ctypes.c_void_p), ctypes.byref(out)))
        return result, (Com(out.value) if result == 0 else out.value)

    def out_pointer(self, slot, *args):
        out = ctypes.c_void_p()
        result = self.hr(slot, *args, (ctypes.POINTER(ctypes.c_void_p), ctypes.byref(out)))
        return result, (Com(out.value) if result == 0 and out.value else None)

    def release(self):
        return self.call(2, ctypes.c_ulong)


def library():
    """The loaded card driver."""
    return ctypes.CDLL("libDeckLinkAPI.so", mode=os.RTLD_NOLOAD | os.RTLD_NOW)


def iterator():
    """A new device iterator."""
    card = library()
    card.CreateDeckLinkIteratorInstance_0004.restype = ctypes.c_void_p
    return Com(card.CreateDeckLinkIteratorInstance_0004())


def device(index):
    """The card's device `index` (a new reference), through the iterator."""
    iterator_ = iterator()
    found = None
    for _ in range(index + 1):
        if found:
            found.release()
        result, found = iterator_.out_pointer(3)
        assert result == 0
    iterator_.release()
    return found


# Slots of IDeckLinkOutput used by the tests.
class Output:
    ENABLE, DISABLE, CREATE_FRAME, DISPLAY_SYNC = 7, 8, 10, 12
    SCHEDULE, SET_COMPLETION, BUFFERED = 13, 14, 15
    ENABLE_AUDIO, DISABLE_AUDIO, WRITE_AUDIO_SYNC, BEGIN_PREROLL, END_PREROLL = 16, 17, 18, 19, 20
    SCHEDULE_AUDIO, BUFFERED_AUDIO, FLUSH_AUDIO, SET_AUDIO_CALLBACK = 21, 22, 23, 24
    START, STOP, IS_RUNNING, STREAM_TIME = 25, 26, 27, 28
    REFERENCE_STATUS, CLOCK, COMPLETION_TIMESTAMP = 29, 30, 31


def create_frame(output, width, height, row_bytes, pixel_format):
    return output.out_pointer(Output.CREATE_FRAME, (ctypes.c_int32, width), (ctypes.c_int32, height),
                              (ctypes.c_int32, row_bytes), (ctypes.c_uint32, pixel_format), (ctypes.c_uint32, 0))


def frame_bytes(frame):
    """The address of a frame's buffer (IDeckLinkVideoFrame::GetBytes, slot 8)."""
    out = ctypes.c_void_p()
    assert frame.hr(8, (ctypes.POINTER(ctypes.c_void_p), ctypes.byref(out))) == 0
    return out.value


def schedule(output, frame, time, duration, scale):
    return output.hr(Output.SCHEDULE, (ctypes.c_void_p, frame.ptr), (TIME, time), (TIME, duration), (TIME, scale))


def hardware_clock(output, scale, *, null_outs=False):
    """(result, time, time in frame, ticks per frame); with null_outs only the
    time is asked for."""
    values = [TIME(), TIME(), TIME()]
    pointers = [ctypes.byref(values[0])] + ([None, None] if null_outs else [ctypes.byref(v) for v in values[1:]])
    result = output.hr(Output.CLOCK, (TIME, scale), *((ctypes.POINTER(TIME), p) for p in pointers))
    return result, values[0].value, values[1].value, values[2].value


def u32(value):
    return (ctypes.c_uint32, value)


def take_string(pointer):
    """The text of a string the card handed out, freed as a program frees it."""
    if not pointer:
        return None
    text = ctypes.string_at(pointer).decode()
    ctypes.CDLL(None).free(ctypes.c_void_p(pointer))
    return text


def get_string(obj, slot, item):
    """(result, text) of a GetString(item, const char**) method."""
    out = ctypes.c_void_p()
    result = obj.hr(slot, u32(item), (ctypes.POINTER(ctypes.c_void_p), ctypes.byref(out)))
    return result, take_string(out.value)


def get_value(obj, slot, item, ctype):
    """(result, value) of a GetFlag/GetInt/GetFloat(item, T*) method."""
    out = ctype()
    result = obj.hr(slot, u32(item), (ctypes.POINTER(ctype), ctypes.byref(out)))
    return result, out.value


# Slots of IDeckLinkInput, IDeckLinkConfiguration, IDeckLinkProfileAttributes,
# IDeckLinkAPIInformation, the frames and display modes used by the tests.
class Input:
    SUPPORTS, ENABLE, DISABLE = 3, 7, 8
    ENABLE_AUDIO, DISABLE_AUDIO, AVAILABLE_AUDIO = 11, 12, 13
    START, STOP, PAUSE, FLUSH, SET_CALLBACK = 14, 15, 16, 17, 18


class Configuration:
    SET_FLAG, GET_FLAG = 3, 4


class Attributes:
    GET_FLAG = 3


class Information:
    GET_FLAG, GET_INT, GET_FLOAT, GET_STRING = 3, 4, 5, 6


class Frame:
    WIDTH, HEIGHT, ROW_BYTES, PIXEL_FORMAT, FLAGS, BYTES = 3, 4, 5, 6, 7, 8


class DisplayMode:
    MODE = 4


def supports(obj, mode, pixel_format, connection=0):
    """(result, supported, actual mode) of DoesSupportVideoMode (slot 3 of the
    output and the input)."""
    actual, supported = ctypes.c_uint32(0xFFFFFFFF), ctypes.c_bool()
    result = obj.hr(3, u32(connection), u32(mode), u32(pixel_format), u32(0), u32(0),
                    (ctypes.POINTER(ctypes.c_uint32), ctypes.byref(actual)),
                    (ctypes.POINTER(ctypes.c_bool), ctypes.byref(supported)))
    return result, supported.value, actual.value


class InputCallback:
    """A program's IDeckLinkInputCallback made with ctypes. The card calls it
    on its delivery thread; `on_format(events, mode, flags)` and
    `on_frame(frame)` (frame: a borrowed Com) run there. What they raise is
    kept in `errors` (ctypes would only print it)."""

    _QI = ctypes.CFUNCTYPE(HRESULT, ctypes.c_void_p, IID, ctypes.POINTER(ctypes.c_void_p))
    _REF = ctypes.CFUNCTYPE(ctypes.c_ulong, ctypes.c_void_p)
    _FORMAT = ctypes.CFUNCTYPE(HRESULT, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_uint32)
    _FRAME = ctypes.CFUNCTYPE(HRESULT, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)

    def __init__(self, on_format=None, on_frame=None):
        self.on_format, self.on_frame = on_format, on_frame
        self.references = 1
        self.errors = []
        self._functions = [self._QI(self._query), self._REF(self._add_ref), self._REF(self._release),
                           self._FORMAT(self._format_changed), self._FRAME(self._frame_arrived)]
        self._vtable = (ctypes.c_void_p * len(self._functions))(
            *(ctypes.cast(f, ctypes.c_void_p) for f in self._functions))
        self._object = ctypes.c_void_p(ctypes.addressof(self._vtable))
        self.ptr = ctypes.addressof(self._object)

    def _query(self, this, iid, out):
        out[0] = None
        return _signed(0x80000004)  # E_NOINTERFACE: the card never needs to ask

    def _add_ref(self, this):
        self.references += 1
        return self.references

    def _release(self, this):
        self.references -= 1
        return self.references

    def _run(self, function, *args):
        try:
            if function:
                function(*args)
        except BaseException as error:  # noqa: BLE001 - handed to the test
            self.errors.append(error)
        return 0

    def _format_changed(self, this, events, mode, flags):
        return self._run(self.on_format, events, Com(mode).call(DisplayMode.MODE, ctypes.c_uint32), flags)

    def _frame_arrived(self, this, frame, audio):
        return self._run(self.on_frame, Com(frame) if frame else None)


def _signed(value):
    return value - (1 << 32) if value >= 1 << 31 else value


def frame_data(frame):
    """A borrowed frame's geometry and bytes: (width, height, row_bytes, bytes)."""
    width = frame.call(Frame.WIDTH, ctypes.c_long)
    height = frame.call(Frame.HEIGHT, ctypes.c_long)
    row_bytes = frame.call(Frame.ROW_BYTES, ctypes.c_long)
    return width, height, row_bytes, ctypes.string_at(frame_bytes(frame), row_bytes * height)
