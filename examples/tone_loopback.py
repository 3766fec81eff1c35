"""Play colour bars with a tone and record both back.

On the virtual card (the default) the first device's output is looped back
into the second device's input. The program plays a cycle of colour-bar
pictures (a marker moves one step per frame) with scheduled playback and
embedded audio: a 1 kHz tone in every channel, each frame carrying exactly
the samples of its own time span (vidmora.audio_samples_per_frame), and
captures picture and sound on the other device. It reports whether every
captured frame arrived with the tone's samples of that frame's place in the
stream, and writes what it recorded as a WAV file.
"""

from __future__ import annotations

import argparse
import sys
import wave
from pathlib import Path

import numpy as np

import vidmora as vm
from support import encode, load_card, mode_by_name, test_pattern

TONE_HZ = 1000.0


def tone(start: int, count: int, channels: int, bits: int) -> np.ndarray:
    """Samples start .. start + count - 1 of the tone (half of full scale)."""
    t = np.arange(start, start + count) / 48000.0
    wave_ = np.sin(2 * np.pi * TONE_HZ * t) * 0.5 * (2 ** (bits - 1) - 1)
    dtype = np.int16 if bits == 16 else np.int32
    return np.repeat(np.round(wave_).astype(dtype)[:, None], channels, axis=1)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mode", default="HD1080p25", help="display mode name (default HD1080p25)")
    parser.add_argument("--seconds", type=float, default=2.0, help="how long to play (default 2)")
    parser.add_argument("--channels", type=int, default=2, choices=[2, 8, 16])
    parser.add_argument("--bits", type=int, default=16, choices=[16, 32])
    parser.add_argument("--wav", type=Path, default=Path("build/tone_loopback.wav"), help="where to write the sound")
    parser.add_argument("--output-device", type=int, default=0)
    parser.add_argument("--input-device", type=int, default=1)
    parser.add_argument("--no-virtual", action="store_true",
                        help="use the installed card driver (a real card, cabled output to input)")
    args = parser.parse_args(argv)

    card = load_card(not args.no_virtual)
    if card is not None:
        card.reset()
        card.set_options(record_bytes=False, record_calls=False)
        card.loopback(args.output_device, args.input_device)

    mode = mode_by_name(args.mode)
    out, inp = vm.DeckLinkOutput(), vm.DeckLinkInput()
    if not out.initialize(args.output_device) or not inp.initialize(args.input_device):
        print("could not open the devices", file=sys.stderr)
        return 1
    settings = out.get_video_settings(mode)
    settings.format = vm.PixelFormat.YUV10
    if not (out.setup_output(settings) and out.enable_audio(args.channels, args.bits)):
        return 1
    if not (inp.enable_audio(args.channels, args.bits) and inp.start_capture(vm.PixelFormat.YUV10)):
        return 1
    width, height = settings.width, settings.height
    print(f"playing   {args.mode} colour bars with a {TONE_HZ:.0f} Hz tone, "
          f"{args.channels} channels of {args.bits} bits at 48 kHz")

    # A cycle of distinct pictures, told apart by a row through the marker.
    cycle = [encode(test_pattern(width, height, n), "v210") for n in range(25)]
    row_bytes = cycle[0].size // height
    key_row = height * 11 // 12
    keys = {c[key_row * row_bytes:(key_row + 1) * row_bytes].tobytes(): n for n, c in enumerate(cycle)}
    total = max(1, round(args.seconds * settings.framerate))
    positions = [0]
    for n in range(total):
        positions.append(positions[-1] + vm.audio_samples_per_frame(mode, n))

    frame = vm.CapturedFrame()
    recorded, captured, matching = [], 0, 0
    last = -1  # the run's frame number of the last picture captured

    def take() -> None:
        nonlocal captured, matching, last
        data = np.frombuffer(frame.data, np.uint8)
        if frame.row_bytes != row_bytes or data.size < row_bytes * height:
            return
        index = keys.get(data[key_row * row_bytes:(key_row + 1) * row_bytes].tobytes())
        if index is None:
            return  # the input's own picture, before the run's first arrives
        n = last + 1 + (index - (last + 1)) % len(cycle)  # pictures arrive in order
        sound = frame.audio
        if n == last or n >= total or not sound.any():
            return  # a picture the input showed again: its sound went out once
        last = n
        captured += 1
        recorded.append(np.array(sound))
        matching += np.array_equal(sound, tone(positions[n], positions[n + 1] - positions[n],
                                               args.channels, args.bits))

    if not out.start_scheduled_playback(preroll=3, queue_frames=8):
        return 1
    scheduled = 0
    while scheduled < total or (last < total - 1 and out.get_playback_stats().queued > 0):
        while scheduled < total and out.get_playback_stats().queued < 8:
            sound = tone(positions[scheduled], positions[scheduled + 1] - positions[scheduled],
                         args.channels, args.bits)
            if not out.schedule_frame(cycle[scheduled % len(cycle)], timeout_ms=1000, audio=sound):
                return 1
            scheduled += 1
        if inp.capture_frame(frame, 2000):
            take()
    for _ in range(5):  # the last pictures on their way
        if last == total - 1 or not inp.capture_frame(frame, 2000):
            break
        take()
    stats = out.get_playback_stats()
    out.cleanup()
    inp.cleanup()

    print(f"frames    scheduled {stats.scheduled} (late {stats.displayed_late}, dropped {stats.dropped}), "
          f"{stats.audio_scheduled} samples; captured {captured} with their sound")
    verdict = "yes" if captured and matching == captured else "NO"
    print(f"every captured frame carried its own samples of the tone: {verdict} ({matching} of {captured})")
    if recorded:
        sound = np.concatenate(recorded)
        args.wav.parent.mkdir(parents=True, exist_ok=True)
        with wave.open(str(args.wav), "wb") as w:
            w.setnchannels(args.channels)
            w.setsampwidth(args.bits // 8)
            w.setframerate(48000)
            w.writeframes(sound.astype("<i2" if args.bits == 16 else "<i4").tobytes())
        print(f"recorded  {len(sound)} samples: {args.wav.resolve()}")
    return 0 if verdict == "yes" else 1


if __name__ == "__main__":
    sys.exit(main())
