// The module's entry point and its registration routine.
#include "bindings.h"

namespace py = pybind11;

PYBIND11_MODULE(vidmora, m, py::multiple_interpreters::not_supported()) {
    m.doc() = "Python bindings for Blackmagic DeckLink video I/O";

    vidmora::bind_enums(m);
    vidmora::bind_records(m);  // HdrStaticMetadata .. DeviceCapabilities
    vidmora::bind_output(m);   // DeckLinkOutput
    vidmora::bind_audio(m);    // audio_samples_per_frame, DeckLinkOutput.enable_audio
    vidmora::bind_device_capabilities(m);

    // Conversion functions.
    vidmora::bind_bgra(m);            // rgb_to_bgra
    vidmora::bind_v210_encoders(m);   // rgb_uint16_to_yuv10, rgb_float_to_yuv10
    vidmora::bind_rgb10_encoders(m);  // rgb_uint16_to_rgb10, rgb_float_to_rgb10
    vidmora::bind_rgb12_encoders(m);  // rgb_uint16_to_rgb12, rgb_float_to_rgb12
    vidmora::bind_v210_decoders(m);   // yuv10_to_rgb_uint16, yuv10_to_rgb_float, unpack_v210
    vidmora::bind_2vuy_decoders(m);   // yuv8_to_rgb_uint16, yuv8_to_rgb_float
    vidmora::bind_2vuy_encoders(m);   // rgb_uint8_to_yuv8, rgb_uint16_to_yuv8, rgb_float_to_yuv8
    vidmora::bind_2vuy_unpack(m);     // unpack_2vuy
    vidmora::bind_rgb10_decoders(m);  // rgb10_to_uint16, rgb10_to_float, unpack_rgb10
    vidmora::bind_rgb12_decoders(m);  // rgb12_to_uint16, rgb12_to_float, unpack_rgb12

    vidmora::bind_captured_frame(m);
    vidmora::bind_input(m);  // DeckLinkInput, FrameIterator, FrameWait, AsyncFrameIterator
    vidmora::bind_devices(m);  // DeviceInfo, list_devices, find_device
    vidmora::bind_conversion_settings(m);  // set_conversion_threads, get_conversion_threads, get_cpu_tier
    vidmora::bind_allow_threads(m);        // set_allow_threads, get_allow_threads

    m.attr("__version__") = "0.18.0b1";

    vidmora::guard_conduits(m);
    vidmora::make_reprs_hashable(m);
}
