"""The examples run end to end on the virtual card."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
EXAMPLES = ROOT / "examples"


def run_example(name, *args, cwd):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(EXAMPLES), env.get("PYTHONPATH", "")])
    return subprocess.run(
        [sys.executable, str(EXAMPLES / name), *args],
        capture_output=True, text=True, cwd=cwd, env=env, timeout=300,
    )


def test_list_devices(tmp_path):
    result = run_example("list_devices.py", "--virtual", "--modes", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert "[0] Virtual Card 1: input yes, output yes; input connections: SDI, HDMI" in result.stdout
    assert "HD1080p2997" in result.stdout and "29.970 fps" in result.stdout


def test_play_pattern(tmp_path):
    result = run_example("play_pattern.py", "--virtual", "--seconds", "0.2", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert "colorspace '2020', EOTF 2, MaxCLL 1000.0, MaxFALL 400.0" in result.stdout


@pytest.mark.parametrize("device", ["1", "Virtual Card 2"])
def test_capture_png(tmp_path, device):
    result = run_example("capture_png.py", "--virtual", "--count", "2", "--out", "shots", "--device", device,
                         cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    # Each frame with its number and the frames let go before it (while the
    # PNG before was written, on a slow machine).
    numbers = [(int(n), int(skipped)) for n, skipped in re.findall(
        r"^frame \d: HD1080p2997 1920x1080 v210, matrix Rec709, EOTF SDR, #(\d+) \((\d+) skipped before\)",
        result.stdout, re.M)]
    assert len(numbers) == 2 and numbers[1][1] == numbers[1][0] - numbers[0][0] - 1, result.stdout
    shots = sorted((tmp_path / "shots").glob("*.png"))
    assert [p.name for p in shots] == ["frame_0000.png", "frame_0001.png"]
    assert shots[0].read_bytes().startswith(b"\x89PNG\r\n\x1a\n")


@pytest.mark.parametrize(
    "layout, playing",
    [("v210", "scheduled"), ("2vuy", "scheduled"), ("R10l", "scheduled"), ("R12L", "scheduled"), ("v210", "display")],
)
def test_loopback_demo_every_frame_matches(tmp_path, layout, playing):
    png = tmp_path / "frame.png"
    extra = ["--display"] if playing == "display" else []
    result = run_example(
        "loopback_demo.py", "--format", layout, "--mode", "HD720p50", "--seconds", "0.3", "--png", str(png), *extra,
        cwd=tmp_path,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    assert f"with {'display_frame' if playing == 'display' else 'scheduled playback'}" in result.stdout
    assert "every captured frame decoded back to exactly the codes played: yes" in result.stdout
    assert "colorimetry received: matrix Rec2020, EOTF PQ" in result.stdout
    assert "MaxCLL / MaxFALL     received 1000 / 400 cd/m2" in result.stdout
    assert png.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")


@pytest.mark.parametrize("mode, channels, bits", [("HD1080p25", "2", "16"), ("HD1080p2997", "8", "32")])
def test_tone_loopback_records_its_tone(tmp_path, mode, channels, bits):
    wav = tmp_path / "tone.wav"
    result = run_example("tone_loopback.py", "--mode", mode, "--seconds", "0.4", "--channels", channels,
                         "--bits", bits, "--wav", str(wav), cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "every captured frame carried its own samples of the tone: yes" in result.stdout
    assert wav.read_bytes().startswith(b"RIFF")
