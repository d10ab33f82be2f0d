// Users (admin): add, change role, reset the password, disable or enable, remove; and the audit log.
import { api, currentSession, el, formatTime, notify, plainWords, startPage } from './common.js';

const main = document.getElementById('main');
const tbody = el('tbody', { id: 'user-rows' });
const auditBody = el('tbody', { id: 'audit-rows' });

function field(id, text, input) { return el('div', {}, el('label', { for: id }, text), input); }
const name = el('input', { id: 'u-name', name: 'name', required: true, maxlength: 64, autocomplete: 'off', pattern: '[A-Za-z0-9_.@\\-]{1,64}' });
const role = el('select', { id: 'u-role', name: 'role' }, ['viewer', 'operator', 'admin'].map((r) => el('option', { value: r }, r)));
const password = el('input', { id: 'u-password', name: 'password', type: 'password', required: true, minlength: 8, maxlength: 1024, autocomplete: 'new-password' });
const save = el('button', { type: 'submit', id: 'u-save' }, 'Save user');
const form = el('form', { class: 'filters', id: 'user-form', 'aria-label': 'Add or change a user' },
  field('u-name', 'User name', name), field('u-role', 'Role', role), field('u-password', 'New password (8 or more characters)', password),
  el('div', {}, save));

async function loadUsers() {
  const r = await api('/api/users');
  const me = currentSession().user;
  tbody.replaceChildren(...r.users.map((u) => {
    const roleId = 'role-' + u.name;
    const pick = el('select', { id: roleId, disabled: u.name === me },
      ['viewer', 'operator', 'admin'].map((r) => el('option', { value: r, selected: r === u.role }, r)));
    const apply = el('button', { type: 'button', class: 'secondary', disabled: u.name === me }, 'Change role');
    apply.addEventListener('click', async () => {
      try {
        await api('/api/users/' + encodeURIComponent(u.name) + '/role', { method: 'POST', body: { role: pick.value } });
        notify(u.name + ' is now ' + pick.value + '.', 'info');
      } catch (e) {
        notify(plainWords(e));
      }
      refresh();
    });
    const reset = el('button', { type: 'button', class: 'secondary' }, 'Reset password');
    reset.addEventListener('click', () => {
      name.value = u.name;
      role.value = u.role;
      password.value = '';
      password.focus();
      notify('Enter the new password for ' + u.name + ' above and save.', 'info');
    });
    const remove = el('button', { type: 'button', class: 'secondary', disabled: u.name === me }, 'Remove');
    remove.addEventListener('click', async () => {
      if (!confirm('Remove the user ' + u.name + '? Their sessions and tokens end.')) return;
      try {
        await api('/api/users/' + encodeURIComponent(u.name), { method: 'DELETE' });
        notify('Removed ' + u.name + '.', 'info');
      } catch (e) {
        notify(plainWords(e));
      }
      refresh();
    });
    // A disabled user keeps the account but cannot log in; their sessions end, their tokens wait.
    const state = el('button', { type: 'button', class: 'secondary toggle-state', disabled: u.name === me,
      'aria-label': (u.disabled ? 'Enable ' : 'Disable ') + u.name }, u.disabled ? 'Enable' : 'Disable');
    state.addEventListener('click', async () => {
      const action = u.disabled ? 'enable' : 'disable';
      if (action === 'disable' && !confirm('Disable the user ' + u.name + '? They cannot log in and their sessions end until enabled again.')) return;
      try {
        await api('/api/users/' + encodeURIComponent(u.name) + '/' + action, { method: 'POST' });
        notify((action === 'disable' ? 'Disabled ' : 'Enabled ') + u.name + '.', 'info');
      } catch (e) {
        notify(plainWords(e));
      }
      refresh();
    });
    const account = u.disabled ? el('span', { class: 'offline' }, 'disabled since ' + formatTime(u.disabled_at)) : el('span', { class: 'online' }, 'enabled');
    return el('tr', { dataset: { user: u.name, role: u.role, disabled: String(u.disabled === true) } }, el('th', { scope: 'row' }, u.name),
      el('td', {}, el('label', { for: roleId, class: 'visually-hidden' }, 'Role of ' + u.name), pick, ' ', apply),
      el('td', {}, formatTime(u.created)), el('td', { class: 'account' }, account, ' ', state), el('td', {}, reset, ' ', remove));
  }));
}

async function loadAudit() {
  const r = await api('/api/audit?limit=200');
  auditBody.replaceChildren(...r.audit.map((a) => el('tr', { dataset: { action: a.action } },
    el('td', {}, formatTime(a.time)), el('td', {}, a.actor), el('td', {}, a.action), el('td', { class: 'detail' }, a.detail))));
}

async function refresh() {
  try {
    await Promise.all([loadUsers(), loadAudit()]);
  } catch (e) {
    notify(plainWords(e));
  }
}

async function start() {
  const session = await startPage('users', 'Users and audit log');
  if (session.role !== 'admin') {
    notify('You may not do this with your role: only an admin manages users and reads the audit log.');
    return;
  }
  main.append(
    el('h2', {}, 'Add or change a user'), form,
    el('h2', {}, 'Users'),
    el('div', { class: 'table-wrap' }, el('table', { id: 'users' }, el('thead', {}, el('tr', {},
      ['Name', 'Role', 'Created', 'Account', 'Password and removal'].map((h) => el('th', { scope: 'col' }, h)))), tbody)),
    el('h2', {}, 'Audit log (latest 200)'),
    el('div', { class: 'table-wrap' }, el('table', { id: 'audit' }, el('thead', {}, el('tr', {},
      ['Time', 'By', 'Action', 'Detail'].map((h) => el('th', { scope: 'col' }, h)))), auditBody)));
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    try {
      await api('/api/users', { method: 'POST', body: { name: name.value, role: role.value, password: password.value } });
      notify('Saved ' + name.value + ' as ' + role.value + '.', 'info');
      form.reset();
    } catch (e) {
      notify(plainWords(e));
    }
    password.value = '';
    refresh();
  });
  refresh();
}

start();
