// The login form: JSON to /api/login; the password goes in the body, never in the address.
const PAGES = ['live', 'fevers', 'history', 'cameras', 'users'];
const form = document.getElementById('login-form');
const notice = document.getElementById('notice');
const params = new URLSearchParams(location.search);
if (params.get('expired')) notice.textContent = 'Your session has ended. Please log in again.';
else if (params.get('out')) { notice.className = 'notice'; notice.textContent = 'You are logged out.'; }
const next = PAGES.includes(params.get('next')) ? params.get('next') : 'live';
document.getElementById('user').focus();

form.addEventListener('submit', async (event) => {
  event.preventDefault();
  const button = document.getElementById('login-button');
  button.disabled = true;
  notice.className = 'notice error';
  try {
    const r = await fetch('/api/login', {
      method: 'POST', credentials: 'same-origin', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ user: form.user.value, password: form.password.value }),
    });
    if (r.ok) {
      const body = await r.json();
      sessionStorage.setItem('zovra-expires', body.expires);
      location.assign('/' + next);
      return;
    }
    if (r.status === 401) notice.textContent = 'Wrong user name or password.';
    else if (r.status === 429) notice.textContent = 'Too many failed logins. Wait ' + (r.headers.get('Retry-After') || 'a few') + ' seconds and try again.';
    else if (r.status === 503) notice.textContent = 'The store is unreachable right now; try again shortly.';
    else if (r.status === 400) notice.textContent = 'Enter a user name and a password.';
    else notice.textContent = 'Logging in failed (' + r.status + ').';
  } catch (e) {
    notice.textContent = 'The console cannot be reached.';
  }
  form.password.value = '';
  button.disabled = false;
});
