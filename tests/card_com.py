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


def device(index):
    """The card's device `index` (a new reference), through the iterator."""
    card = ctypes.CDLL("libDeckLinkAPI.so", mode=os.RTLD_NOLOAD | os.RTLD_NOW)
    card.CreateDeckLinkIteratorInstance_0004.restype = ctypes.c_void_p
    iterator = Com(card.CreateDeckLinkIteratorInstance_0004())
    found = None
    for _ in range(index + 1):
        if found:
            found.release()
        result, found = iterator.out_pointer(3)
        assert result == 0
    iterator.release()
    return found


# Slots of IDeckLinkOutput used by the tests.
class Output:
    ENABLE, DISABLE, CREATE_FRAME, DISPLAY_SYNC = 7, 8, 10, 12
    SCHEDULE, SET_COMPLETION, BUFFERED = 13, 14, 15
    ENABLE_AUDIO = 16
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
