// Fevers: the unacknowledged first, each with its pictures; operators and admins acknowledge with a note.
import { api, canAcknowledge, el, formatTemperature, formatTime, notify, plainWords, refreshFeverCount, startPage } from './common.js';

const main = document.getElementById('main');
const open = el('section', { 'aria-labelledby': 'open-title' }, el('h2', { id: 'open-title' }, 'Not acknowledged'));
const openList = el('div', { class: 'fever-list', id: 'open-fevers' });
const done = el('section', { 'aria-labelledby': 'done-title' }, el('h2', { id: 'done-title' }, 'Acknowledged (latest 50)'));
const doneList = el('div', { class: 'fever-list', id: 'done-fevers' });
open.append(openList);
done.append(doneList);

function pictures(fever) {
  const figures = (fever.pictures || []).map((p) => {
    const what = p.kind === 'thermal' ? 'Thermal picture' : 'Visible picture';
    return el('figure', {},
      el('img', { src: '/api/pictures/' + encodeURIComponent(p.id), alt: what + ' of the fever at ' + fever.camera, loading: 'lazy' }),
      el('figcaption', {}, what));
  });
  return figures.length ? el('div', { class: 'pictures' }, figures) : el('p', { class: 'muted' }, 'No pictures received.');
}

function ackForm(fever) {
  const id = 'note-' + fever.id;
  const note = el('textarea', { id, name: 'note', maxlength: 2000 });
  const button = el('button', { type: 'submit' }, 'Acknowledge');
  const form = el('form', { class: 'ack', dataset: { fever: fever.id } },
    el('label', { for: id }, 'Note (optional)'), note, el('p', {}, button));
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    button.disabled = true;
    try {
      await api('/api/fevers/' + encodeURIComponent(fever.id) + '/acknowledge', { method: 'POST', body: { note: note.value } });
      notify('Fever acknowledged.', 'info');
    } catch (e) {
      notify(e.status === 409 ? 'Someone acknowledged this fever already.' : plainWords(e));
    }
    await load();
    refreshFeverCount();
  });
  return form;
}

function card(fever) {
  const ack = fever.acknowledgement;
  const body = [
    el('h2', {}, formatTemperature(fever.temperature) + ' at ', el('span', { class: 'camera' }, fever.camera)),
    el('p', {}, formatTime(fever.time), el('span', { class: 'muted' }, ' · threshold ' + formatTemperature(fever.threshold))),
    pictures(fever),
  ];
  if (ack) {
    body.push(el('p', {}, 'Acknowledged by ', el('strong', {}, ack.by), ' at ' + formatTime(ack.at)));
    if (ack.note) body.push(el('p', { class: 'note' }, ack.note));
  } else if (canAcknowledge()) {
    body.push(ackForm(fever));
  } else {
    body.push(el('p', { class: 'muted' }, 'Waiting for an operator to acknowledge.'));
  }
  return el('article', { class: 'fever-card' + (ack ? ' done' : ''), dataset: { fever: fever.id } }, body);
}

async function load() {
  try {
    const [unacked, acked] = await Promise.all([
      api('/api/fevers?acknowledged=false&limit=200'), api('/api/fevers?acknowledged=true&limit=50')]);
    const focused = document.activeElement && document.activeElement.closest('form.ack');
    const keep = focused ? focused.dataset.fever : null;
    // Keep the form being typed in; rebuild the rest.
    openList.replaceChildren(...unacked.fevers.map((f) => (keep === String(f.id) ? focused.closest('article') : card(f))));
    if (!unacked.fevers.length) openList.replaceChildren(el('p', {}, 'No fever waits for acknowledgement.'));
    doneList.replaceChildren(...acked.fevers.map(card));
    if (!acked.fevers.length) doneList.replaceChildren(el('p', { class: 'muted' }, 'None yet.'));
  } catch (e) {
    notify(plainWords(e));
  }
}

async function start() {
  await startPage('fevers', 'Fevers');
  main.append(open, done);
  await load();
  const source = new EventSource('/api/live');
  source.addEventListener('fever', () => load());
  setInterval(load, 15000);
}

start();
