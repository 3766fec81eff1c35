"""Without the card library: a fresh interpreter that never loads it."""

import subprocess
import sys
import textwrap

SCRIPT = textwrap.dedent(
    """
    import sys
    import vidmora

    out = vidmora.DeckLinkOutput()
    print(out.initialize(), flush=True)
    print(out.initialize(0), flush=True)
    print(out.get_device_list(), flush=True)
    c = vidmora.get_device_capabilities()
    print(repr(c.name), c.supports_input, c.supports_output, flush=True)
    print(out.setup_output(vidmora.VideoSettings()), flush=True)
    out.cleanup()
    # The failed first load is final: loading the card afterwards does not help.
    import vidmora_virtual
    print(out.initialize(0), out.get_device_list(), flush=True)
    print("vidmora_virtual" in sys.modules, flush=True)
    """
)


def test_device_calls_fail_without_the_card_library():
    result = subprocess.run([sys.executable, "-c", SCRIPT], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "False",
        "False",
        "[]",
        "'' False False",
        "False",
        "False []",
        "True",
    ]
    # The message names the loader's own reason.
    missing = (
        "Could not create DeckLink iterator: the card driver's library could not be loaded "
        "(libDeckLinkAPI.so: cannot open shared object file: No such file or directory)\n"
    )
    assert result.stderr == missing + missing + "DeckLink output not initialized\n" + missing
