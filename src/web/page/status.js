// The status page: asks the console's API every 2 s and redraws. Text only ever goes into the
// page as text (textContent), never as markup.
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

function alarmItem(alarm) {
    const item = element('li', null, 'alarm');
    if (alarm.kind)
        item.classList.add('kind-' + alarm.kind);
    item.dataset.id = alarm.id;
    item.append(element('time', when(alarm.time)), element('span', alarm.text, 'text'));
    return item;
}

function showAlarms(answer, status) {
    for (const [list, key, total] of [['unacked', 'unacknowledged', 'unacknowledged_alarms'],
                                      ['acked', 'acknowledged', 'acknowledged_alarms']]) {
        const alarms = answer[key] || [];
        replaceChildren(byId(list), alarms.map(alarmItem));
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
    state.textContent = status.ready ? 'Ready' : 'Not ready';
    state.className = 'state ' + (status.ready ? 'ok' : 'bad');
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

async function refresh() {
    try {
        const [alarms, status] = await Promise.all([
            fetchJson('api/v1/alarms?limit=' + AlarmsShown), fetchJson('api/v1/status')]);
        showStatus(status);
        showAlarms(alarms, status);
        byId('refreshed').textContent = new Date().toLocaleTimeString();
    } catch (error) {
        const state = byId('state');
        state.textContent = 'The console does not answer (' + error.message + ')';
        state.className = 'state bad';
    }
    setTimeout(refresh, RefreshMs);
}

refresh();
