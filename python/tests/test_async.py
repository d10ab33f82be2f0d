"""zovra.AsyncCamera: the event loop keeps running while the library blocks, and every channel
that delivers results does so with `async for`."""
from __future__ import annotations

import asyncio

import pytest

import zovra


def test_a_silent_camera_does_not_stall_the_event_loop(start_camsim, library):
    sim = start_camsim("--login", "noreply")  # the login waits for a reply that never comes

    async def main() -> tuple[int, BaseException | None]:
        ticks = 0
        stop = asyncio.Event()

        async def ticker() -> None:
            nonlocal ticks
            while not stop.is_set():
                ticks += 1
                await asyncio.sleep(0.05)

        task = asyncio.create_task(ticker())
        error: BaseException | None = None
        try:
            async with zovra.AsyncCamera(sim.address, sim.port, "admin", "admin"):
                pass
        except zovra.Error as e:
            error = e
        stop.set()
        await task
        return ticks, error

    ticks, error = asyncio.run(main())
    assert isinstance(error, zovra.NetworkError)  # the reply's 2 s time-out
    assert ticks >= 10, "the loop stood still during the login"


def test_async_channels_deliver_with_async_for(camsim, library):
    async def main() -> tuple[list[zovra.PushResult], zovra.Frame, int, bytes]:
        async with zovra.AsyncCamera(camsim.address, camsim.port, "admin", "admin") as cam:
            results: list[zovra.PushResult] = []
            async with await cam.push() as push:
                async for result in push:
                    results.append(result)
                    if len(results) == 3:
                        break
            assert push.closed
            live = await cam.live()
            frame = await live.get(timeout=4)
            count = await cam.faces.count()
            jpeg = await cam.snapshot(port=8080)
            # Left open: closing the camera closes it.
        assert live.closed
        return results, frame, count, jpeg

    results, frame, count, jpeg = asyncio.run(main())
    assert len(results) == 3 and frame.kind == zovra.FrameKind.HEADER
    assert count == 5 and jpeg[:2] == b"\xff\xd8"


def test_async_connection_events(start_camsim, library):
    sim = start_camsim()

    async def main() -> zovra.ConnectionEvent:
        async with zovra.AsyncCamera(sim.address, sim.port, "admin", "admin") as cam:
            async with await cam.push() as push:
                await push.get(timeout=4)
                sim.stop()
                async for event in push.connection_events():
                    return event
        raise AssertionError("no connection event")

    event = asyncio.run(asyncio.wait_for(main(), 20))
    assert isinstance(event, zovra.ConnectionLost)


def test_async_camera_needs_an_open_library():
    with pytest.raises(zovra.NotInitialisedError):
        zovra.AsyncCamera("127.0.0.1", 8091)


def test_async_face_events(start_camsim, library):
    sim = start_camsim("--face-events", "100")

    async def main() -> zovra.FaceEvent:
        async with zovra.AsyncCamera(sim.address, sim.port, "admin", "admin") as cam:
            events = await cam.face_events()
            async for event in events:
                return event
        raise AssertionError("no face event")

    assert asyncio.run(asyncio.wait_for(main(), 10)).picture[:2] == b"\xff\xd8"
