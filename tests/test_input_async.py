"""DeckLinkInput.aframes(): frames in an asyncio event loop, woken through a
descriptor the loop watches. Two inputs in one loop lose no frame; a task
cancelled while it awaits leaves the frame queued and the loop without the
reader; time-outs, the end of capture and an abandoned iterator close
what they opened."""

import asyncio
import gc
import os
import threading

import pytest
from input_support import assert_released, open_input, sequence_of
from test_fork import run_forked

import vidmora


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


def watched(loop):
    """The descriptors the loop watches."""
    return set(loop._selector.get_map())


def test_two_inputs_in_one_loop_lose_no_frame(card, capfd):
    # Both inputs at 1080p50, stepped by a thread at about the mode's rate,
    # never more than eight frames ahead of the program (half the queue), so
    # every frame must arrive whatever the machine's load.
    frames_each = 25
    card.set_delivery(0, manual=True)
    card.set_delivery(1, manual=True)
    inputs = []
    for device in (0, 1):
        card.set_signal(device, mode="Hp50")
        inputs.append(open_input(capfd, device))
        assert inputs[-1].start_capture()
        assert card.step(device) == 1  # announces 1080p50; the input follows
    taken = [0, 0]
    failure = []

    def stepper():
        try:
            for k in range(frames_each):
                for device in (0, 1):
                    deadline = 200
                    while taken[device] < k - 8 and deadline:
                        threading.Event().wait(0.05)
                        deadline -= 1
                    assert card.step(device) == 1
                threading.Event().wait(0.02)
        except BaseException as e:  # noqa: BLE001 - reported by the test
            failure.append(e)

    async def consume(device, iterator):
        got = []
        async for frame in iterator:
            got.append(frame)
            taken[device] += 1
            if len(got) == frames_each:
                break
        return got

    async def main():
        iterators = [inp.aframes(timeout_ms=10000) for inp in inputs]
        thread = threading.Thread(target=stepper)
        thread.start()
        try:
            return await asyncio.gather(*(consume(d, it) for d, it in enumerate(iterators)))
        finally:
            await asyncio.to_thread(thread.join)

    results = asyncio.run(main())
    assert not failure
    for got in results:
        assert [f.dropped_before for f in got] == [0] * frames_each
        assert [f.sequence for f in got] == list(range(got[0].sequence, got[0].sequence + frames_each))
        numbers = [sequence_of(f) for f in got]
        assert numbers == list(range(numbers[0], numbers[0] + frames_each))
        assert all(f.mode == vidmora.DisplayMode.HD1080p50 and (f.width, f.height) == (1920, 1080) for f in got)
        assert (got[0].frame_duration, got[0].time_scale) == (1000, 50000)
    for inp in inputs:
        inp.cleanup()
    assert_released(card)


def test_a_cancelled_wait_leaves_the_frame_and_removes_the_reader(manual, inp):
    async def main():
        loop = asyncio.get_running_loop()
        before = watched(loop)
        frames = inp.aframes(timeout_ms=10000)
        waiting = asyncio.ensure_future(anext(frames))
        await asyncio.sleep(0.05)
        assert len(watched(loop) - before) == 1  # the stream's descriptor
        waiting.cancel()
        with pytest.raises(asyncio.CancelledError):
            await waiting
        assert watched(loop) == before
        # The frame that comes now is the iterator's next.
        await asyncio.to_thread(manual.step, 0)
        frame = await anext(frames)
        assert (frame.sequence, frame.dropped_before) == (1, 0)
        assert watched(loop) == before

    asyncio.run(main())


def test_cancelled_when_the_frame_is_there_loses_nothing(manual, inp):
    async def main():
        frames = inp.aframes(timeout_ms=10000)
        waiting = asyncio.ensure_future(anext(frames))
        await asyncio.sleep(0.02)
        await asyncio.to_thread(manual.step, 0)  # the reader may have fired
        waiting.cancel()
        try:
            first = await waiting
        except asyncio.CancelledError:
            first = await anext(frames)  # still queued
        assert first.sequence == 1

    asyncio.run(main())


def test_time_out_then_the_iterator_goes_on(manual, inp):
    async def main():
        loop = asyncio.get_running_loop()
        before = watched(loop)
        frames = inp.aframes(timeout_ms=30)
        with pytest.raises(TimeoutError, match="30 ms"):
            await anext(frames)
        assert watched(loop) == before
        await asyncio.to_thread(manual.step, 0)
        assert (await anext(frames)).sequence == 1

    asyncio.run(main())


def test_one_task_at_a_time(manual, inp):
    async def main():
        frames = inp.aframes(timeout_ms=10000)
        first = asyncio.ensure_future(anext(frames))
        await asyncio.sleep(0.02)
        with pytest.raises(RuntimeError, match="another task"):
            await anext(frames)
        await asyncio.to_thread(manual.step, 0)
        assert (await first).sequence == 1

    asyncio.run(main())


@pytest.mark.parametrize("how", ["stop_capture", "cleanup"])
def test_the_end_of_capture_ends_the_loop_and_closes_the_descriptor(manual, capfd, how):
    inp = open_input(capfd)
    assert inp.start_capture()

    async def main():
        loop = asyncio.get_running_loop()
        before = watched(loop)
        descriptors = open_descriptors()
        frames = inp.aframes(timeout_ms=10000)
        loop.call_later(0.1, getattr(inp, how))
        got = [frame async for frame in frames]
        assert got == []
        assert watched(loop) == before
        assert open_descriptors() == descriptors
        with pytest.raises(StopAsyncIteration):
            await anext(frames)

    asyncio.run(main())
    inp.cleanup()
    assert_released(manual)


def test_an_abandoned_iterator_closes_its_descriptor(manual, inp):
    descriptors = open_descriptors()

    async def main():
        frames = inp.aframes(timeout_ms=10000)
        waiting = asyncio.ensure_future(anext(frames))
        await asyncio.sleep(0.02)
        await asyncio.to_thread(manual.step, 0, 2)
        assert (await waiting).sequence == 1  # one frame stays queued

    asyncio.run(main())
    gc.collect()
    assert open_descriptors() == descriptors


def test_no_running_loop_is_refused(inp):
    frames = inp.aframes()
    with pytest.raises(RuntimeError, match="no running event loop"):
        frames.__anext__()


def test_cleanup_closes_the_descriptor_of_an_iterator_not_awaited(manual, capfd):
    inp = open_input(capfd)
    assert inp.start_capture()

    async def main():
        frames = inp.aframes(timeout_ms=10000)
        descriptors = open_descriptors()
        await asyncio.to_thread(manual.step, 0)
        assert (await anext(frames)).sequence == 1  # nothing waited: no descriptor yet
        assert open_descriptors() == descriptors
        waiting = asyncio.ensure_future(anext(frames))
        await asyncio.sleep(0.02)
        assert open_descriptors() == descriptors + 1
        await asyncio.to_thread(manual.step, 0)
        assert (await waiting).sequence == 2
        inp.cleanup()  # the iterator is still here, and no task awaits it
        assert open_descriptors() == descriptors
        with pytest.raises(StopAsyncIteration):
            await anext(frames)

    asyncio.run(main())
    assert_released(manual)


def test_iterators_inherited_by_a_forked_child_end_there(manual, inp):
    frames, async_frames = inp.frames(timeout_ms=10000), inp.aframes(timeout_ms=10000)
    assert manual.step(0, 2) == 2

    def child():
        # The card's thread stayed in the parent: the child's copies end at
        # once, without waiting for a lock that thread may have held.
        assert next(frames, None) is None

        async def take():
            return await anext(async_frames, None)

        assert asyncio.run(take()) is None

    assert run_forked(child) == 0
    # The parent's iterators go on.
    assert next(frames).sequence == 1
