// vidmora_virtual: the card's audio, as the control API reads and sets it.
#include <pybind11/numpy.h>

#include <cstring>

#include "audio.h"
#include "control_common.h"

namespace vidmora::virtualcard::control {

namespace {

// Connects Python to the audio side of the card: it reports an output's state and played samples,
// forgets those samples, and turns NumPy arrays into sound blocks for the input side. The device
// is looked up by index on each call, and an index the card does not know raises IndexError.
// Samples are copied in both directions, so neither side ever points into the other's memory.
std::shared_ptr<AudioOutput> audio_of(int device) {
    std::shared_ptr<DeviceState> d = card().device(device);
    if (!d) throw py::index_error("no device " + std::to_string(device));
    return audio_output_of(*d);
}

// Interleaved samples as an array (samples, channels) of int16 or int32.
py::array samples_array(const AudioBlock& block) {
    const auto channels = static_cast<py::ssize_t>(block.format.channels);
    const auto count = static_cast<py::ssize_t>(block.count());
    // A sample size other than 2 bytes is read as int32. With 48 samples of 2 channels at 2 bytes
    // the array is (48, 2), 192 bytes; the copy below writes block.bytes.size() bytes, so the
    // block must not hold more than its count and format say.
    py::array out = block.format.sample_bytes == 2 ? py::array(py::dtype::of<std::int16_t>(), {count, channels})
                                                   : py::array(py::dtype::of<std::int32_t>(), {count, channels});
    if (!block.bytes.empty()) std::memcpy(out.mutable_data(), block.bytes.data(), block.bytes.size());
    return out;
}

}  // namespace

std::shared_ptr<const AudioBlock> audio_block_of(const py::handle& value) {
    if (!py::isinstance<py::array>(value)) throw py::type_error("audio must be a NumPy array (samples, channels)");
    auto array = py::reinterpret_borrow<py::array>(value);
    // The test is for the same dtype object, not an equivalent one, so an int16 array in the other
    // byte order is refused.
    const bool i16 = array.dtype().is(py::dtype::of<std::int16_t>());
    const bool i32 = array.dtype().is(py::dtype::of<std::int32_t>());
    // ndim is tested before shape(1), which exists only for arrays of two or more dimensions. Zero
    // samples are accepted.
    if (!(i16 || i32) || array.ndim() != 2 || array.shape(1) < 1 || array.shape(1) > 64) {
        throw py::value_error("audio must be an int16 or int32 array (samples, channels) of 1 to 64 channels");
    }
    // Slices and transposed arrays may have gaps or another order in memory. This makes the
    // nbytes() bytes from data() contiguous, with the channels of one sample side by side.
    array = py::array::ensure(array, py::array::c_style);
    auto block = std::make_shared<AudioBlock>();
    block->format = {static_cast<std::uint32_t>(array.shape(1)), i16 ? 2u : 4u};
    const auto* bytes = static_cast<const std::uint8_t*>(array.data());
    block->bytes.assign(bytes, bytes + array.nbytes());
    return block;
}

void bind_audio(py::module_& m) {
    m.def(
        "audio_output_state",
        [](int device) {
            const AudioOutput::State s = audio_of(device)->state();
            py::dict d;
            d["enabled"] = s.enabled;
            d["channels"] = s.format.channels;
            d["sample_bits"] = s.format.sample_bytes * 8;
            d["stream_type"] = s.stream_type;
            d["preroll"] = s.preroll;
            d["has_callback"] = s.has_callback;
            d["buffered"] = s.buffered;
            d["scheduled"] = s.scheduled;
            d["played"] = s.played;
            d["underruns"] = s.underruns;
            d["render_calls"] = s.render_calls;
            return d;
        },
        py::arg("device"), "An output's audio: its format, preroll, callback and sample counts");
    m.def(
        "played_audio",
        [](int device) {
            const AudioBlock block = audio_of(device)->played();
            return py::make_tuple(block.time, samples_array(block));
        },
        py::arg("device"),
        "The most recent samples an output played, as (stream time of the first, array (samples, channels))");
    m.def(
        "clear_played_audio", [](int device) { audio_of(device)->clear_played(); }, py::arg("device"),
        "Forget the samples an output played");
}

}  // namespace vidmora::virtualcard::control
