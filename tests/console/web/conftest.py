"""Fixtures of the browser tests: the console fixture program (simulated cameras, gateway, private
mosquitto, console on SQLite) and headless Chromium through Selenium, with a screenshot of the
page kept for every failed test."""
import json
import os
import pathlib
import queue
import shutil
import subprocess
import tempfile
import threading
import time
import urllib.request
from http.cookiejar import CookieJar

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

HERE = pathlib.Path(__file__).resolve().parent
ARTEFACTS = pathlib.Path(os.environ.get("ZOVRA_WEB_ARTEFACTS", HERE.parents[2] / "build" / "web-artefacts"))
CAMERAS = 3
PASSWORDS = {"admin": "admin-pass-1", "olga": "operator-pass-1", "vera": "viewer-pass-1"}
ROLES = {"admin": "admin", "olga": "operator", "vera": "viewer"}


class Console:
    """The fixture program, steered through its stdin."""

    def __init__(self, harness: str, cameras: int):
        self.state = tempfile.mkdtemp(prefix="zovra-web-")
        self.proc = subprocess.Popen([harness, str(cameras), self.state], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.lines: "queue.Queue[str]" = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        info = json.loads(self._line(60))
        self.url = info["url"]
        self.broker_port = info["broker_port"]
        self.cameras = info["cameras"]

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())

    def _line(self, timeout):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("the console fixture did not answer")

    def command(self, text: str) -> None:
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        answer = self._line(30)
        assert answer == "ok", answer

    def close(self):
        try:
            self.proc.stdin.write("quit\n")
            self.proc.stdin.flush()
            self.proc.wait(30)
        except Exception:
            self.proc.kill()
            self.proc.wait(10)
        shutil.rmtree(self.state, ignore_errors=True)

    # The API as a machine client sees it: a cookie session of its own.
    def session(self, user: str) -> "ApiClient":
        return ApiClient(self.url, user, PASSWORDS[user])


class ApiClient:
    def __init__(self, url, user, password):
        self.url = url
        self.opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(CookieJar()))
        self.csrf = self.call("POST", "/api/login", {"user": user, "password": password})[1]["csrf_token"]

    def call(self, method, path, body=None, raw=False):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.url + path, data=data, method=method)
        if body is not None:
            request.add_header("Content-Type", "application/json")
        if getattr(self, "csrf", None):
            request.add_header("X-CSRF-Token", self.csrf)
        try:
            with self.opener.open(request, timeout=30) as r:
                payload = r.read()
                return r.status, (payload if raw else (json.loads(payload) if payload else None))
        except urllib.error.HTTPError as e:
            payload = e.read()
            return e.code, (json.loads(payload) if payload else None)

    def get(self, path, raw=False):
        status, body = self.call("GET", path, raw=raw)
        assert status == 200, (path, status, body)
        return body


def wait_for(predicate, timeout=20.0, step=0.2, what="condition"):
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        try:
            last = predicate()
            if last:
                return last
        except Exception as e:  # the page may be between two renders
            last = e
        time.sleep(step)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


@pytest.fixture(scope="session")
def console():
    harness = os.environ.get("ZOVRA_WEB_HARNESS") or str(HERE.parents[2] / "build" / "tests" / "console_web_harness")
    c = Console(harness, CAMERAS)
    for user, role in ROLES.items():
        c.command(f"user {user} {role} {PASSWORDS[user]}")
    yield c
    c.close()


def chromium_options(profile: str) -> webdriver.ChromeOptions:
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage", "--window-size=1280,900",
                 f"--user-data-dir={profile}"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return options


@pytest.fixture
def browser(request):
    profile = tempfile.mkdtemp(prefix="zovra-chromium-")
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=chromium_options(profile))
    driver.set_page_load_timeout(60)
    yield driver
    report = getattr(request.node, "rep_call", None)
    if report is not None and report.failed:
        ARTEFACTS.mkdir(parents=True, exist_ok=True)
        driver.save_screenshot(str(ARTEFACTS / f"{request.node.name}.png"))
        (ARTEFACTS / f"{request.node.name}.html").write_text(driver.page_source)
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)


@pytest.hookimpl(tryfirst=True, hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, "rep_" + report.when, report)


def login(driver, console, user, page="live"):
    driver.get(f"{console.url}/login?next={page}")
    driver.find_element(By.ID, "user").send_keys(user)
    driver.find_element(By.ID, "password").send_keys(PASSWORDS[user])
    driver.find_element(By.ID, "login-button").click()
    WebDriverWait(driver, 20).until(lambda d: d.find_elements(By.ID, "logout"))
