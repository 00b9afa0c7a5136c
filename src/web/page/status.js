// The status page: asks the console's API every 2 s and redraws. Text only ever goes into the
// page as text (textContent), never as markup. The operator's commands are POSTed as JSON with
// the operator token the operator pasted (kept in this tab's sessionStorage only); over HTTPS the
// browser's own password login is sent instead.
'use strict';

const RefreshMs = 2000;
const AlarmsShown = 200;

function byId(id) {
    return document.getElementById(id);
}

function element(tag, text, className) {
    const e = document.createElement(tag);
    if (text !== undefined && text !== null)
        e.textContent = text;
    if (className)
        e.className = className;
    return e;
}

function when(iso) {
    if (!iso)
        return '–';
    const d = new Date(iso);
    return isNaN(d) ? iso : d.toLocaleString();
}

function replaceChildren(parent, children) {
    parent.replaceChildren(...children);
}

const TokenKey = 'nbalarm-operator-token';
const selected = new Set(); // ids of the Alarms list ticked for Ack Selected
let shownIds = [];

function alarmItem(alarm, selectable) {
    const item = element('li', null, 'alarm');
    if (alarm.kind)
        item.classList.add('kind-' + alarm.kind);
    item.dataset.id = alarm.id;
    if (selectable) {
        const box = document.createElement('input');
        box.type = 'checkbox';
        box.checked = selected.has(alarm.id);
        box.addEventListener('change', () => box.checked ? selected.add(alarm.id)
                                                         : selected.delete(alarm.id));
        item.append(box);
    }
    item.append(element('time', when(alarm.time)), element('span', alarm.text, 'text'));
    if (alarm.acknowledged_by) {
        item.title = 'Acknowledged by ' + alarm.acknowledged_by + ' at ' + when(alarm.acknowledged_at)
            + (alarm.comment ? ': ' + alarm.comment : '');
        item.append(element('span', '(' + alarm.acknowledged_by + ')', 'by'));
    }
    return item;
}

function showAlarms(answer, status) {
    shownIds = (answer.unacknowledged || []).map(a => a.id);
    for (const id of [...selected])
        if (!shownIds.includes(id))
            selected.delete(id);
    for (const [list, key, total] of [['unacked', 'unacknowledged', 'unacknowledged_alarms'],
                                      ['acked', 'acknowledged', 'acknowledged_alarms']]) {
        const alarms = answer[key] || [];
        replaceChildren(byId(list), alarms.map(a => alarmItem(a, list === 'unacked')));
        byId(list + '-count').textContent = status ? status[total] : alarms.length;
        byId(list + '-empty').hidden = alarms.length > 0;
    }
}

function row(cells, className) {
    const tr = element('tr', null, className);
    for (const cell of cells)
        tr.append(element('td', cell));
    return tr;
}

function showStatus(status) {
    byId('node').textContent = status.node ? 'on ' + status.node : '';
    byId('version').textContent = 'NB Alarm ' + status.version;
    byId('started').textContent = when(status.started);
    const state = byId('state');
    state.textContent = (status.ready ? 'Ready' : 'Not ready') + (status.flood ? ' \u2014 alarm flood' : '');
    state.className = 'state ' + (status.ready && !status.flood ? 'ok' : 'bad');
    replaceChildren(byId('servers'), status.servers.map(s =>
        row([s.app, s.connected ? 'yes' : 'no', when(s.last_notice)], s.connected ? 'ok' : 'bad')));
    replaceChildren(byId('datastores'), status.datastores.map(d =>
        row([d.name, d.status || '–'], d.status === 'OK' ? 'ok' : (d.status ? 'bad' : ''))));
    replaceChildren(byId('outboxes'), Object.entries(status.outboxes).map(([channel, o]) =>
        row([channel, o.waiting, o.retrying, o.failed], o.failed > 0 ? 'bad' : '')));
    replaceChildren(byId('status-lines'), status.status_lines.map(line => {
        const item = element('li', null, line.error ? 'error' : '');
        item.append(element('time', when(line.time)), element('span', line.text, 'text'));
        return item;
    }));
}

async function fetchJson(path) {
    const response = await fetch(path, { cache: 'no-store', credentials: 'same-origin' });
    if (!response.ok)
        throw new Error(path + ': ' + response.status);
    return response.json();
}

function showShelved(answer) {
    const shelves = answer.shelved || [];
    byId('shelved-count').textContent = shelves.length;
    replaceChildren(byId('shelved'), shelves.map(s => {
        const tr = row([s.target, when(s.until), s.operator, s.reason || '']);
        const button = element('button', 'Unshelve');
        button.type = 'button';
        button.addEventListener('click', () => command('api/v1/unshelve', { target: s.target }));
        const cell = element('td');
        cell.append(button);
        tr.append(cell);
        return tr;
    }));
}

function showAudit(answer) {
    const records = (answer.audit || []).slice().reverse(); // newest on top
    replaceChildren(byId('audit'), records.map(r => {
        const item = element('li');
        item.append(element('time', when(r.time)),
            element('span', [r.operator, r.action, r.target, r.comment || ''].join(' · '), 'text'));
        return item;
    }));
}

function showOutcome(text, bad) {
    const outcome = byId('outcome');
    outcome.textContent = text;
    outcome.className = 'outcome' + (bad ? ' bad' : '');
}

function showTokenState() {
    byId('token-state').textContent = sessionStorage.getItem(TokenKey)
        ? 'A token is kept for this tab.'
        : (location.protocol === 'https:' ? 'Your login acts for you.'
                                          : 'Paste the token from the file the console names.');
}

async function command(path, body) {
    const headers = { 'Content-Type': 'application/json' };
    const token = sessionStorage.getItem(TokenKey);
    if (token)
        headers['Authorization'] = 'Bearer ' + token;
    try {
        const response = await fetch(path, { method: 'POST', headers, body: JSON.stringify(body),
                                             credentials: 'same-origin', cache: 'no-store' });
        const text = await response.text();
        let answer = null;
        try { answer = JSON.parse(text); } catch (e) { }
        if (response.ok)
            showOutcome('Done (' + (answer ? answer.count : 0) + ').', false);
        else
            showOutcome(answer && answer.error ? answer.error : text.trim(), true);
    } catch (error) {
        showOutcome('The console does not answer (' + error.message + ')', true);
    }
}

function wireCommands() {
    byId('token-form').addEventListener('submit', event => {
        event.preventDefault();
        const token = byId('token').value.trim();
        if (token)
            sessionStorage.setItem(TokenKey, token);
        else
            sessionStorage.removeItem(TokenKey);
        byId('token').value = '';
        showTokenState();
    });
    byId('ack-form').addEventListener('submit', event => {
        event.preventDefault();
        if (selected.size === 0)
            return showOutcome('Tick the alarms to acknowledge first.', true);
        command('api/v1/alarms/ack', { ids: [...selected], comment: byId('ack-comment').value });
        selected.clear();
    });
    byId('ack-all').addEventListener('click', () => {
        if (shownIds.length > 0)
            command('api/v1/alarms/ack', { ids: shownIds, comment: byId('ack-comment').value });
    });
    byId('shelve-form').addEventListener('submit', event => {
        event.preventDefault();
        command('api/v1/shelve', { target: byId('shelve-target').value.trim(),
                                   minutes: Number(byId('shelve-minutes').value),
                                   reason: byId('shelve-reason').value });
    });
    showTokenState();
}

async function refresh() {
    try {
        const [alarms, status, shelved, audit] = await Promise.all([
            fetchJson('api/v1/alarms?limit=' + AlarmsShown), fetchJson('api/v1/status'),
            fetchJson('api/v1/shelved'), fetchJson('api/v1/audit')]);
        showStatus(status);
        showAlarms(alarms, status);
        showShelved(shelved);
        showAudit(audit);
        byId('refreshed').textContent = new Date().toLocaleTimeString();
    } catch (error) {
        const state = byId('state');
        state.textContent = 'The console does not answer (' + error.message + ')';
        state.className = 'state bad';
    }
    setTimeout(refresh, RefreshMs);
}

wireCommands();
refresh();
