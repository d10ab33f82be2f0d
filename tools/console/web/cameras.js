// Cameras: online or offline and since when, last frame, reconnects and gateway, and a timeline of
// the last 24 hours' availability.
import { api, el, formatTime, notify, plainWords, startPage, svg } from './common.js';

const DAY_MS = 24 * 3600 * 1000;
const main = document.getElementById('main');
const tbody = el('tbody', { id: 'camera-rows' });
const table = el('div', { class: 'table-wrap' }, el('table', { id: 'cameras' },
  el('caption', { class: 'muted' }, 'Availability over the last 24 hours: green online, red offline, grey unknown'),
  el('thead', {}, el('tr', {}, ['Camera', 'State', 'Since', 'Last frame', 'Reconnects (24 h)', 'Gateway', 'Last 24 hours']
    .map((h) => el('th', { scope: 'col' }, h)))), tbody));

// Segments of [start, end) with a state (true, false, null unknown) from one subject's changes,
// oldest first. Before the first change the state is its opposite when that change went offline
// (a repeated state is no change), and unknown when it came online (perhaps the camera was new).
function segments(changes, now, current) {
  const start = now - DAY_MS;
  const out = [];
  let at = start;
  let state = changes.length ? (changes[0].online ? null : true) : current;
  for (const c of changes) {
    const t = Math.max(Date.parse(c.at), start);
    if (t > at) out.push({ from: at, to: t, state });
    at = Math.max(at, t);
    state = c.online;
  }
  out.push({ from: at, to: now, state });
  return out;
}

// Comebacks in the window: an online change that follows an offline one.
function reconnects(changes) {
  return changes.filter((c, i) => c.online && i > 0 && !changes[i - 1].online).length;
}

function timeline(id, parts, now) {
  const start = now - DAY_MS;
  const colour = (s) => (s === true ? '#1d6b35' : s === false ? '#b00020' : '#9aa3ad');
  const rects = parts.filter((p) => p.to > p.from).map((p) => svg('rect', {
    x: ((p.from - start) / DAY_MS) * 1000, y: 0, width: Math.max(1, ((p.to - p.from) / DAY_MS) * 1000), height: 20,
    fill: colour(p.state), 'data-online': String(p.state) },
  svg('title', {}, (p.state === true ? 'online' : p.state === false ? 'offline' : 'unknown') + ' from ' + formatTime(new Date(p.from).toISOString()))));
  const offline = parts.filter((p) => p.state === false).reduce((n, p) => n + (p.to - p.from), 0);
  return svg('svg', { class: 'timeline', viewBox: '0 0 1000 20', preserveAspectRatio: 'none', role: 'img',
    'aria-label': id + ': offline ' + Math.round(offline / 60000) + ' minutes in the last 24 hours' }, rects);
}

async function load() {
  try {
    const now = Date.now();
    const [cams, history] = await Promise.all([api('/api/cameras'),
      api('/api/availability?from=' + encodeURIComponent(new Date(now - DAY_MS).toISOString()))]);
    const bySubject = new Map();
    for (const c of history.changes) {
      if (!bySubject.has(c.subject)) bySubject.set(c.subject, []);
      bySubject.get(c.subject).push(c);
    }
    const rows = cams.cameras.map((c) => {
      const changes = bySubject.get(c.id) || [];
      const state = c.online === true ? el('span', { class: 'online' }, 'online') : c.online === false
        ? el('span', { class: 'offline' }, 'offline') : el('span', { class: 'muted' }, 'unknown');
      return el('tr', { dataset: { camera: c.id, online: String(c.online) } },
        el('th', { scope: 'row' }, c.id), el('td', { class: 'state' }, state), el('td', {}, formatTime(c.changed)),
        el('td', {}, formatTime(c.state && c.state.time)), el('td', { class: 'reconnects' }, String(reconnects(changes))),
        el('td', {}, (c.state && c.state.gateway) || c.prefix || '—'),
        el('td', {}, timeline(c.id, segments(changes, now, c.online ?? null), now)));
    });
    tbody.replaceChildren(...rows);
    if (!rows.length) tbody.replaceChildren(el('tr', {}, el('td', { colspan: 7 }, 'No camera has reported yet.')));
    notify(history.truncated ? 'The timeline shows the first 20000 changes only.' : '', 'info');
  } catch (e) {
    notify(plainWords(e));
  }
}

async function start() {
  await startPage('cameras', 'Cameras');
  main.append(table);
  await load();
  const source = new EventSource('/api/live');
  source.addEventListener('availability', () => load());
  setInterval(load, 10000);
}

start();
