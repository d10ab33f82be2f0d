// History: screenings filtered by camera, period, fever and temperature; a paged table, the CSV of
// exactly that filter, the screened and fevers per hour or day and a histogram of the period.
import { api, el, formatTemperature, formatTime, notify, plainWords, startPage } from './common.js';
import { barChart, histogram } from './charts.js';

const PAGE = 50;
const HISTOGRAM_ROWS = 5000;

const main = document.getElementById('main');
let cursors = [null];  // the cursor of each page shown so far
let pageIndex = 0;

function field(id, text, input) { return el('div', {}, el('label', { for: id }, text), input); }

const camera = el('select', { id: 'f-camera', name: 'camera' }, el('option', { value: '' }, 'All cameras'));
const from = el('input', { id: 'f-from', name: 'from', type: 'datetime-local', step: 1 });
const to = el('input', { id: 'f-to', name: 'to', type: 'datetime-local', step: 1 });
const fever = el('input', { id: 'f-fever', name: 'fever', type: 'checkbox' });
const minTemp = el('input', { id: 'f-min', name: 'min_temperature', type: 'number', step: '0.1', min: '20', max: '50', inputmode: 'decimal' });
const bucket = el('select', { id: 'f-bucket', name: 'bucket' }, el('option', { value: 'hour' }, 'per hour'), el('option', { value: 'day' }, 'per day'));
const form = el('form', { class: 'filters', id: 'filters', 'aria-label': 'Filter' },
  field('f-camera', 'Camera', camera), field('f-from', 'From', from), field('f-to', 'Until', to),
  el('div', { class: 'check' }, fever, ' ', el('label', { for: 'f-fever' }, 'Fevers only')),
  field('f-min', 'Temperature at least (°C)', minTemp), field('f-bucket', 'Chart', bucket),
  el('div', {}, el('button', { type: 'submit' }, 'Show')));

const csv = el('a', { class: 'button secondary', id: 'csv', href: '/api/screenings.csv', download: 'screenings.csv' }, 'Download CSV');
const prev = el('button', { type: 'button', class: 'secondary', id: 'prev' }, 'Previous page');
const next = el('button', { type: 'button', class: 'secondary', id: 'next' }, 'Next page');
const where = el('span', { id: 'page-label' });
const tbody = el('tbody', { id: 'rows' });
const table = el('div', { class: 'table-wrap' }, el('table', { id: 'screenings' },
  el('caption', { class: 'muted' }, 'Screenings, newest first'),
  el('thead', {}, el('tr', {}, ['Ended', 'Camera', 'Track', 'Highest', 'Fever', 'Mask', 'Face match'].map((h) => el('th', { scope: 'col' }, h)))),
  tbody));
const perBucket = el('figure', { class: 'chart', id: 'chart-buckets' });
const histo = el('figure', { class: 'chart', id: 'chart-histogram' });

function isoOf(input) {
  if (!input.value) return null;
  const d = new Date(input.value);  // the operator's local time
  return Number.isNaN(d.getTime()) ? null : d.toISOString();
}

// The filter as the API takes it; the table, the CSV and the charts all use this one.
function filterParams() {
  const p = new URLSearchParams();
  if (camera.value) p.set('camera', camera.value);
  const f = isoOf(from), t = isoOf(to);
  if (f) p.set('from', f);
  if (t) p.set('to', t);
  if (fever.checked) p.set('fever', 'true');
  if (minTemp.value !== '') p.set('min_temperature', minTemp.value);
  return p;
}

async function showPage() {
  const p = filterParams();
  p.set('limit', String(PAGE));
  if (cursors[pageIndex]) p.set('cursor', cursors[pageIndex]);
  const r = await api('/api/screenings?' + p);
  tbody.replaceChildren(...r.screenings.map((s) => el('tr', { dataset: { id: s.id } },
    el('td', {}, formatTime(s.ended)), el('td', {}, s.camera), el('td', {}, s.track_id),
    el('td', {}, formatTemperature(s.highest)),
    el('td', {}, s.fever ? el('span', { class: 'fever-text' }, 'fever') : 'no'),
    el('td', {}, s.mask ?? '—'), el('td', {}, s.face_match === null ? '—' : String(s.face_match)))));
  if (!r.screenings.length) tbody.replaceChildren(el('tr', {}, el('td', { colspan: 7 }, 'No screening matches this filter.')));
  cursors[pageIndex + 1] = r.next;
  prev.disabled = pageIndex === 0;
  next.disabled = !r.next;
  where.textContent = 'page ' + (pageIndex + 1);
}

async function showCharts() {
  const p = filterParams();
  const stats = new URLSearchParams();
  for (const k of ['camera', 'from', 'to']) if (p.has(k)) stats.set(k, p.get(k));
  stats.set('bucket', bucket.value);
  const r = await api('/api/statistics?' + stats);
  const rows = r.rows.map((row) => {
    const d = new Date(row.start);
    const short = bucket.value === 'day' ? d.toLocaleDateString(undefined, { month: '2-digit', day: '2-digit' })
      : d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
    return { key: row.start, label: formatTime(row.start), short, values: { screened: row.screened, fevers: row.fevers } };
  });
  perBucket.replaceChildren(
    el('figcaption', {}, 'Screened people and fevers ' + (bucket.value === 'day' ? 'per day' : 'per hour')),
    el('div', { class: 'legend' }, el('span', {}, el('span', { class: 'swatch', dataset: { c: 's' } }), 'screened'),
      el('span', {}, el('span', { class: 'swatch', dataset: { c: 'f' } }), 'fevers')),
    barChart('Screened and fevers', [{ key: 'screened', label: 'screened', colour: '#0b5cad' }, { key: 'fevers', label: 'fevers', colour: '#b00020' }], rows));
  for (const s of perBucket.querySelectorAll('.swatch')) s.classList.add(s.dataset.c === 's' ? 'sw-screened' : 'sw-fever');

  // The histogram reads the screenings themselves (the first HISTOGRAM_ROWS of the filter).
  const values = [];
  let cursor = null, truncated = false;
  do {
    const q = new URLSearchParams(p);
    q.set('limit', '1000');
    if (cursor) q.set('cursor', cursor);
    const page = await api('/api/screenings?' + q);
    for (const s of page.screenings) if (typeof s.highest === 'number') values.push(s.highest);
    cursor = page.next;
    if (values.length >= HISTOGRAM_ROWS && cursor) { truncated = true; break; }
  } while (cursor);
  histo.replaceChildren(
    el('figcaption', {}, 'Highest temperatures of the period' + (truncated ? ' (the newest ' + values.length + ')' : '')),
    histogram('Temperature histogram', values, 35, 40, 0.2, (t) => (t >= 37.3 ? '#b00020' : '#1d6b35')));
}

async function apply() {
  const p = filterParams();
  csv.href = '/api/screenings.csv' + (p.toString() ? '?' + p : '');
  cursors = [null];
  pageIndex = 0;
  notify('');
  try {
    await showPage();
    await showCharts();
  } catch (e) {
    notify(plainWords(e));
  }
}

async function start() {
  await startPage('history', 'History');
  main.append(form, el('div', { class: 'toolbar' }, csv, prev, where, next), table, el('div', { class: 'charts' }, perBucket, histo));
  prev.addEventListener('click', () => { pageIndex--; showPage().catch((e) => notify(plainWords(e))); });
  next.addEventListener('click', () => { pageIndex++; showPage().catch((e) => notify(plainWords(e))); });
  form.addEventListener('submit', (e) => { e.preventDefault(); apply(); });
  try {
    const r = await api('/api/cameras');
    camera.append(...r.cameras.map((c) => el('option', { value: c.id }, c.id)));
  } catch (e) {
    notify(plainWords(e));
  }
  apply();
}

start();
