// Shared by every page: the session, API calls with the CSRF header, the header with the count of
// unacknowledged fevers, and plain-words errors. Text from cameras and users only ever goes into
// the page through textContent and attributes, never as markup.

const PAGES = [
  ['live', 'Live wall'], ['fevers', 'Fevers'], ['history', 'History'], ['cameras', 'Cameras'], ['users', 'Users'],
];

let session = null;
let pageTitle = '';
let feverTimer = 0;

export class ApiError extends Error {
  constructor(status, code, message) {
    super(message);
    this.status = status;
    this.code = code;
  }
}

// An element with attributes (on* handlers are not accepted) and children (strings become text).
export function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs)) {
    if (value === undefined || value === null || value === false) continue;
    if (name === 'class') node.className = value;
    else if (name === 'text') node.textContent = value;
    else if (name === 'dataset') Object.assign(node.dataset, value);
    else if (name.startsWith('on')) throw new Error('no handlers through attributes');
    else node.setAttribute(name, value === true ? '' : String(value));
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

export function svg(tag, attrs = {}, ...children) {
  const node = document.createElementNS('http://www.w3.org/2000/svg', tag);
  for (const [name, value] of Object.entries(attrs)) {
    if (value !== undefined && value !== null) node.setAttribute(name, String(value));
  }
  for (const child of children.flat()) {
    if (child !== null && child !== undefined) node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

// What a person should read for an API failure.
export function plainWords(error) {
  if (!(error instanceof ApiError)) return 'The console cannot be reached. Check the network; the page keeps trying.';
  switch (error.status) {
    case 401: return 'Your session has ended. Please log in again.';
    case 403: return error.code === 'csrf' ? 'This page is out of date. Reload it and try again.' : 'You may not do this with your role.';
    case 404: return 'That no longer exists.';
    case 409: return error.message || 'Someone else changed this first.';
    case 429: return 'Too many failed logins. Wait a little and try again.';
    case 503: return 'The store is unreachable right now. The console keeps recording and retries; try again shortly.';
    case 400: return 'Please check the input: ' + error.message;
    default: return 'Something went wrong (' + error.status + '). Try again.';
  }
}

export function notify(text, kind = 'error') {
  const box = document.getElementById('notice');
  if (!box) return;
  box.className = 'notice' + (kind === 'error' ? ' error' : '');
  box.textContent = text || '';
}

function toLogin(expired) {
  const here = location.pathname.replace(/^\//, '');
  const next = PAGES.some(([p]) => p === here) ? '&next=' + here : '';
  location.assign('/login?' + (expired ? 'expired=1' : 'out=1') + next);
}

export async function api(path, { method = 'GET', body, raw = false } = {}) {
  const headers = { Accept: 'application/json' };
  if (method !== 'GET' && method !== 'HEAD') {
    if (session && session.csrf_token) headers['X-CSRF-Token'] = session.csrf_token;
    if (body !== undefined) headers['Content-Type'] = 'application/json';
  }
  let response;
  try {
    response = await fetch(path, {
      method, headers, credentials: 'same-origin', cache: 'no-store',
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  } catch (e) {
    throw new ApiError(0, 'network', 'cannot reach the console');
  }
  if (response.status === 401 && session) {
    toLogin(true);
    throw new ApiError(401, 'unauthenticated', 'the session has ended');
  }
  if (!response.ok) {
    let code = 'error', message = response.statusText;
    try {
      const j = await response.json();
      code = j.error || code;
      message = j.message || message;
    } catch (e) { /* not JSON */ }
    throw new ApiError(response.status, code, message);
  }
  if (raw) return response;
  return response.status === 204 ? null : response.json();
}

export function formatTime(iso) {
  if (!iso) return '—';
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return String(iso);
  return d.toLocaleString(undefined, { year: 'numeric', month: '2-digit', day: '2-digit',
    hour: '2-digit', minute: '2-digit', second: '2-digit' });
}

export function formatTemperature(t) {
  return typeof t === 'number' ? t.toFixed(1) + ' °C' : '—';
}

export function setTitle(title) {
  pageTitle = title;
  const badge = document.getElementById('fever-count');
  const n = badge ? Number(badge.dataset.count || 0) : 0;
  document.title = (n > 0 ? '(' + n + ') ' : '') + pageTitle + ' · zovra';
}

export async function refreshFeverCount() {
  try {
    const r = await api('/api/fevers?acknowledged=false&limit=1000');
    const n = r.fevers.length;
    const badge = document.getElementById('fever-count');
    if (badge) {
      badge.dataset.count = String(n);
      badge.textContent = r.next ? n + '+' : String(n);
      badge.classList.toggle('alert', n > 0);
      badge.setAttribute('aria-label', n + ' unacknowledged fevers');
    }
    setTitle(pageTitle);
  } catch (e) {
    if (!(e instanceof ApiError) || e.status !== 401) notify(plainWords(e));
  }
}

function buildHeader(current) {
  const links = PAGES.filter(([p]) => p !== 'users' || session.role === 'admin').map(([p, name]) => {
    const a = el('a', { href: '/' + p, 'aria-current': p === current ? 'page' : null }, name);
    if (p === 'fevers') a.append(' ', el('span', { id: 'fever-count', class: 'badge', 'aria-label': 'unacknowledged fevers', dataset: { count: '0' } }, '0'));
    return el('li', {}, a);
  });
  const logout = el('button', { type: 'button', id: 'logout' }, 'Log out');
  logout.addEventListener('click', async () => {
    try { await api('/api/logout', { method: 'POST' }); } catch (e) { /* ended anyway */ }
    sessionStorage.removeItem('zovra-expires');
    location.assign('/login?out=1');
  });
  const header = el('header', { class: 'top' },
    el('span', { class: 'brand' }, 'zovra console'),
    el('nav', { 'aria-label': 'Pages' }, el('ul', {}, links)),
    el('div', { class: 'who' }, el('span', { id: 'who' }, session.user + ' (' + session.role + ')'), logout));
  document.body.prepend(el('a', { class: 'skip', href: '#main' }, 'Skip to content'), header);
}

// Every page but the login starts here: a session or off to the login page.
export async function startPage(current, title) {
  try {
    const r = await fetch('/api/session', { credentials: 'same-origin', cache: 'no-store' });
    if (r.status === 401) {
      toLogin(sessionStorage.getItem('zovra-expires') !== null);
      return new Promise(() => {});
    }
    if (!r.ok) throw new ApiError(r.status, 'error', r.statusText);
    session = await r.json();
  } catch (e) {
    document.getElementById('notice').textContent = plainWords(e);
    throw e;
  }
  buildHeader(current);
  setTitle(title);
  // A session ends at its expiry even when the page makes no request then.
  const expires = Date.parse(sessionStorage.getItem('zovra-expires') || '');
  if (!Number.isNaN(expires)) {
    const wait = expires - Date.now();
    if (wait < 2 ** 31 - 1) setTimeout(() => toLogin(true), Math.max(0, wait));
  }
  refreshFeverCount();
  clearInterval(feverTimer);
  feverTimer = setInterval(refreshFeverCount, 5000);
  return session;
}

export function currentSession() { return session; }
export function canAcknowledge() { return session && (session.role === 'operator' || session.role === 'admin'); }
