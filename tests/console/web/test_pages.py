"""The operator's pages in headless Chromium against simulated cameras, a gateway, mosquitto and the
console: what a guard, a nurse and an admin do and see."""
import csv
import io
import json
import os
import pathlib
import subprocess
import threading
import time
import urllib.error
import urllib.request

import pytest
from selenium.webdriver.common.by import By

from conftest import ARTEFACTS, HERE, ApiClient, login, wait_for

PAGES = ["live", "fevers", "history", "cameras", "users"]


def boxes(driver):
    """Each camera's boxes as {camera: {track: (left, top)}}."""
    return driver.execute_script("""
        const out = {};
        for (const tile of document.querySelectorAll('.tile')) {
          const b = {};
          for (const box of tile.querySelectorAll('.box')) b[box.dataset.track] = [box.style.left, box.style.top];
          out[tile.dataset.camera] = b;
        }
        return out;""")


def test_login_rejects_a_wrong_password_in_plain_words(browser, console):
    browser.get(console.url + "/live")
    wait_for(lambda: "/login" in browser.current_url and browser.find_elements(By.ID, "login-button"),
             what="redirect to the login page")
    browser.find_element(By.ID, "user").send_keys("olga")
    browser.find_element(By.ID, "password").send_keys("not-the-password")
    browser.find_element(By.ID, "login-button").click()
    wait_for(lambda: "Wrong user name or password" in browser.find_element(By.ID, "notice").text, what="the error")
    assert "not-the-password" not in browser.current_url


def test_live_wall_shows_every_camera_with_moving_boxes(browser, console):
    login(browser, console, "olga")
    wait_for(lambda: sorted(t.get_attribute("data-camera") for t in browser.find_elements(By.CSS_SELECTOR, ".tile"))
             == sorted(console.cameras), what="a tile per camera")
    wait_for(lambda: all(t.get_attribute("data-online") == "true" for t in browser.find_elements(By.CSS_SELECTOR, ".tile")),
             what="every camera online")
    # A box moves: the same track is seen at two different places.
    seen = {}

    def moved():
        for camera, tracks in boxes(browser).items():
            for track, place in tracks.items():
                first = seen.setdefault((camera, track), place)
                if first != place:
                    return True
        return False
    wait_for(moved, timeout=30, what="a box that moves")
    ARTEFACTS.mkdir(parents=True, exist_ok=True)
    browser.save_screenshot(str(ARTEFACTS / "live-wall.png"))  # the README's picture comes from here


def publish_live_picture(console, camera, picture, captured_at):
    """A live picture as the gateway sends it: retained, QoS 0, with its captured_at property."""
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(console.broker_port), "-V", "5", "-q", "0", "-r",
                    "-t", f"zovra/{camera}/picture/live", "-D", "publish", "user-property", "captured_at", captured_at,
                    "-f", str(picture)], check=True, timeout=20)


def iso(seconds_ago=0.0):
    t = time.time() - seconds_ago
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t)) + ".%03dZ" % int(t % 1 * 1000)


def tile_picture(driver, camera):
    """The tile's image: (src, natural width, natural height, stale, age label), None without one."""
    return driver.execute_script("""
        const tile = document.querySelector(`.tile[data-camera="${arguments[0]}"]`);
        const img = tile && tile.querySelector('.view img');
        if (!img || img.hidden || !img.complete || !img.naturalWidth) return null;
        const age = tile.querySelector('.picture-age');
        return [img.src, img.naturalWidth, img.naturalHeight, tile.classList.contains('picture-stale'),
                age.hidden ? '' : age.textContent];""", camera)


def test_tiles_show_each_cameras_live_picture_under_the_boxes_and_its_changes(browser, console, tmp_path):
    camera, other = console.cameras[0], console.cameras[1]
    pictures = []
    for i, size in enumerate(("37x23", "41x29", "43x31")):
        pictures.append(tmp_path / f"live-{i}.jpg")
        subprocess.run(["convert", "-size", size, "gradient:navy-orange", f"jpg:{pictures[-1]}"], check=True, timeout=30)
    api = console.session("vera")
    # Once the gateway publishes live pictures itself (every 2 s), ours are soon replaced: then only
    # the change is checked, not which picture it was.
    gateway_publishes = api.call("GET", f"/api/cameras/{other}/live.jpg", raw=True)[0] == 200
    publish_live_picture(console, camera, pictures[0], iso())
    login(browser, console, "vera")
    first = wait_for(lambda: tile_picture(browser, camera), what="the tile's live picture")
    assert first[0].startswith("blob:")
    if not gateway_publishes:
        assert first[1:3] == [37, 23]
    # The picture lies under the boxes, in the same view.
    assert browser.execute_script(f"""return document.querySelector('.tile[data-camera="{camera}"] .view').firstElementChild.tagName""") == "IMG"
    publish_live_picture(console, camera, pictures[1], iso())
    second = wait_for(lambda: (lambda p: p if p and p[0] != first[0] else None)(tile_picture(browser, camera)),
                      what="the tile's image to change")
    if not gateway_publishes:
        assert second[1:3] == [41, 29] and not second[3]
    # The replaced picture's object URL is let go.
    wait_for(lambda: browser.execute_async_script("""
        const done = arguments[1];
        fetch(arguments[0]).then(() => done(false), () => done(true));""", first[0]), what="the old object URL revoked")
    assert browser.find_element(By.CSS_SELECTOR, f'.tile[data-camera="{camera}"] .view img').get_attribute("alt") \
        == f"live picture of {camera}"
    if not gateway_publishes:
        # A picture taken minutes ago is not live: the tile says so.
        publish_live_picture(console, camera, pictures[2], iso(600))
        stale = wait_for(lambda: (lambda p: p if p and p[1] == 43 and p[3] else None)(tile_picture(browser, camera)),
                         what="the old picture marked")
        assert stale[4].startswith("picture from "), stale
        # The large view shows the same picture.
        browser.find_element(By.CSS_SELECTOR, f'.tile[data-camera="{camera}"] .open').click()
        wait_for(lambda: browser.find_element(By.CSS_SELECTOR, ".tile.large .view img").size["width"] > 300,
                 what="the picture large")
        browser.find_element(By.CSS_SELECTOR, ".tile.large .open").click()
    # A camera gone offline: its last picture is shown as such (the availability as a gateway sends it).
    def availability(state):
        subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(console.broker_port), "-q", "1", "-r",
                        "-t", f"zovra/{camera}/availability", "-m", state], check=True, timeout=20)
    availability("offline")
    wait_for(lambda: (lambda p: p and p[3] and p[4].endswith("camera offline"))(tile_picture(browser, camera)),
             what="the picture marked offline")
    availability("online")
    wait_for(lambda: (lambda p: p and "offline" not in p[4])(tile_picture(browser, camera)), what="back online")


def test_fever_raises_the_alert_within_3_s_and_is_acknowledged_with_a_note(browser, console):
    # The time each fever message passes the broker, as a subscriber sees it.
    arrivals = []
    sub = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(console.broker_port), "-t", "zovra/+/fever", "-v"],
                           stdout=subprocess.PIPE, text=True)
    threading.Thread(target=lambda: [arrivals.append((time.time(), line.split()[0])) for line in sub.stdout],
                     daemon=True).start()
    try:
        login(browser, console, "olga")
        wait_for(lambda: len(browser.find_elements(By.CSS_SELECTOR, ".tile")) == len(console.cameras), what="the tiles")
        time.sleep(1)  # the live stream is open
        ready = time.time()
        arrived, topic = wait_for(lambda: next(((t, c) for t, c in arrivals if t > ready), None), timeout=60,
                                  what="a fever message")
        shown = wait_for(lambda: (lambda v: v and int(v) / 1000 >= arrived - 0.5 and int(v) / 1000)(
            browser.find_element(By.ID, "fever-alert").get_attribute("data-shown-at")), timeout=10, step=0.05,
            what="the alert after the message")
        assert shown - arrived < 3.0, (arrived, shown)
        camera = browser.find_element(By.ID, "fever-alert").get_attribute("data-camera")
        assert any(c == f"zovra/{camera}/fever" for t, c in arrivals if t >= arrived - 0.5), (camera, arrivals)
        assert browser.find_element(By.ID, "fever-alert").is_displayed()
    finally:
        sub.terminate()

    browser.get(console.url + "/fevers")
    form = wait_for(lambda: browser.find_elements(By.CSS_SELECTOR, "#open-fevers form.ack"), what="an open fever")[0]
    fever_id = form.get_attribute("data-fever")
    count_before = int(browser.find_element(By.ID, "fever-count").get_attribute("data-count"))
    assert count_before >= 1 and browser.title.startswith(f"({count_before}) ")
    form.find_element(By.TAG_NAME, "textarea").send_keys("sent to the nurse <b>now</b>")
    form.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
    card = wait_for(lambda: browser.find_element(By.CSS_SELECTOR, f'#done-fevers article[data-fever="{fever_id}"]'),
                    what="the fever among the acknowledged")
    assert "sent to the nurse <b>now</b>" in card.text and not card.find_elements(By.TAG_NAME, "b")

    login(browser, console, "admin", page="users")
    row = wait_for(lambda: browser.find_element(By.CSS_SELECTOR, '#audit-rows tr[data-action="fever.acknowledge"]'),
                   what="the acknowledgement in the audit log")
    assert "olga" in row.text


def test_viewer_sees_fevers_without_acknowledging(browser, console):
    api = console.session("vera")
    wait_for(lambda: api.get("/api/fevers?acknowledged=false")["fevers"], timeout=60, what="an open fever")
    fever = api.get("/api/fevers?acknowledged=false")["fevers"][0]
    login(browser, console, "vera", page="fevers")
    card = wait_for(lambda: browser.find_element(By.CSS_SELECTOR, f'#open-fevers article[data-fever="{fever["id"]}"]'),
                    what="the fever card")
    assert not card.find_elements(By.TAG_NAME, "form") and "Waiting for an operator" in card.text
    assert not [a for a in browser.find_elements(By.CSS_SELECTOR, "nav a") if a.text == "Users"]
    status, body = api.call("POST", f"/api/fevers/{fever['id']}/acknowledge", {"note": "not mine to do"})
    assert (status, body["error"]) == (403, "forbidden")


def test_history_table_csv_and_store_agree_and_chart_equals_statistics(browser, console):
    api = console.session("admin")
    camera = console.cameras[0]
    wait_for(lambda: len(api.get(f"/api/screenings?limit=5&camera={camera}")["screenings"]) >= 2, timeout=60,
             what="a few screenings")
    time.sleep(5)
    login(browser, console, "admin", page="history")
    browser.execute_script("""
        const f = document.getElementById('f-camera');
        f.value = arguments[0]; f.dispatchEvent(new Event('change'));""", camera)
    wait_for(lambda: browser.find_elements(By.CSS_SELECTOR, f'#f-camera option[value="{camera}"]'), what="the camera list")
    browser.find_element(By.ID, "f-camera").send_keys(camera)
    # A period that ended a few seconds ago, so the store does not grow under the comparison.
    browser.execute_script("document.getElementById('f-to').value = arguments[0];",
                           time.strftime("%Y-%m-%dT%H:%M:%S", time.localtime(time.time() - 5)))
    browser.find_element(By.CSS_SELECTOR, "#filters button[type=submit]").click()
    time.sleep(1.5)
    wait_for(lambda: browser.find_elements(By.CSS_SELECTOR, "#rows tr[data-id]"), what="table rows")
    href = browser.find_element(By.ID, "csv").get_attribute("href")
    query = href.split("?", 1)[1]
    assert f"camera={camera}" in query and "to=" in query
    table_ids = [int(r.get_attribute("data-id")) for r in browser.find_elements(By.CSS_SELECTOR, "#rows tr[data-id]")]
    store = api.get("/api/screenings?limit=1000&" + query)
    csv_rows = list(csv.DictReader(io.StringIO(api.get("/api/screenings.csv?" + query, raw=True).decode())))
    assert [int(r["id"]) for r in csv_rows] == [s["id"] for s in store["screenings"]]
    assert table_ids == [s["id"] for s in store["screenings"]][:50]
    assert {r["camera"] for r in csv_rows} == {camera}

    stats = api.get("/api/statistics?bucket=hour&" + "&".join(p for p in query.split("&") if not p.startswith("fever")))
    chart = browser.execute_script("""
        return [...document.querySelectorAll('#chart-buckets g.bucket')].map((g) => [g.dataset.start,
          Number(g.querySelector('.bar-screened').dataset.value), Number(g.querySelector('.bar-fevers').dataset.value)]);""")
    assert chart == [[r["start"], r["screened"], r["fevers"]] for r in stats["rows"]]
    histogram_total = browser.execute_script(
        "return [...document.querySelectorAll('#chart-histogram .bin')].reduce((n, b) => n + Number(b.dataset.value), 0);")
    assert histogram_total == sum(1 for s in store["screenings"] if s["highest"] is not None)


def test_a_stopped_camera_shows_offline_then_online(browser, console):
    login(browser, console, "vera", page="cameras")
    camera = console.cameras[-1]
    row = f'#camera-rows tr[data-camera="{camera}"]'
    wait_for(lambda: browser.find_element(By.CSS_SELECTOR, row).get_attribute("data-online") == "true", what="online")
    console.command(f"stop {len(console.cameras) - 1}")
    try:
        wait_for(lambda: browser.find_element(By.CSS_SELECTOR, row).get_attribute("data-online") == "false",
                 timeout=30, what="offline")
        assert browser.find_element(By.CSS_SELECTOR, row + " .state").text == "offline"
    finally:
        console.command(f"start {len(console.cameras) - 1}")
    wait_for(lambda: browser.find_element(By.CSS_SELECTOR, row).get_attribute("data-online") == "true",
             timeout=40, what="online again")
    assert int(browser.find_element(By.CSS_SELECTOR, row + " .reconnects").text) >= 1
    assert browser.find_elements(By.CSS_SELECTOR, row + ' svg.timeline rect[data-online="false"]')


HOSTILE = '<script>window.hacked=1</script><img src=x onerror="window.hacked=2">'


def test_hostile_text_from_a_camera_stays_text(browser, console):
    # A camera's mask text and track id are free text: markup in them must show as typed.
    now = time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime())
    camera = console.cameras[0]
    for kind in ("new", "end"):
        payload = ('{"event_id": "hostile-%s", "type": "%s", "camera": "%s", "track_id": "%s", "face_id": 9,'
                   ' "box": {"left": 0.1, "top": 0.1, "width": 0.2, "height": 0.2},'
                   ' "temperature": {"current": 36.5, "highest": 36.6}, "mask": "%s", "frames": 3,'
                   ' "first_seen": "%s", "time": "%s"}') % (kind, kind, camera, HOSTILE.replace('"', '\\"'),
                                                            HOSTILE.replace('"', '\\"'), now, now)
        subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(console.broker_port), "-q", "1",
                        "-t", f"zovra/{camera}/track", "-m", payload], check=True, timeout=20)
    api = console.session("admin")
    wait_for(lambda: any(s["mask"] == HOSTILE for s in api.get(f"/api/screenings?camera={camera}&limit=50")["screenings"]),
             what="the hostile screening recorded")
    login(browser, console, "admin", page="history")
    cell = wait_for(lambda: [td for td in browser.find_elements(By.CSS_SELECTOR, "#rows td") if td.text == HOSTILE],
                    what="the text shown as typed")
    assert cell and not browser.find_elements(By.CSS_SELECTOR, "#rows img, #rows script")
    assert browser.execute_script("return window.hacked === undefined")


def test_session_end_sends_back_to_login_in_plain_words(browser, console):
    login(browser, console, "olga", page="history")
    # The session ends on the server (as at its expiry); the next request finds it gone.
    browser.execute_script("""
        const csrf = await (await fetch('/api/session')).json();
        await fetch('/api/logout', {method: 'POST', headers: {'X-CSRF-Token': csrf.csrf_token}});""")
    browser.find_element(By.CSS_SELECTOR, "#filters button[type=submit]").click()
    wait_for(lambda: "/login" in browser.current_url and "session has ended" in browser.find_element(By.ID, "notice").text,
             what="the login page saying why")


# axe-core comes from npm at the version and checksum of package-lock.json beside this file; the
# console_web_axe_core test installs it into the build folder and names it in ZOVRA_AXE.
AXE = pathlib.Path(os.environ["ZOVRA_AXE"]).read_text()


@pytest.mark.parametrize("page", PAGES + ["login"])
def test_no_serious_accessibility_violations(browser, console, page):
    if page == "login":
        browser.get(console.url + "/login")
    else:
        login(browser, console, "admin", page=page)
    wait_for(lambda: browser.execute_script("return document.querySelectorAll('main > *').length") > 2, what="the page built")
    time.sleep(1.0)
    browser.execute_script(AXE)
    result = browser.execute_async_script("""
        const done = arguments[arguments.length - 1];
        axe.run(document, {resultTypes: ['violations']}).then((r) => done(r.violations.map((v) =>
          ({id: v.id, impact: v.impact, nodes: v.nodes.slice(0, 3).map((n) => n.html)})))).catch((e) => done(String(e)));""")
    assert isinstance(result, list), result
    bad = [v for v in result if v["impact"] in ("serious", "critical")]
    assert not bad, bad


def test_pages_run_under_a_policy_without_inline_scripts(console):
    import urllib.error
    import urllib.request
    with urllib.request.urlopen(console.url + "/live", timeout=20) as r:
        policy = r.headers["Content-Security-Policy"]
        html = r.read().decode()
    assert "script-src 'self'" in policy and "unsafe-inline" not in policy and "frame-ancestors 'none'" in policy
    assert "<script>" not in html and 'type="module" src="/web/live.js"' in html and "@PAGE@" not in html
    # Asset names are looked up among the embedded files, never opened as paths.
    for path in ("/web/..%2f..%2fetc%2fpasswd", "/web/../CMakeLists.txt", "/web/", "/web/nothing.js"):
        try:
            with urllib.request.urlopen(console.url + path, timeout=20) as r:
                status, body = r.status, r.read()
        except urllib.error.HTTPError as e:
            status, body = e.code, e.read()
        assert status in (401, 404) and b"root:" not in body and b"cmake" not in body.lower(), (path, status)


def test_admin_adds_a_user_and_changes_the_role_keeping_the_password(browser, console):
    login(browser, console, "admin", page="users")
    wait_for(lambda: browser.find_elements(By.CSS_SELECTOR, '#user-rows tr[data-user="admin"]'), what="the user list")
    browser.find_element(By.ID, "u-name").send_keys("nina")
    browser.find_element(By.ID, "u-role").send_keys("viewer")
    browser.find_element(By.ID, "u-password").send_keys("nurse-pass-1")
    browser.find_element(By.ID, "u-save").click()
    row = '#user-rows tr[data-user="nina"]'
    wait_for(lambda: browser.find_element(By.CSS_SELECTOR, row).get_attribute("data-role") == "viewer", what="nina added")
    browser.find_element(By.ID, "role-nina").send_keys("operator")
    [b for b in browser.find_elements(By.CSS_SELECTOR, row + " button") if b.text == "Change role"][0].click()
    wait_for(lambda: browser.find_element(By.CSS_SELECTOR, row).get_attribute("data-role") == "operator", what="nina promoted")
    actions = [r.text for r in browser.find_elements(By.CSS_SELECTOR, "#audit-rows tr")]
    assert any("user.create" in a and "nina as viewer" in a for a in actions)
    assert any("user.update" in a and "nina as operator" in a for a in actions)
    # The password still works, and the new role holds at once.
    from conftest import ApiClient
    nina = ApiClient(console.url, "nina", "nurse-pass-1")
    assert nina.get("/api/session")["role"] == "operator"

    admin, viewer = console.session("admin"), console.session("vera")
    for client, path, body, status, error in [
        (viewer, "/api/users/olga/role", {"role": "admin"}, 403, "forbidden"),
        (admin, "/api/users/admin/role", {"role": "viewer"}, 409, "conflict"),
        (admin, "/api/users/nobody/role", {"role": "viewer"}, 404, "not_found"),
        (admin, "/api/users/olga/role", {"role": "root"}, 400, "bad_request"),
        (admin, "/api/users/olga/role", {}, 400, "bad_request"),
    ]:
        got = client.call("POST", path, body)
        assert (got[0], got[1]["error"]) == (status, error), (path, body, got)


def first_track_update(api, path, last_event_id=None, seconds=15):
    import urllib.request
    request = urllib.request.Request(api.url + path)
    if last_event_id:
        request.add_header("Last-Event-ID", last_event_id)
    event, fields, end = {}, {}, time.monotonic() + seconds
    with api.opener.open(request, timeout=seconds) as stream:
        while time.monotonic() < end:
            try:
                line = stream.readline().decode().rstrip("\n")
            except TimeoutError:  # a quiet stream
                break
            if line:
                key, _, value = line.partition(": ")
                fields[key] = value
                continue
            if fields.get("event") == "track" and '"type":"update"' in fields.get("data", "").replace(" ", ""):
                event = fields
                break
            fields = {}
    return event


@pytest.mark.parametrize("last_event_id", [None, "1"])
def test_live_stream_carries_track_updates_without_ids_when_asked(console, last_event_id):
    # The wall moves boxes with track updates; they are not stored, so they carry no id, also
    # after a reconnect that replays from Last-Event-ID.
    api = console.session("vera")
    event = first_track_update(api, "/api/live?updates=true", last_event_id)
    assert event, "no track update within 15 s"
    assert "id" not in event
    assert not first_track_update(api, "/api/live", last_event_id, seconds=3)


def test_keyboard_alone_logs_in_and_opens_a_camera_large_on_a_portrait_tablet(browser, console):
    from selenium.webdriver.common.keys import Keys
    browser.set_window_size(768, 1024)
    browser.get(console.url + "/login")
    wait_for(lambda: browser.switch_to.active_element.get_attribute("id") == "user", what="the user field focused")
    browser.switch_to.active_element.send_keys("olga", Keys.TAB, "operator-pass-1", Keys.ENTER)
    wait_for(lambda: len(browser.find_elements(By.CSS_SELECTOR, ".tile")) == len(console.cameras), what="the wall")
    assert browser.execute_script("return document.documentElement.scrollWidth <= window.innerWidth")
    opener = browser.find_element(By.CSS_SELECTOR, ".tile .open")
    tile = opener.find_element(By.XPATH, "ancestor::article")
    # Tab from the top of the page to the first tile's button, then Enter and Escape.
    browser.find_element(By.TAG_NAME, "body").click()
    for _ in range(40):
        browser.switch_to.active_element.send_keys(Keys.TAB)
        if browser.switch_to.active_element == opener:
            break
    assert browser.switch_to.active_element == opener
    opener.send_keys(Keys.ENTER)
    wait_for(lambda: "large" in tile.get_attribute("class") and len([t for t in browser.find_elements(By.CSS_SELECTOR, ".tile")
                                                                   if t.is_displayed()]) == 1, what="the camera large")
    browser.switch_to.active_element.send_keys(Keys.ESCAPE)
    wait_for(lambda: "large" not in tile.get_attribute("class"), what="back to the wall")


def test_a_fever_shows_its_visible_and_thermal_pictures(browser, console):
    api = console.session("olga")
    # The gateway publishes both pictures of every fever: the simulated camera's 960 x 540 snapshot
    # and the thermal frame's false-colour PNG.
    fever = wait_for(lambda: next((f for f in api.get("/api/fevers?acknowledged=false&limit=20")["fevers"]
                                   if len(api.get(f"/api/fevers/{f['id']}")["pictures"]) == 2), None),
                     timeout=60, what="an open fever with both pictures recorded")
    login(browser, console, "olga", page="fevers")
    card = f'article[data-fever="{fever["id"]}"]'
    wait_for(lambda: len(browser.find_elements(By.CSS_SELECTOR, card + " .pictures img")) == 2, what="the pictures")
    images = browser.find_elements(By.CSS_SELECTOR, card + " .pictures img")
    assert [i.get_attribute("alt").split(" ")[0] for i in images] == ["Visible", "Thermal"]

    def widths():
        found = browser.find_elements(By.CSS_SELECTOR, card + " .pictures img")
        return [browser.execute_script("return arguments[0].complete && arguments[0].naturalWidth", i) for i in found]
    wait_for(lambda: widths()[0] == 960 and widths()[1] in (160, 192, 256), what="the pictures decoded")


def test_admin_disables_a_user_who_then_cannot_log_in_and_enables_them_again(browser, console):
    console.command("user dora viewer dora-pass-1")
    dora = ApiClient(console.url, "dora", "dora-pass-1")
    assert dora.call("GET", "/api/session")[0] == 200
    login(browser, console, "admin", page="users")
    row = '#user-rows tr[data-user="dora"]'
    toggle = wait_for(lambda: browser.find_element(By.CSS_SELECTOR, row + " .toggle-state"), what="dora's row")
    assert toggle.text == "Disable" and toggle.get_attribute("aria-label") == "Disable dora"
    own = browser.find_element(By.CSS_SELECTOR, '#user-rows tr[data-user="admin"] .toggle-state')
    assert not own.is_enabled(), "an admin cannot disable their own account"
    toggle.click()
    browser.switch_to.alert.accept()
    wait_for(lambda: browser.find_element(By.CSS_SELECTOR, row).get_attribute("data-disabled") == "true", what="dora disabled")
    assert "disabled since" in browser.find_element(By.CSS_SELECTOR, row + " .account").text
    wait_for(lambda: browser.find_elements(By.CSS_SELECTOR, '#audit-rows tr[data-action="user.disable"]'), what="the audit line")
    assert dora.call("GET", "/api/session")[0] == 401, "the session outlived the disable"
    # Refused like a wrong password (one failed login: the throttle counts them per address too).
    request = urllib.request.Request(console.url + "/api/login", method="POST", headers={"Content-Type": "application/json"},
                                     data=json.dumps({"user": "dora", "password": "dora-pass-1"}).encode())
    with pytest.raises(urllib.error.HTTPError) as refused:
        urllib.request.urlopen(request, timeout=20)
    assert refused.value.code == 401
    assert json.loads(refused.value.read())["message"] == "wrong user name or password"
    browser.find_element(By.CSS_SELECTOR, row + " .toggle-state").click()
    wait_for(lambda: browser.find_element(By.CSS_SELECTOR, row).get_attribute("data-disabled") == "false", what="dora enabled")
    assert browser.find_element(By.CSS_SELECTOR, row + " .toggle-state").text == "Disable"
    assert ApiClient(console.url, "dora", "dora-pass-1").call("GET", "/api/session")[0] == 200
