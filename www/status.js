// The status page: reads /system/health every few seconds and shows it; a button per push kind
// sends one batch through the local API (a form-encoded POST, as any plant program may send).
'use strict';

// The push kinds and their names, in the program's order, as health says them (the program's one
// record of its kinds); filled by the first answer.
const KINDS = {};
const COLORS = ['#1565c0', '#ef6c00', '#6a1b9a'];
// The program's own reasons in the plant's words; the platform's Msg is shown as it came, and the
// program's technical text stays at hand as the cell's tooltip.
const FAILURES = {
  gate: '平台通道关闭，等待心跳或登录成功',
  database: '无法连接工厂数据库',
  turn: '同类推送正在进行（本程序或另一台电脑），等待超时，本次未推送',
  selection: '读取待上报数据失败，见日志',
  transport: '连接平台失败或平台无响应',
  answer: '平台应答无法识别',
  refused: '平台拒收',
  mark: '平台已接收，但标记上报状态失败，见日志',
  journal: '上报记录无法写入，本次未推送',
  quarantine: '暂停上报的记录已达上限或无法读写，本次未推送',
  parking: '平台已接收部分记录并已标记，但被拒收的记录无法暂停，下次仍会发送，见日志',
  busy: '平台繁忙，要求稍后再试',
};
// Why the service's own schedule waits longer than its interval, in the plant's words.
const WAITS = {
  busy: '平台繁忙，按平台要求等待',
  backoff: '平台或数据库故障，延长间隔重试',
  hours: '不在上报时段',
  cap: '已达每分钟上报行数上限',
  gate: '等待心跳登录成功',
};
const REFRESH_MS = 3000;

function text(id, value, cls) {
  const element = document.getElementById(id);
  element.textContent = value;
  if (cls !== undefined) element.className = cls;
}

function duration(seconds) {
  const d = Math.floor(seconds / 86400), h = Math.floor(seconds % 86400 / 3600), m = Math.floor(seconds % 3600 / 60);
  return (d ? d + ' 天 ' : '') + (h ? h + ' 小时 ' : '') + m + ' 分钟';
}

// When the service sends the kind on its own next, and why it waits when it waits longer than usual.
function nextRun(push, schedule) {
  const plan = schedule && schedule.enabled ? (schedule.kinds || []).find((k) => k.kind === push.kind) : null;
  let said = !plan ? '未启用自动上报' : plan.nextRun || '正在上报';
  if (plan && plan.waiting) said += '（' + (WAITS[plan.waiting] || plan.waiting) + '）';
  if (push.platformWaitUntil) said += '；平台要求 ' + push.platformWaitUntil + ' 前不再发送';
  return said;
}

function showPushes(pushes, schedule) {
  const body = document.querySelector('#pushes tbody');
  body.textContent = '';
  for (const push of pushes) {
    const row = body.insertRow();
    row.dataset.kind = push.kind;
    row.insertCell().textContent = KINDS[push.kind] || push.kind;
    const due = row.insertCell();
    due.className = 'due';
    due.textContent = push.due === null ? '未知' : String(push.due);
    const oldest = row.insertCell();
    oldest.className = 'oldest';
    oldest.textContent = push.oldestDue || '—';
    const eta = row.insertCell();
    eta.className = 'eta';
    eta.textContent = push.due === 0 ? '—' : push.eta === null || push.eta === undefined ? '未知' : '约 ' + duration(push.eta);
    eta.title = '按最近 15 分钟每分钟 ' + push.rowsPerMinute + ' 行计算';
    row.insertCell().textContent = push.lastSuccess || '—';
    const failure = row.insertCell();
    failure.className = 'fail';
    const said = FAILURES[push.lastFailure.kind] || '失败，见日志';
    failure.textContent = push.lastFailure.time
      ? push.lastFailure.time + ' ' + said + (push.lastFailure.platformMsg ? '：' + push.lastFailure.platformMsg : '')
      : '—';
    failure.title = push.lastFailure.reason || '';
    const next = row.insertCell();
    next.className = 'next';
    next.textContent = nextRun(push, schedule);
    const plan = schedule && schedule.enabled ? (schedule.kinds || []).find((k) => k.kind === push.kind) : null;
    next.title = plan && plan.lastRound ? '上一轮：' + plan.lastRound.start + ' 至 ' + plan.lastRound.end + '，' +
      plan.lastRound.rows + ' 行，' + plan.lastRound.outcome + (plan.lastRound.reason ? '：' + plan.lastRound.reason : '') : '';
    const button = document.createElement('button');
    button.textContent = '推送一批';
    button.addEventListener('click', () => pushOnce(push.kind, button));
    row.insertCell().appendChild(button);
  }
}

// When the settings running were taken, and which changed keys wait for a restart.
function showSettings(settings) {
  if (!settings) return;
  let said = settings.appliedAt ? '设置生效于 ' + settings.appliedAt : '—';
  if (settings.needsRestart && settings.needsRestart.length) {
    said += '；重启服务后生效：' + settings.needsRestart.join('、');
  }
  text('settings', said);
}

// What plant IT was told and is not over yet: a banner at the top, in their words.
function showAlerts(alerts, openBatches, settings) {
  const box = document.getElementById('alerts');
  const active = (alerts && alerts.active) || [];
  const open = openBatches || [];
  const rejected = settings && settings.rejectedSince && settings.lastReload ? settings.lastReload : null;
  box.hidden = active.length === 0 && open.length === 0 && !rejected;
  box.textContent = '';
  // A file saved with a mistake changes nothing: the program goes on with the settings it had.
  if (rejected) {
    const line = document.createElement('div');
    line.className = 'settings-rejected';
    line.textContent = '配置文件修改后有误，未生效（自 ' + settings.rejectedSince + ' 起），程序仍按原来的设置运行：' +
      (rejected.reason || '');
    box.appendChild(line);
  }
  for (const alert of active) {
    const line = document.createElement('div');
    line.textContent = '需要处理：' + alert.text + '（自 ' + alert.since + ' 起）';
    box.appendChild(line);
  }
  // The program before stopped between a request and its answer: tell the authority if asked.
  for (const batch of open) {
    const line = document.createElement('div');
    line.textContent = '程序上次停止时，' + (KINDS[batch.kind] || batch.kind) + '批次 ' + batch.batch + '（' + batch.time +
      ' 发送，' + batch.rows + ' 条）尚未收到平台应答：这些记录可能已被平台接收，未标记的将再次发送';
    box.appendChild(line);
  }
  if (alerts && alerts.deliveryError) {
    const line = document.createElement('div');
    line.textContent = '告警消息未能发送到群：' + alerts.deliveryError;
    box.appendChild(line);
    box.hidden = false;
  }
}

function showStuck(pushes) {
  const said = pushes.filter((p) => p.stuck).map((p) => '队列停滞：平台已连续 ' + p.refusedInARow + ' 次拒收' +
    (KINDS[p.kind] || p.kind) + '的同一条记录（' + p.stuckRow + '），原因：' + p.platformMsg);
  // A kind whose last push failed here sends nothing until someone looks.
  for (const p of pushes.filter((p) => p.failing)) {
    said.push((KINDS[p.kind] || p.kind) + '无法推送：' + (FAILURES[p.lastFailure.kind] || '失败，见日志'));
  }
  const box = document.getElementById('stuck');
  box.hidden = said.length === 0;
  box.textContent = said.join('；');
}

// Rows the platform refused on their own: parked, with its reason, until someone releases them.
function showParked(health) {
  const rows = document.querySelector('#parked tbody');
  rows.textContent = '';
  let count = 0;
  let full = false;
  for (const push of health.pushes) {
    for (const row of push.parked || []) {
      ++count;
      const line = rows.insertRow();
      line.insertCell().textContent = KINDS[push.kind] || push.kind;
      line.insertCell().textContent = row.key;
      line.insertCell().textContent = row.time;
      const reason = line.insertCell();
      reason.textContent = row.msg || '—';
      reason.className = 'bad';
      const button = document.createElement('button');
      button.textContent = '重新上报';
      button.title = '平台已能接收这条记录时，放行它，由下次推送重新发送';
      button.addEventListener('click', () => release(push.kind, row.key, button));
      line.insertCell().appendChild(button);
    }
    full = full || push.parkedFull;
  }
  const q = health.quarantine || {};
  text('parkedNote', q.error ? '无法读取暂停的记录：' + q.error
    : full ? '暂停的记录已达上限（' + q.bound + ' 条），该类型已停止推送，请处理后放行'
    : count ? '平台单独拒收的记录暂停上报，其余数据照常推送' : (q.enabled ? '没有暂停的记录' : '未启用暂停（Quarantine=0）'),
    q.error || full ? 'bad' : 'muted');
}

async function release(kind, key, button) {
  button.disabled = true;
  try {
    const answer = await fetch('/system/release', {
      method: 'POST',
      headers: {'Content-Type': 'application/x-www-form-urlencoded'},
      body: new URLSearchParams({kind: kind, key: key}).toString(),
    });
    const body = await answer.json();
    text('releaseResult', answer.ok ? '已放行 ' + body.released.join('，') + '，下次推送将重新发送' : '放行失败：' + (body.error || answer.status));
  } catch (error) {
    text('releaseResult', '放行失败，请确认服务正在运行');
  } finally {
    refresh();
    loadJournal();
  }
}

function drawChart(history) {
  const canvas = document.getElementById('chart');
  const context = canvas.getContext('2d');
  const width = canvas.width, height = canvas.height, left = 48, bottom = 20;
  context.clearRect(0, 0, width, height);
  context.font = '11px sans-serif';
  context.fillStyle = '#777';
  const now = Date.now() / 1000;
  let max = 1;
  for (const point of history) for (let k = 1; k < point.length; k++) max = Math.max(max, point[k] || 0);
  context.strokeStyle = '#ddd';
  context.beginPath();
  context.moveTo(left, 4);
  context.lineTo(left, height - bottom);
  context.lineTo(width - 4, height - bottom);
  context.stroke();
  context.fillText(String(max), 4, 12);
  context.fillText('0', 4, height - bottom);
  context.fillText('-60 分钟', left, height - 4);
  context.fillText('现在', width - 30, height - 4);
  const x = (t) => left + (width - left - 4) * (1 - Math.min(3600, Math.max(0, now - t)) / 3600);
  const y = (v) => height - bottom - (height - bottom - 8) * v / max;
  Object.keys(KINDS).forEach((kind, k) => {
    context.strokeStyle = COLORS[k];
    context.beginPath();
    let started = false;
    for (const point of history) {
      if (point[k + 1] === null) continue;
      if (started) context.lineTo(x(point[0]), y(point[k + 1]));
      else context.moveTo(x(point[0]), y(point[k + 1]));
      started = true;
    }
    context.stroke();
  });
  const legend = document.getElementById('legend');
  legend.textContent = '';
  Object.keys(KINDS).forEach((kind, k) => {
    const item = document.createElement('span');
    const swatch = document.createElement('i');
    swatch.style.background = COLORS[k];
    item.appendChild(swatch);
    item.appendChild(document.createTextNode(KINDS[kind]));
    legend.appendChild(item);
  });
}

// Learns the kinds from health's pushes, and lists them in the journal's search.
function learnKinds(pushes) {
  const select = document.getElementById('journalKind');
  for (const push of pushes) {
    if (KINDS[push.kind]) continue;
    KINDS[push.kind] = push.name || push.kind;
    const option = document.createElement('option');
    option.value = push.kind;
    option.textContent = KINDS[push.kind];
    select.appendChild(option);
  }
}

function show(health) {
  learnKinds(health.pushes);
  text('overall', health.healthy ? '正常' : '需要处理', 'badge ' + (health.healthy ? 'ok' : 'bad'));
  text('updated', '更新于 ' + new Date().toLocaleTimeString('zh-CN'));
  const beat = health.heartbeat;
  // A refusal's Msg is the platform's own words; a failure's text is the program's, kept as tooltip.
  text('heartbeat', !beat.time ? '尚未心跳'
    : beat.outcome === 'ok' ? beat.time + ' 成功' + (beat.msg ? '：' + beat.msg : '')
    : beat.outcome === 'refused' ? beat.time + ' 被平台拒绝' + (beat.msg ? '：' + beat.msg : '')
    : beat.time + ' 失败：连接平台失败或平台无响应', beat.time && beat.outcome !== 'ok' ? 'bad' : '');
  document.getElementById('heartbeat').title = beat.outcome === 'failed' ? beat.msg : '';
  text('token', health.token.present ? '已登录' + (health.token.since ? '（' + health.token.since + '）' : '') : '未登录',
    health.token.present ? 'good' : 'bad');
  const db = health.database;
  text('database', db.reachable === null
    ? '未知（' + (db.ageSeconds === null ? '尚无数据库应答' : db.ageSeconds + ' 秒无应答') + '）'
    : db.reachable ? '已连接' : '无法连接', db.reachable ? 'good' : 'bad');
  document.getElementById('database').title = db.error || '';
  text('platform', health.platform || '—');
  text('gate', health.gateOpen ? '畅通' : '关闭（等待心跳或登录成功）', health.gateOpen ? 'good' : 'bad');
  text('version', health.version);
  text('uptime', duration(health.uptimeSeconds));
  showAlerts(health.alerts, health.openBatches, health.settings);
  showSettings(health.settings);
  showPushes(health.pushes, health.schedule);
  showStuck(health.pushes);
  showParked(health);
  drawChart(health.history);
}

async function refresh() {
  const box = document.getElementById('error');
  try {
    // 503 means "not healthy" and still carries the whole state.
    const answer = await fetch('/system/health', {cache: 'no-store'});
    show(await answer.json());
    box.hidden = true;
  } catch (error) {
    box.hidden = false;
    box.textContent = '无法读取服务状态，请确认服务正在运行';
    box.title = String(error);
  }
}

// The delivery journal: the last batches with what the platform said, or those that carried the
// row searched for; the shown batches can be saved as a CSV that Excel opens.
let journalShown = [];

const ACTS = {parked: '单独拒收，已暂停上报', released: '已放行', resend: '重新上报'};

function answerText(outcome, entry) {
  if (entry && entry.record && entry.record !== 'attempt') {
    // A resend is recorded before the database commits it; it is done only with its commit.
    const done = entry.committed === undefined ? ''
      : entry.committed === true ? '（已提交）'
      : entry.committed === false ? '（未生效：' + entry.failure + '）' : '（未确认提交，请核对数据库）';
    return (ACTS[entry.record] || entry.record) + done + (entry.msg ? '：' + entry.msg : '');
  }
  if (!outcome) return '无答复记录（程序在应答前结束，或答复未能记录）';
  if (outcome.result === null) return '失败：' + (outcome.failure || '连接平台失败或平台无响应');
  return (outcome.result === 0 ? '成功' : '拒收') + (outcome.msg ? '：' + outcome.msg : '');
}

async function loadJournal() {
  const query = new URLSearchParams({limit: '50'});
  for (const [name, id] of [['kind', 'journalKind'], ['key', 'journalKey'], ['from', 'journalFrom'],
                            ['to', 'journalTo']]) {
    const value = document.getElementById(id).value.trim();
    if (value) query.set(name, value);
  }
  try {
    const answer = await fetch('/system/journal?' + query, {cache: 'no-store'});
    const body = await answer.json();
    if (!answer.ok) {
      text('journalNote', '查询条件有误：' + (body.error || answer.status));
      return;
    }
    journalShown = body.entries;
    const rows = document.querySelector('#journal tbody');
    rows.textContent = '';
    for (const entry of journalShown) {
      const row = rows.insertRow();
      row.insertCell().textContent = entry.time;
      row.insertCell().textContent = KINDS[entry.kind] || entry.kind;
      row.insertCell().textContent = String(entry.keys.length);
      const said = row.insertCell();
      said.textContent = answerText(entry.outcome, entry);
      const act = entry.record && entry.record !== 'attempt';
      if (act ? entry.record === 'parked' : !entry.outcome || entry.outcome.result !== 0) said.className = 'bad';
      said.title = (entry.batch ? '批次 ' + entry.batch + '：' : '') + entry.keys.join('，');
      const marked = act ? entry.marked : entry.outcome && entry.outcome.marked;
      row.insertCell().textContent = marked !== null && marked !== undefined ? String(marked) : '—';
    }
    text('journalNote', journalShown.length ? '最近 ' + journalShown.length + ' 批（鼠标停在答复上可见批次与各行的键）'
                                            : '没有符合条件的上报记录');
  } catch (error) {
    text('journalNote', '无法读取上报记录');
    document.getElementById('journalNote').title = String(error);
  }
}

function csvField(value) {
  let field = value === null || value === undefined ? '' : String(value);
  if (/^[=+\-@]/.test(field)) field = "'" + field;
  return /[",\r\n]/.test(field) ? '"' + field.replace(/"/g, '""') + '"' : field;
}

function exportJournal() {
  const lines = [['时间', '类型', '批次', '行数', '键', '平台答复', '已标记', '耗时毫秒']];
  for (const e of journalShown) {
    const o = e.outcome;
    const marked = e.record && e.record !== 'attempt' ? e.marked : o && o.marked;
    lines.push([e.time, e.kind, e.batch, e.keys.length, e.keys.join(';'), answerText(o, e),
                marked !== null && marked !== undefined ? marked : '', o ? o.milliseconds : '']);
  }
  const csv = '\ufeff' + lines.map(line => line.map(csvField).join(',')).join('\r\n') + '\r\n';
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([csv], {type: 'text/csv;charset=utf-8'}));
  link.download = '上报记录.csv';
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}

document.getElementById('journalForm').addEventListener('submit', event => {
  event.preventDefault();
  loadJournal();
});
document.getElementById('journalCsv').addEventListener('click', exportJournal);

async function pushOnce(kind, button) {
  button.disabled = true;
  try {
    const answer = await fetch('/' + kind, {
      method: 'POST',
      headers: {'Content-Type': 'application/x-www-form-urlencoded'},
      body: '',
    });
    const body = await answer.text();
    // The platform's Msg is shown as it came; the program's own texts (an error's message, an
    // answer that is no JSON) stay at hand as the tooltip.
    let said = '没有可推送的数据，或推送未能进行（见日志）';
    let detail = '';
    try {
      const object = body ? JSON.parse(body) : null;
      if (object && 'Result' in object) {
        said = (object.Result === 0 ? '成功' : '未被接受') + (object.Msg ? '：' + object.Msg : '');
      } else if (object) {
        said = '请求失败（HTTP ' + answer.status + '），见日志';
        detail = object.message || body;
      }
    } catch (notJson) {
      said = '应答无法识别（HTTP ' + answer.status + '）';
      detail = body;
    }
    text('pushResult', (KINDS[kind] || kind) + '：' + said);
    document.getElementById('pushResult').title = detail;
  } catch (error) {
    text('pushResult', (KINDS[kind] || kind) + '：请求失败，请确认服务正在运行');
    document.getElementById('pushResult').title = String(error);
  } finally {
    button.disabled = false;
    refresh();
    loadJournal();
  }
}

refresh();
loadJournal();
setInterval(refresh, REFRESH_MS);
