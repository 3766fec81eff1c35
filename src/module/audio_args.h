// The audio argument of DeckLinkOutput.schedule_frame: checked against what
// the next frame takes before anything is scheduled.
#pragma once

#include <optional>

#include "bindings.h"
#include "output/decklink_output.h"

namespace vidmora {

// The samples of `audio` (None: silence) as the output takes them; raises
// ValueError, naming what was expected, for audio without enable_audio or
// of the wrong type, channel count or length. `audio` must stay alive while
// the samples are used.
std::optional<DeckLink::AudioSamples> audio_argument(const DeckLink::DeckLinkOutput& output, const py::handle& audio);

// Raises ValueError when audio is given and the output has no audio enabled.
void check_audio_enabled(const DeckLink::DeckLinkOutput& output, const py::handle& audio);

}  // namespace vidmora
