// The live wall: a tile per camera with its live picture under the current faces' boxes and
// temperatures, moved by the live stream's track messages; availability; fevers raise the banner
// (and a tone when switched on). Pictures are fetched for tiles in view only, one image element
// per tile, each object URL revoked once replaced.
import { api, el, formatTemperature, formatTime, notify, plainWords, refreshFeverCount, startPage } from './common.js';

const STALE_MS = 4000;  // a box without an update for this long has left (its end may be lost)
const PICTURE_STALE_MS = 10000;  // the gateway sends one every few seconds: older is not live
const SIZES = [12, 24, 48, 100, 200];

const hotTracks = new Set();  // tracks a fever was reported for, the latest 2000

function markHot(trackId) {
  hotTracks.add(trackId);
  for (const old of hotTracks) {
    if (hotTracks.size <= 2000) break;
    hotTracks.delete(old);
  }
}
const tiles = new Map();  // camera id -> {root, view, status, faces, tracks: Map(track id -> {node, seen})}
let cameras = [];
let page = 0;
let perPage = Number(localStorage.getItem('zovra-wall-size')) || 24;
let sound = localStorage.getItem('zovra-wall-sound') === 'on';
let audio = null;
// Read by the tests and the benchmark: counts, when the wall was first drawn, and the lag from a
// frame's time stamp to the frame painted with its box (the latest 20000).
const stats = { updates: 0, fevers: 0, readyMs: null, lags: [], pictures: 0, pictureFetches: 0 };
window.zovraWall = stats;
let painting = [];

function notePaint(frameTime) {
  const t = Date.parse(frameTime);
  if (Number.isNaN(t)) return;
  if (!painting.length) {
    requestAnimationFrame(() => {
      const now = Date.now();
      performance.mark('boxes-painted', { detail: { boxes: painting.length } });
      if (performance.getEntriesByName('boxes-painted').length > 1000) performance.clearMarks('boxes-painted');
      for (const at of painting) stats.lags.push(now - at);
      if (stats.lags.length > 20000) stats.lags.splice(0, stats.lags.length - 20000);
      painting = [];
    });
  }
  painting.push(t);
}

const main = document.getElementById('main');
const banner = el('div', { class: 'alert-banner', id: 'fever-alert', role: 'alert', hidden: true });
const wall = el('div', { class: 'wall', id: 'wall' });
const pager = el('div', { class: 'toolbar', id: 'pager' });

function tone() {
  if (!sound) return;
  try {
    audio = audio || new AudioContext();
    const osc = audio.createOscillator();
    const gain = audio.createGain();
    osc.frequency.value = 880;
    gain.gain.value = 0.2;
    osc.connect(gain).connect(audio.destination);
    osc.start();
    osc.stop(audio.currentTime + 0.6);
  } catch (e) { /* no audio device */ }
}

function setOnline(tile, online, changed) {
  tile.root.classList.toggle('is-offline', online === false);
  tile.status.className = online === false ? 'offline' : online ? 'online' : 'muted';
  tile.status.textContent = online === false ? 'offline' : online ? 'online' : 'unknown';
  tile.root.dataset.online = String(online);
  if (changed) tile.status.title = 'since ' + formatTime(changed);
  showAge(tile);
}

function buildTile(camera) {
  const open = el('button', { type: 'button', class: 'open secondary', 'aria-expanded': 'false' }, 'Open large');
  const status = el('span', {});
  const img = el('img', { class: 'live-picture', alt: '', hidden: true });
  const age = el('span', { class: 'picture-age', hidden: true });
  const view = el('div', { class: 'view', role: 'img', 'aria-label': 'live picture and faces in view of ' + camera.id }, img, age);
  const faces = el('span', { class: 'faces' }, '0 faces');
  const hottest = el('span', { class: 'hottest' }, '—');
  const root = el('article', { class: 'tile', dataset: { camera: camera.id }, 'aria-label': 'camera ' + camera.id },
    el('header', {}, el('h2', {}, camera.id), status, open), view, el('footer', {}, faces, hottest));
  const tile = { id: camera.id, root, view, status, faces, hottest, open, tracks: new Map(), fever: false,
    picture: { img, age, url: null, replaced: [], shown: 0, wanted: 0, tried: false, loading: false, again: false, capturedAt: null, ageMs: 0, fetchedAt: 0 } };
  open.addEventListener('click', () => toggleLarge(tile));
  // The replaced picture's URL is let go once the new one is drawn.
  const release = () => {
    for (const url of tile.picture.replaced) URL.revokeObjectURL(url);
    tile.picture.replaced = [];
  };
  img.addEventListener('load', release);
  img.addEventListener('error', release);
  setOnline(tile, camera.online, camera.changed);
  return tile;
}

function toggleLarge(tile) {
  const large = !tile.root.classList.contains('large');
  for (const t of tiles.values()) {
    t.root.classList.remove('large');
    t.open.textContent = 'Open large';
    t.open.setAttribute('aria-expanded', 'false');
  }
  tile.root.classList.toggle('large', large);
  wall.classList.toggle('has-large', large);
  pager.hidden = large;
  tile.open.textContent = large ? 'Back to the wall' : 'Open large';
  tile.open.setAttribute('aria-expanded', String(large));
  tile.open.focus();
  for (const t of shownTiles()) loadPicture(t);
}

document.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape') return;
  for (const t of tiles.values()) if (t.root.classList.contains('large')) toggleLarge(t);
});

function markFever(tile) {
  tile.fever = true;
  tile.root.classList.add('fever');
}

// The highlight stays while a feverish face is in view.
function clearFeverIfCool(tile) {
  if (![...tile.tracks.values()].some((t) => t.hot)) {
    tile.fever = false;
    tile.root.classList.remove('fever');
  }
}

// Tiles on the current page that the operator can see (scrolled into view, not behind a large one).
function pictureWanted(tile) {
  if (document.hidden || !tile.root.isConnected || tile.inView === false) return false;
  return !wall.classList.contains('has-large') || tile.root.classList.contains('large');
}

function shownTiles() {
  return cameras.slice(page * perPage, (page + 1) * perPage).map((c) => tiles.get(c.id)).filter(Boolean);
}

// Fetches the camera's newest picture if the tile is in view and shows an older one; one fetch per
// tile at a time, and one more if another picture was announced meanwhile.
async function loadPicture(tile) {
  const p = tile.picture;
  if (!pictureWanted(tile)) return;
  if (p.loading) { p.again = true; return; }
  if (p.tried && p.wanted <= p.shown) return;
  p.loading = true;
  p.again = false;
  p.tried = true;
  stats.pictureFetches++;
  try {
    const r = await api('/api/cameras/' + encodeURIComponent(tile.id) + '/live.jpg', { raw: true });
    const version = Number(r.headers.get('X-Picture-Version')) || 0;
    const blob = await r.blob();
    if (version >= p.shown && pictureWanted(tile)) {
      if (p.url) p.replaced.push(p.url);
      p.url = URL.createObjectURL(blob);
      p.shown = version;
      p.wanted = Math.max(p.wanted, version);
      p.capturedAt = r.headers.get('X-Captured-At');
      p.ageMs = Number(r.headers.get('X-Picture-Age-Ms')) || 0;
      p.fetchedAt = performance.now();
      p.img.alt = 'live picture of ' + tile.id;
      p.img.src = p.url;
      p.img.hidden = false;
      tile.root.dataset.pictureVersion = String(version);
      showAge(tile);
    }
  } catch (e) {
    // None yet, or cleared: asked again once the stream announces one.
    if (e.status === 404) { dropPicture(tile); p.shown = p.wanted; p.tried = true; }
  } finally {
    p.loading = false;
    if (p.again) loadPicture(tile);
  }
}

// Off the page or cleared by the gateway: the image goes and its memory with it.
function dropPicture(tile) {
  const p = tile.picture;
  if (p.url) URL.revokeObjectURL(p.url);
  p.url = null;
  p.shown = 0;
  p.tried = false;
  p.capturedAt = null;
  p.img.removeAttribute('src');
  p.img.alt = '';
  p.img.hidden = true;
  delete tile.root.dataset.pictureVersion;
  showAge(tile);
}

// A picture from a camera that went offline, or one that stopped coming, is marked as old.
function showAge(tile) {
  const p = tile.picture;
  if (!p) return;
  const offline = tile.root.dataset.online === 'false';
  const age = p.ageMs + (performance.now() - p.fetchedAt);
  const stale = p.capturedAt !== null && (offline || age > PICTURE_STALE_MS);
  tile.root.classList.toggle('picture-stale', stale);
  p.age.hidden = !stale;
  if (stale) p.age.textContent = 'picture from ' + formatTime(p.capturedAt) + (offline ? ', camera offline' : '');
}

const watcher = 'IntersectionObserver' in window ? new IntersectionObserver((entries) => {
  for (const entry of entries) {
    const tile = tiles.get(entry.target.dataset.camera);
    if (!tile) continue;
    tile.inView = entry.isIntersecting;
    // Out of view, a tile lets its picture go (200 decoded pictures are a lot of memory) and
    // fetches the newest when it comes back.
    if (tile.inView) loadPicture(tile);
    else dropPicture(tile);
  }
}, { rootMargin: '100px' }) : null;

function onPicture(message) {
  const tile = tiles.get(message.camera);
  if (!tile || typeof message.version !== 'number') return;
  stats.pictures++;
  const p = tile.picture;
  if (message.version <= p.wanted) return;
  p.wanted = message.version;
  if (message.captured_at === null) { dropPicture(tile); p.shown = p.wanted; p.tried = true; return; }
  loadPicture(tile);
}

document.addEventListener('visibilitychange', () => { for (const t of shownTiles()) loadPicture(t); });

function renderPage() {
  const pages = Math.max(1, Math.ceil(cameras.length / perPage));
  page = Math.min(page, pages - 1);
  const shown = new Set(shownTiles());
  for (const tile of tiles.values()) {
    if (!shown.has(tile) && tile.root.isConnected) dropPicture(tile);
  }
  wall.replaceChildren(...[...shown].map((t) => t.root));
  if (watcher) {
    watcher.disconnect();
    for (const tile of shown) watcher.observe(tile.root);
  } else {
    for (const tile of shown) loadPicture(tile);
  }
  const prev = el('button', { type: 'button', class: 'secondary', disabled: page === 0 }, 'Previous page');
  const next = el('button', { type: 'button', class: 'secondary', disabled: page >= pages - 1 }, 'Next page');
  prev.addEventListener('click', () => { page--; renderPage(); });
  next.addEventListener('click', () => { page++; renderPage(); });
  const size = el('select', { id: 'per-page' }, SIZES.map((n) => el('option', { value: n, selected: n === perPage }, String(n))));
  size.addEventListener('change', () => {
    perPage = Number(size.value);
    localStorage.setItem('zovra-wall-size', String(perPage));
    page = 0;
    renderPage();
    document.getElementById('per-page').focus();
  });
  const soundBox = el('input', { type: 'checkbox', id: 'sound', checked: sound });
  soundBox.addEventListener('change', () => {
    sound = soundBox.checked;
    localStorage.setItem('zovra-wall-sound', sound ? 'on' : 'off');
    if (sound) tone();
  });
  pager.replaceChildren(
    el('span', { id: 'camera-count' }, cameras.length + ' cameras'),
    prev, el('span', {}, 'page ' + (page + 1) + ' of ' + pages), next,
    el('span', {}, el('label', { for: 'per-page' }, 'Cameras per page'), size),
    el('span', { class: 'check' }, soundBox, ' ', el('label', { for: 'sound' }, 'Sound on fever')));
}

function placeBox(node, box) {
  if (!box) return;
  const pct = (v) => (Math.min(Math.max(Number(v) || 0, 0), 1) * 100).toFixed(2) + '%';
  node.style.left = pct(box.left);
  node.style.top = pct(box.top);
  node.style.width = pct(box.width);
  node.style.height = pct(box.height);
}

function updateFooter(tile) {
  let hottest = null;
  for (const t of tile.tracks.values()) if (typeof t.temperature === 'number') hottest = Math.max(hottest ?? -Infinity, t.temperature);
  tile.faces.textContent = tile.tracks.size + (tile.tracks.size === 1 ? ' face' : ' faces');
  tile.hottest.textContent = hottest === null ? '—' : 'hottest ' + formatTemperature(hottest);
}

function onTrack(message) {
  const tile = tiles.get(message.camera);
  if (!tile || typeof message.track_id !== 'string') return;
  if (message.type === 'end') {
    const t = tile.tracks.get(message.track_id);
    if (t) t.node.remove();
    tile.tracks.delete(message.track_id);
    hotTracks.delete(message.track_id);
    clearFeverIfCool(tile);
    updateFooter(tile);
    return;
  }
  let t = tile.tracks.get(message.track_id);
  if (!t) {
    const label = el('span', {});
    t = { node: el('div', { class: 'box', dataset: { track: message.track_id } }, label), label };
    tile.tracks.set(message.track_id, t);
    tile.view.append(t.node);
  }
  t.seen = performance.now();
  const temperature = message.temperature && typeof message.temperature === 'object' ? message.temperature.current ?? message.temperature.highest : null;
  t.temperature = typeof temperature === 'number' ? temperature : null;
  t.label.textContent = formatTemperature(t.temperature);
  if (hotTracks.has(message.track_id) ||
      (tile.threshold !== undefined && t.temperature !== null && t.temperature >= tile.threshold)) t.hot = true;
  t.node.classList.toggle('hot', t.hot === true);
  if (t.hot) markFever(tile);
  placeBox(t.node, message.box);
  stats.updates++;
  notePaint(message.time);
  updateFooter(tile);
}

function onFever(message) {
  const tile = tiles.get(message.camera);
  stats.fevers++;
  if (typeof message.track_id === 'string') markHot(message.track_id);
  if (tile) {
    if (typeof message.threshold === 'number') tile.threshold = message.threshold;
    markFever(tile);
    const t = tile.tracks.get(message.track_id);
    if (t) { t.hot = true; t.node.classList.add('hot'); }
  }
  const dismiss = el('button', { type: 'button' }, 'Dismiss');
  dismiss.addEventListener('click', () => { banner.hidden = true; });
  banner.replaceChildren(
    el('span', {}, 'Fever: ' + formatTemperature(message.temperature) + ' at camera '),
    el('strong', { class: 'camera' }, String(message.camera)),
    el('span', {}, ' (' + formatTime(message.time) + ')'),
    el('a', { href: '/fevers' }, 'Open the fevers'), dismiss);
  banner.dataset.shownAt = String(Date.now());
  banner.dataset.camera = String(message.camera);
  banner.hidden = false;
  tone();
  refreshFeverCount();
}

function onAvailability(message) {
  const tile = tiles.get(message.subject);
  if (tile) setOnline(tile, message.online === true, new Date().toISOString());
}

function sweep() {
  const now = performance.now();
  for (const tile of tiles.values()) {
    let changed = false;
    for (const [id, t] of tile.tracks) {
      if (now - t.seen > STALE_MS) { t.node.remove(); tile.tracks.delete(id); changed = true; }
    }
    if (changed) { clearFeverIfCool(tile); updateFooter(tile); }
    if (tile.picture.capturedAt !== null) showAge(tile);
  }
}

async function loadCameras() {
  const r = await api('/api/cameras');
  cameras = r.cameras;
  for (const c of cameras) {
    if (!tiles.has(c.id)) tiles.set(c.id, buildTile(c));
    else setOnline(tiles.get(c.id), c.online, c.changed);
  }
  renderPage();
  if (stats.readyMs === null) stats.readyMs = performance.now();
}

// The recent fevers tell which tracks in view are feverish and each camera's threshold.
async function recentFevers() {
  try {
    const r = await api('/api/fevers?limit=200');
    const seen = new Set();
    for (const f of r.fevers) {
      markHot(f.track_id);
      if (seen.has(f.camera)) continue;
      seen.add(f.camera);
      const tile = tiles.get(f.camera);
      if (tile && typeof f.threshold === 'number') tile.threshold = f.threshold;
    }
  } catch (e) { /* the boxes still work */ }
}

function connect() {
  const source = new EventSource('/api/live?updates=true');
  const parse = (handler) => (e) => {
    let message;
    try { message = JSON.parse(e.data); } catch (err) { return; }
    if (message && typeof message === 'object') handler(message);
  };
  source.addEventListener('track', parse(onTrack));
  source.addEventListener('fever', parse(onFever));
  source.addEventListener('availability', parse(onAvailability));
  source.addEventListener('picture', parse(onPicture));
  // Pictures announced while the stream was away are fetched now.
  source.addEventListener('open', () => {
    notify('');
    for (const t of shownTiles()) { t.picture.tried = false; loadPicture(t); }
  });
  source.addEventListener('error', () => {
    notify('The live stream is interrupted; reconnecting…');
    // EventSource reconnects by itself; a refused session closes it for good.
    if (source.readyState === EventSource.CLOSED) setTimeout(connect, 3000);
  });
}

async function main_() {
  await startPage('live', 'Live wall');
  main.append(banner, pager, wall);
  try {
    await loadCameras();
  } catch (e) {
    notify(plainWords(e));
  }
  if (cameras.length === 0) notify('No camera has reported yet.', 'info');
  connect();
  recentFevers();
  setInterval(sweep, 1000);
  setInterval(() => loadCameras().catch((e) => notify(plainWords(e))), 30000);
}

main_();
