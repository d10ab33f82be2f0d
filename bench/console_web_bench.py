#!/usr/bin/python3
"""The live wall in headless Chromium: lag from a face frame (the gateway's time stamp as camsim's
frame arrives over loopback) to the frame that paints its box, p50 and p99; the page's JS heap over
time; the time to draw the wall with many cameras.

    bench/console_web_bench.py latency --cameras 50 --seconds 60 [--memory-minutes 30]
    bench/console_web_bench.py load --cameras 200
"""
import argparse
import pathlib
import statistics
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
    parser.add_argument("what", choices=["latency", "load"])
    parser.add_argument("--cameras", type=int, default=50)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--memory-minutes", type=float, default=0)
    parser.add_argument("--harness", default=str(HERE.parent / "build" / "tests" / "console_web_harness"))
    args = parser.parse_args()
    console = Console(args.harness, args.cameras)
    driver = None
    try:
        for user, role in ROLES.items():
            console.command(f"user {user} {role} {PASSWORDS[user]}")
        driver = browser()
        login(driver, console, "admin", page="live")
        driver.execute_script("localStorage.setItem('zovra-wall-size', '200')")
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


if __name__ == "__main__":
    main()
