#!/usr/bin/python3
"""The live wall in headless Chromium: lag from a face frame (the gateway's time stamp as camsim's
frame arrives over loopback) to the frame that paints its box, p50 and p99; the page's JS heap over
time; the time to draw the wall with many cameras; the wall with every camera's live picture
changing every 2 s (fetches, images held, heap).

    bench/console_web_bench.py latency --cameras 50 --seconds 60 [--memory-minutes 30]
    bench/console_web_bench.py load --cameras 200
    bench/console_web_bench.py pictures --cameras 200 --seconds 120 [--per-page 24]
"""
import argparse
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "console" / "web"))
from conftest import PASSWORDS, ROLES, Console, chromium_options, login, wait_for  # noqa: E402
from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402


def browser():
    options = chromium_options(tempfile.mkdtemp(prefix="zovra-bench-"))
    options.add_argument("--enable-precise-memory-info")
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p / 100))]


def result(benchmark, library, baseline="-", ratio="-", target="-"):
    """A line of the table scripts/bench.sh collects."""
    print(f"result | {benchmark} | {library} | {baseline} | {ratio} | {target}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=["latency", "load", "pictures"])
    parser.add_argument("--cameras", type=int, default=50)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--memory-minutes", type=float, default=0)
    parser.add_argument("--per-page", type=int, default=200)
    parser.add_argument("--harness", default=str(HERE.parent / "build" / "tests" / "console_web_harness"))
    args = parser.parse_args()
    console = Console(args.harness, args.cameras)
    driver = None
    try:
        for user, role in ROLES.items():
            console.command(f"user {user} {role} {PASSWORDS[user]}")
        driver = browser()
        login(driver, console, "admin", page="live")
        driver.execute_script(f"localStorage.setItem('zovra-wall-size', '{args.per_page}')")
        if args.what == "load":
            api = console.session("admin")
            seen = []
            wait_for(lambda: seen.append(len(api.get("/api/cameras")["cameras"])) or seen[-1] >= args.cameras, 120, 1,
                     "every camera reported")
            loads = []
            for _ in range(5):
                driver.get(console.url + "/live")
                wait_for(lambda: driver.execute_script("return window.zovraWall && window.zovraWall.readyMs"), 60)
                tiles = len(driver.find_elements(By.CSS_SELECTOR, ".tile"))
                loads.append(driver.execute_script("return window.zovraWall.readyMs"))
            print(f"page load, {tiles} cameras on one page: median {statistics.median(loads):.0f} ms, "
                  f"max {max(loads):.0f} ms (navigation start to every tile drawn, 5 loads)")
            result(f"console live wall, page load with {tiles} cameras (ms)", f"{statistics.median(loads):.0f}")
            return
        if args.what == "pictures":
            return pictures(driver, console, args)
        driver.get(console.url + "/live")
        wait_for(lambda: len(driver.find_elements(By.CSS_SELECTOR, ".tile")) == args.cameras, 60)
        time.sleep(5)
        driver.execute_script("window.zovraWall.lags.length = 0")
        time.sleep(args.seconds)
        lags = driver.execute_script("return window.zovraWall.lags.slice()")
        print(f"{args.cameras} cameras, {args.seconds} s, {len(lags)} box moves: frame to painted box "
              f"p50 {percentile(lags, 50)} ms, p99 {percentile(lags, 99)} ms, max {max(lags)} ms")
        result(f"console live wall, {args.cameras} cameras: frame to painted box p50 (ms)", percentile(lags, 50))
        result(f"console live wall, {args.cameras} cameras: frame to painted box p99 (ms)", percentile(lags, 99),
               target="< 250")
        if args.memory_minutes:
            samples = []
            end = time.time() + args.memory_minutes * 60
            while time.time() < end:
                samples.append(driver.execute_script("return performance.memory.usedJSHeapSize") / 1e6)
                time.sleep(30)
            quarter = max(1, len(samples) // 4)
            print(f"JS heap over {args.memory_minutes:g} min: first quarter mean {statistics.mean(samples[:quarter]):.1f} MB, "
                  f"last quarter mean {statistics.mean(samples[-quarter:]):.1f} MB, max {max(samples):.1f} MB "
                  f"({len(samples)} samples)")
            first, last = statistics.mean(samples[:quarter]), statistics.mean(samples[-quarter:])
            result(f"console live wall, JS heap over {args.memory_minutes:g} min: last quarter against the first (MB)",
                   f"{last:.2f}", f"{first:.2f}", f"{last / first:.3f}", "flat")
    finally:
        if driver is not None:
            driver.quit()
        console.close()


def pictures(driver, console, args):
    # A 640x480 JPEG (about what a gateway's low-rate snapshot is) for every camera every 2 s.
    jpeg = pathlib.Path(tempfile.mkdtemp(prefix="zovra-bench-")) / "live.jpg"
    subprocess.run(["convert", "-size", "640x480", "plasma:", "-quality", "80", f"jpg:{jpeg}"], check=True, timeout=60)
    console.command(f"pictures 2000 {jpeg}")
    api = console.session("admin")
    wait_for(lambda: len(api.get("/api/cameras")["cameras"]) >= args.cameras, 120, 1, "every camera reported")
    driver.get(console.url + "/live")
    wait_for(lambda: driver.execute_script("return document.querySelectorAll('.view img[src]').length") > 0, 60)
    time.sleep(10)
    read = """const w = window.zovraWall; return [w.pictures, w.pictureFetches, performance.memory.usedJSHeapSize,
              document.querySelectorAll('.view img[src]').length, document.querySelectorAll('.view img').length]"""
    start = driver.execute_script(read)
    samples = []
    end = time.time() + args.seconds
    while time.time() < end:
        time.sleep(5)
        samples.append(driver.execute_script(read))
    last = samples[-1]
    heap = [s[2] / 1e6 for s in samples]
    quarter = max(1, len(heap) // 4)
    print(f"{args.cameras} cameras, {args.per_page} per page, a {jpeg.stat().st_size // 1024} KiB picture per camera every "
          f"2 s, {args.seconds} s: {(last[0] - start[0]) / args.seconds:.1f} announced/s, "
          f"{(last[1] - start[1]) / args.seconds:.1f} fetched/s; images {last[4]}, holding a picture {last[3]}; "
          f"JS heap first quarter mean {statistics.mean(heap[:quarter]):.1f} MB, last quarter mean "
          f"{statistics.mean(heap[-quarter:]):.1f} MB, max {max(heap):.1f} MB")
    console.command("pictures 0")


if __name__ == "__main__":
    main()
