// Embedded audio: audio_samples_per_frame, DeckLinkOutput.enable_audio and
// the audio argument of schedule_frame.
#include <string>

#include "audio_args.h"
#include "host_call.h"
#include "types/mode_rates.h"

namespace vidmora {

using namespace DeckLink;

namespace {

// Any depth other than 16 is named int32, the same rule by which audio_argument picks the dtype it
// compares with.
std::string dtype_name(std::int32_t sample_bits) { return sample_bits == 16 ? "int16" : "int32"; }

}  // namespace

// None passes whatever the state of the output. Samples for an output with zero channels raise
// ValueError, as there is no format to check them against.
void check_audio_enabled(const DeckLinkOutput& output, const py::handle& audio) {
    if (!audio.is_none() && output.audio_channels() == 0) {
        throw py::value_error("audio given but the output has no audio enabled (call enable_audio first)");
    }
}

// The result borrows the caller's array: it holds a pointer and strides, not a copy, so the array
// must stay alive and unchanged while the result is in use.
std::optional<AudioSamples> audio_argument(const DeckLinkOutput& output, const py::handle& audio) {
    check_audio_enabled(output, audio);
    const std::int64_t count = output.next_audio_samples();
    if (audio.is_none() || count < 0) return std::nullopt;
    const std::int32_t channels = output.audio_channels();
    const std::int32_t bits = output.audio_sample_bits();
    const std::string expected = "a NumPy array of " + dtype_name(bits) + " samples shaped (" + std::to_string(count) +
                                 ", " + std::to_string(channels) + ")";
    if (!py::isinstance<py::array>(audio)) {
        throw py::value_error("audio must be " + expected + ", not " + std::string(Py_TYPE(audio.ptr())->tp_name));
    }
    const auto array = py::reinterpret_borrow<py::array>(audio);
    const py::dtype want = bits == 16 ? py::dtype::of<std::int16_t>() : py::dtype::of<std::int32_t>();
    // Dtypes are compared by identity. NumPy's native int16 and int32 are single shared objects,
    // so a byte-swapped array, whose dtype is another object, is refused.
    if (!array.dtype().is(want)) {
        throw py::value_error("audio must be " + expected + ", not of dtype " +
                              py::str(array.dtype()).cast<std::string>());
    }
    // The number of dimensions is tested first because shape(1) throws on an array that has only
    // one.
    if (array.ndim() != 2 || array.shape(1) != channels || array.shape(0) != count) {
        std::string shape = "(";
        for (py::ssize_t i = 0; i < array.ndim(); ++i) {
            shape += (i ? ", " : "") + std::to_string(array.shape(i));
        }
        // A flat array of 1600 samples is shown as (1600,), the way Python writes a tuple of one
        // item.
        shape += array.ndim() == 1 ? ",)" : ")";
        throw py::value_error("audio must be " + expected + " for this frame, not shaped " + shape);
    }
    AudioSamples samples;
    samples.data = static_cast<const std::uint8_t*>(array.data());
    samples.count = count;
    // Strides are in bytes, so sliced or transposed arrays are taken without a copy. Packed stereo
    // int16 gives 4 from sample to sample and 2 from channel to channel.
    samples.sample_stride = array.strides(0);
    samples.channel_stride = array.strides(1);
    return samples;
}

void bind_audio(py::module_& m) {
    m.def(
        "audio_samples_per_frame",
        [](DisplayMode mode, std::int64_t frame) {
            if (frame < 0) throw py::value_error("frame must be 0 or more, not " + std::to_string(frame));
            const std::optional<FrameRate> rate = mode_frame_rate(mode);
            if (!rate) throw py::value_error("not a display mode");
            // With a duration of 1001 and a scale of 30000 a frame lasts 1601.6 samples: frame 0
            // gets 1601, frame 1 gets 3203 - 1601 = 1602, and five frames add up to exactly 8008.
            return audio_frame_samples(frame, rate->duration, rate->scale);
        },
        py::arg("mode"), py::arg("frame"),
        "The 48 kHz samples that frame `frame` (from 0) of a run in `mode` takes: floor((frame + 1) * 48000 * d / s) "
        "- floor(frame * 48000 * d / s) for the mode's exact frame duration d / s");

    // The class is looked up on the module, so DeckLinkOutput must be bound before this runs;
    // otherwise the attribute lookup raises.
    auto output = py::reinterpret_borrow<py::class_<DeckLinkOutput>>(m.attr("DeckLinkOutput"));
    output.def("enable_audio", host_method(&DeckLinkOutput::enable_audio),
               "Enable 48 kHz embedded audio for scheduled playback: after setup_output, before "
               "start_scheduled_playback; 2, 8 or 16 channels (at most the device's), 16 or 32 bits",
               py::arg("channels") = 2, py::arg("sample_bits") = 16);
}

}  // namespace vidmora
