"""The guide's section on the Python habits: each of its Python examples runs
as it is on the virtual card and prints what the guide says."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

GUIDE = Path(__file__).resolve().parent.parent / "docs" / "guide.md"
SECTION = "## Python habits"


def examples():
    text = GUIDE.read_text()
    start = text.index(SECTION)
    end = text.index("\n## ", start + 1)
    return re.findall(r"```python\n(.*?)```", text[start:end], re.S)


def run(code):
    # The virtual card is the driver of the process once its module is loaded.
    return subprocess.run([sys.executable, "-c", "import vidmora_virtual\n" + code], capture_output=True,
                          text=True, timeout=120, env=dict(os.environ))


def test_the_section_has_its_examples():
    assert len(examples()) == 5


@pytest.mark.parametrize("number", range(5))
def test_each_example_runs(number):
    code = examples()[number]
    result = run(code)
    assert result.returncode == 0, result.stdout + result.stderr
    out, err = result.stdout, result.stderr
    if "inp.frames(timeout_ms=2000)" in code:
        assert re.search(r"^#3 at \d+\.\d{3} s, 0 lost before it$", out, re.M), out
    elif "latest=True" in code:
        # How many frames a slow step skips depends on the machine's speed;
        # each count must be exactly the gap in the card's frame numbers.
        steps = [(int(k), int(n)) for k, n in re.findall(r"^#(\d+): (\d+) skipped before it$", out, re.M)]
        assert len(steps) == 3, out
        assert all(k - previous - 1 == n for (previous, _), (k, n) in zip(steps, steps[1:])), out
    elif "aframes" in code:
        assert sorted(line.split()[0] for line in out.splitlines()) == ["A"] * 3 + ["B"] * 3
    elif "find_device(ident)" in code:
        assert "DeviceInfo(index=0, name='Virtual Card 1'" in out
        assert "no device has the persistent ID or name 'Studio 9'" in out
    elif "basicConfig" in code:
        # The lines the comment at its end says the standard error stream gets.
        expected = re.findall(r'^#.*?"(.*)"$', code, re.M)
        assert len(expected) == 2 and err.splitlines() == expected, err
    else:
        pytest.fail("an example the test does not know")
