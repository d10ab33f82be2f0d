#!/usr/bin/env python3
"""Results per second delivered to Python from 10 face-and-temperature pushes, against the C
callback rate in the same run.

Ten simulated cameras (build/camsim, each on a loopback address of its own, streaming face frames
at their real rate) each serve two pushes at once: one through the Python package (each result
converted to a zovra.PushResult and handed to a Python function on the push's thread, or queued
for the application with --queue) and one with a C callback that only counts (compiled here from
push_counter.c). The figure is the ratio of the two rates; the target is at least 0.5.

With --asyncio the Python pushes queue their results: half of them are read by coroutines with
`async for` on one event loop, the other half by one thread each with get(); for both paths the
results per second per push and the latency from the library's callback (PushResult.received) to
the consumer that receives the result (median and p99).

    ZOVRA_LIB=build/libzovra.so.1 python3 python/bench/bench_push_python.py [--seconds 5] [--queue | --asyncio]
"""
from __future__ import annotations

import argparse
import asyncio
import ctypes
import os
import re
import resource
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(ROOT / "python"))

import zovra  # noqa: E402
from zovra import native  # noqa: E402


def start_camsim(build: Path) -> tuple[subprocess.Popen, str, int]:
    proc = subprocess.Popen([str(build / "camsim"), "--serial-port", "0"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    m = re.match(r"camsim listening on ([0-9.]+):(\d+)", proc.stdout.readline())
    if not m:
        raise SystemExit("camsim did not start")
    return proc, m.group(1), int(m.group(2))


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seconds", type=float, default=5)
    ap.add_argument("--pushes", type=int, default=10)
    ap.add_argument("--queue", action="store_true", help="queue the results and drain them on a Python thread")
    ap.add_argument("--asyncio", action="store_true",
                    help="queue the results: half read with `async for`, half with get() on threads")
    ap.add_argument("--build", type=Path, default=Path(os.environ.get("ZOVRA_BUILD", ROOT / "build")))
    args = ap.parse_args()

    tmp = Path(tempfile.mkdtemp(prefix="zovra-bench-"))
    helper_path = tmp / "push_counter.so"
    subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-I", str(ROOT / "include"), str(HERE / "push_counter.c"),
                    "-o", str(helper_path)], check=True)
    helper = ctypes.CDLL(str(helper_path))
    c_callback = native.ZOVRA_FaceTempCallback(ctypes.cast(helper.bench_count_result, ctypes.c_void_p).value)
    c_counts = (ctypes.c_long * args.pushes)()

    sims = [start_camsim(args.build) for _ in range(args.pushes)]
    py_count = [0]
    lock = threading.Lock()

    def on_result(result: zovra.PushResult) -> None:
        with lock:
            py_count[0] += 1

    try:
        with zovra.Library() as lib:
            lib_native = lib.native
            cameras = [zovra.Camera(addr, port, "admin", "admin") for _p, addr, port in sims]
            config = zovra.PushConfig(mode="raw").native()
            c_pushes = [lib_native.ZOVRA_StartFaceAndTemperaturePush(cam.handle, ctypes.byref(config), c_callback,
                                                                     native.ZOVRA_MaskStreamCallback(),
                                                                     ctypes.byref(c_counts, i * ctypes.sizeof(ctypes.c_long)))
                        for i, cam in enumerate(cameras)]
            assert all(h > 0 for h in c_pushes), c_pushes
            queued = args.queue or args.asyncio
            pushes = [cam.push(config, on_result=None if queued else on_result, queue_size=4096)
                      for cam in cameras]
            counting = threading.Event()
            latency: dict[str, list[float]] = {"asyncio": [], "thread": []}

            def take(path: str, result: zovra.PushResult) -> None:
                if counting.is_set():
                    latency[path].append(time.monotonic() - result.received)

            def thread_reader(p: zovra.Push) -> None:
                while True:
                    try:
                        take("thread", p.get(timeout=1))
                    except TimeoutError:
                        continue
                    except EOFError:
                        return

            async def read_async(p: zovra.Push) -> None:
                async for r in p:
                    take("asyncio", r)

            async def read_all_async(ps: list[zovra.Push]) -> None:
                await asyncio.gather(*(read_async(p) for p in ps))

            readers: list[threading.Thread] = []
            if args.asyncio:
                readers = [threading.Thread(target=thread_reader, args=(p,)) for p in pushes[1::2]]
                readers.append(threading.Thread(target=asyncio.run, args=(read_all_async(pushes[0::2]),)))
                for t in readers:
                    t.start()
            drained = [0]
            stop = threading.Event()

            def drain() -> None:
                while not stop.is_set():
                    for p in pushes:
                        for _r in p.results(timeout=0):
                            drained[0] += 1
                    time.sleep(0.01)
            drainer = threading.Thread(target=drain)
            if args.queue:
                drainer.start()
            time.sleep(1.0)  # let every stream settle
            c0, p0 = sum(c_counts), (drained[0] if args.queue else py_count[0])
            cpu0, t0 = resource.getrusage(resource.RUSAGE_SELF), time.monotonic()
            counting.set()
            time.sleep(args.seconds)
            counting.clear()
            c1, p1 = sum(c_counts), (drained[0] if args.queue else py_count[0])
            cpu1, t1 = resource.getrusage(resource.RUSAGE_SELF), time.monotonic()
            if args.asyncio:
                p1 = p0 + len(latency["asyncio"]) + len(latency["thread"])
            stop.set()
            if args.queue:
                drainer.join()
            for h in c_pushes:
                lib_native.ZOVRA_StopFaceAndTemperaturePush(h)
            for p in pushes:
                p.close()
            for t in readers:
                t.join()
            dropped = sum(p.dropped for p in pushes)
            # Headroom: the Python delivery path alone (ctypes callback object called through C
            # with a 2-face result), as results per second on one thread.
            fake = native.ZOVRA_FaceTempResult()
            fake.Count = 2
            cb = pushes[0]._keep[0]
            n_calls = 20000
            h0 = time.perf_counter()
            for _ in range(n_calls):
                cb(1, ctypes.byref(fake), None)
            capacity = n_calls / (time.perf_counter() - h0)
    finally:
        for proc, _a, _p in sims:
            proc.stdin.close()
        for proc, _a, _p in sims:
            proc.wait(10)

    elapsed = t1 - t0
    c_rate, py_rate = (c1 - c0) / elapsed, (p1 - p0) / elapsed
    cpu = (cpu1.ru_utime + cpu1.ru_stime) - (cpu0.ru_utime + cpu0.ru_stime)
    mode = ("queue drained on a Python thread" if args.queue else
            "queues read with async for / get() on threads" if args.asyncio else "Python callback on the push's thread")
    print(f"{args.pushes} pushes, {elapsed:.1f} s, {mode}")
    print(f"C callback results/s:      {c_rate:8.1f}")
    print(f"Python results/s:          {py_rate:8.1f}" + (f"  ({dropped} dropped)" if dropped else ""))
    print(f"ratio Python / C:          {py_rate / c_rate if c_rate else 0:8.3f}  (target >= 0.5)")
    print(f"Python delivery capacity:  {capacity:8.0f} results/s on one thread (conversion and hand-over only)")
    print(f"process CPU while running: {100 * cpu / elapsed:8.1f} % of one core (both sides and the library)")
    if args.asyncio:
        for path, count in (("asyncio", len(pushes[0::2])), ("thread", len(pushes[1::2]))):
            lat = sorted(latency[path])
            if not lat:
                print(f"{path:8}: no results")
                continue
            p50, p99 = lat[len(lat) // 2], lat[min(len(lat) - 1, int(len(lat) * 0.99))]
            print(f"{path:8} results/s per push: {len(lat) / elapsed / count:8.1f}   latency callback -> consumer: "
                  f"median {1000 * p50:.3f} ms, p99 {1000 * p99:.3f} ms")
    return 0 if c_rate and py_rate / c_rate >= 0.5 else 1


if __name__ == "__main__":
    raise SystemExit(main())
