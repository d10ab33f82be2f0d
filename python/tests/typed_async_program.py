"""A program as a user writes it from the reference, type-checked with mypy --strict: the
asyncio camera, its channels and connection events, the typed records and the native layer."""
from __future__ import annotations

import asyncio
import ctypes
import sys

import zovra


async def screen(address: str, port: int, threshold: float) -> int:
    fevers = 0
    async with zovra.AsyncCamera(address, port, "admin", "admin") as cam:
        print("faces in the database:", await cam.faces.count())
        for log in (await cam.faces.logs())[:2]:
            print("log", log.face_id, log.name, log.time)
        async with await cam.push(zovra.PushConfig(mode=zovra.PushMode.RAW)) as push:
            async for result in push:
                fevers += len(result.fevers(threshold))
                if not push.connected:
                    break
                if result.faces:
                    break
        live = await cam.live(raw=True)
        frame: zovra.Frame = await live.get(timeout=5)
        if frame.frame_info is not None and frame.kind == zovra.FrameKind.VIDEO:
            print("video word", frame.frame_info.video_word1)
        await live.close()
        jpeg: bytes = await cam.snapshot(port=8080)
        print("snapshot", len(jpeg))
    library: ctypes.CDLL = zovra.native.lib()
    code: int = library.ZOVRA_GetLastErrorOfThread()
    print("code", zovra.ErrorCode(code).name if code else "none")
    return fevers


def main() -> int:
    with zovra.Library():
        fevers = asyncio.run(screen(sys.argv[1], int(sys.argv[2]), 37.5))
    print("fevers", fevers)
    return 0


if __name__ == "__main__":
    sys.exit(main())
