// The yield dashboard: draws the answers of the data_visual routes. Every text that comes from the
// database goes into the page as text (textContent, canvas labels, escaped tooltips), never as markup.
(function () {
  'use strict';

  const TEXTS = {
    en: {
      title: 'Yield dashboard', language: 'Language', start: 'From', end: 'To', unit: 'Period',
      unit_day: 'Day', unit_week: 'Week', unit_month: 'Month', unit_year: 'Year', unit_hour: 'Hour',
      duttype: 'Product type', machine: 'Machine', area: 'Areas', all: 'All', target: 'Target yield (%)',
      view_trend: 'Trend', view_hourly: 'Last 24 hours', view_pareto: 'Failure Pareto', view_stations: 'Stations',
      view_retest: 'Retests',
      head_trend: 'Yield and first-pass yield by period', head_hourly: 'Yield hour by hour, last 24 hours',
      head_pareto: 'Failing steps by count', head_stations: 'Stations, worst first',
      head_retest: 'Retests by period of first test',
      show_table: 'Show table', hide_table: 'Hide table', csv: 'Download CSV', refresh: 'Refresh every minute',
      pareto_area: 'Area', pareto_total: '{n} failing records in this area', click_hint: 'Click a bar (or a point of the FPY line) to list its units.',
      loading: 'Loading…', empty: 'No data in this window.',
      refused: 'The API refused this window (HTTP 400): give a start and an end date.',
      down: 'The database cannot be reached or the query failed (HTTP 500). Try again later.',
      unreachable: 'The server cannot be reached.', missing: 'This view is not available on this server (HTTP {status}).',
      failed: 'The request failed (HTTP {status}).', server_says: 'Server message: {message}',
      s_pass: 'Passed units', s_fail: 'Failed units', s_yield: 'Yield', s_fpy: 'First-pass yield',
      s_cum_yield: 'Cumulative yield', s_cum_fpy: 'Cumulative FPY', s_target: 'Target',
      s_count: 'Failures', s_cum_share: 'Cumulative share', s_recovered: 'Recovered on retest',
      s_still: 'Still failing', s_regressed: 'Passed first, failed later', s_retest_rate: 'Retest rate',
      c_period: 'Period', c_hour: 'Hour', c_pass: 'Passed', c_fail: 'Failed', c_total: 'Units', c_yield: 'Yield (%)',
      c_cum_yield: 'Cumulative yield (%)', c_fpy_pass: 'First pass passed', c_fpy_fail: 'First pass failed',
      c_fpy_total: 'Units first tested', c_fpy: 'FPY (%)', c_cum_fpy: 'Cumulative FPY (%)', c_area: 'Area',
      c_step: 'Step', c_count: 'Failures', c_share: 'Share (%)', c_cum_share: 'Cumulative share (%)',
      c_tested: 'Records tested', c_fail_rate: 'Failure rate (%)', c_machine: 'Machine', c_duttype: 'Product type',
      c_units: 'Units', c_fpy_units: 'First pass passed', c_pass_units: 'Passed', c_records: 'Records',
      c_failing_records: 'Failing records', c_recovered: 'Recovered', c_still: 'Still failing',
      c_regressed: 'Regressed', c_retested: 'Retested', c_retest_rate: 'Retest rate (%)', c_sernum: 'Serial number',
      c_first_result: 'First result', c_first_at: 'First record', c_last_result: 'Last result',
      c_last_at: 'Last record', c_failing_steps: 'Failing steps',
      t_machines: 'Machines', t_duttypes: 'Product types',
      other: 'Other ({n} steps)', blank: '(none)', week_label: '{year} week {week}', week_short: 'W{week}',
      drill_title: 'Units: {verdict}, {period}', close: 'Close', prev: 'Previous', next: 'Next',
      page_of: 'Units {from}–{to} of {total}', no_units: 'No units.',
      v_pass: 'passed', v_fail: 'failed', v_fpy_pass: 'passed first pass', v_fpy_fail: 'failed first pass',
    },
    zh: {
      title: '良率看板', language: '语言', start: '开始日期', end: '结束日期', unit: '周期',
      unit_day: '日', unit_week: '周', unit_month: '月', unit_year: '年', unit_hour: '小时',
      duttype: '产品型号', machine: '机台', area: '测试区域', all: '全部', target: '目标良率（%）',
      view_trend: '趋势', view_hourly: '最近24小时', view_pareto: '失效柏拉图', view_stations: '工站',
      view_retest: '复测',
      head_trend: '各周期良率与直通率', head_hourly: '最近24小时逐小时良率', head_pareto: '按次数排列的失效测试项',
      head_stations: '工站（由差到好）', head_retest: '按首测周期统计的复测',
      show_table: '显示表格', hide_table: '隐藏表格', csv: '下载 CSV', refresh: '每分钟自动刷新',
      pareto_area: '区域', pareto_total: '该区域共 {n} 条失败记录', click_hint: '点击柱形（或直通率折线上的点）可列出对应的产品。',
      loading: '加载中…', empty: '此时间范围内没有数据。',
      refused: '接口拒绝了此时间范围（HTTP 400）：请填写开始和结束日期。',
      down: '无法连接数据库或查询失败（HTTP 500），请稍后重试。',
      unreachable: '无法连接服务器。', missing: '此服务器不提供该视图（HTTP {status}）。',
      failed: '请求失败（HTTP {status}）。', server_says: '服务器消息：{message}',
      s_pass: '通过数', s_fail: '失败数', s_yield: '良率', s_fpy: '直通率',
      s_cum_yield: '累计良率', s_cum_fpy: '累计直通率', s_target: '目标',
      s_count: '失效次数', s_cum_share: '累计占比', s_recovered: '复测后通过',
      s_still: '仍然失败', s_regressed: '首测通过后失败', s_retest_rate: '复测率',
      c_period: '周期', c_hour: '小时', c_pass: '通过', c_fail: '失败', c_total: '产品数', c_yield: '良率（%）',
      c_cum_yield: '累计良率（%）', c_fpy_pass: '首测通过', c_fpy_fail: '首测失败',
      c_fpy_total: '首测产品数', c_fpy: '直通率（%）', c_cum_fpy: '累计直通率（%）', c_area: '区域',
      c_step: '测试项', c_count: '失效次数', c_share: '占比（%）', c_cum_share: '累计占比（%）',
      c_tested: '测试记录数', c_fail_rate: '失效率（%）', c_machine: '机台', c_duttype: '产品型号',
      c_units: '产品数', c_fpy_units: '首测通过', c_pass_units: '通过', c_records: '记录数',
      c_failing_records: '失败记录数', c_recovered: '复测通过', c_still: '仍失败',
      c_regressed: '后续失败', c_retested: '复测产品数', c_retest_rate: '复测率（%）', c_sernum: '序列号',
      c_first_result: '首次结果', c_first_at: '首次记录', c_last_result: '最终结果',
      c_last_at: '最终记录', c_failing_steps: '失败测试项',
      t_machines: '机台', t_duttypes: '产品型号',
      other: '其他（{n} 项）', blank: '（无）', week_label: '{year}年第{week}周', week_short: '第{week}周',
      drill_title: '产品：{verdict}，{period}', close: '关闭', prev: '上一页', next: '下一页',
      page_of: '第 {from}–{to} 个，共 {total} 个', no_units: '没有产品。',
      v_pass: '通过', v_fail: '失败', v_fpy_pass: '首测通过', v_fpy_fail: '首测失败',
    },
  };
  const LOCALES = { en: 'en-US', zh: 'zh-CN' };
  const VIEWS = ['trend', 'hourly', 'pareto', 'stations', 'retest'];
  const UNITS = ['day', 'week', 'month', 'year'];
  const PAGE = 50;
  const COLORS = { pass: '#3a9d5d', fail: '#d64545', yield: '#2563eb', fpy: '#9333ea', target: '#b7791f' };

  const API = (document.querySelector('meta[name="orlith-api"]').content || '').replace(/\/+$/, '');
  const charts = {};
  let lang = 'en';
  let state = null;
  let optionsKey = null;
  let firstDrawn = false;
  let refreshTimer = null;
  let drillSeq = 0;
  let optionsSeq = 0;
  const viewSeq = {};

  // ------------------------------------------------------------------ texts and formats

  function t(key, vars) {
    let s = (TEXTS[lang] && TEXTS[lang][key]) || TEXTS.en[key] || key;
    if (vars) s = s.replace(/\{(\w+)\}/g, (m, k) => (k in vars ? String(vars[k]) : m));
    return s;
  }
  function pickLang(value) {
    const v = String(value || '').toLowerCase();
    if (v.startsWith('zh')) return 'zh';
    if (v.startsWith('en')) return 'en';
    return null;
  }
  function fmtInt(n) { return n == null ? '' : new Intl.NumberFormat(LOCALES[lang]).format(n); }
  function fmtTarget(r) { return new Intl.NumberFormat(LOCALES[lang], { maximumFractionDigits: 2 }).format(r); }
  function fmtRate(r) {
    return r == null ? '–' : new Intl.NumberFormat(LOCALES[lang], { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(r);
  }
  function escapeHtml(s) {
    return String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c]));
  }

  // Bucket labels ("%Y", "%Y-%m", "%Y-%W", "%Y-%m-%d", "%Y-%m-%d %H:00") as local times and back.
  function pad(n, w) { return String(n).padStart(w || 2, '0'); }
  function weekOf(d) {
    const yday = Math.round((new Date(d.getFullYear(), d.getMonth(), d.getDate()) - new Date(d.getFullYear(), 0, 1)) / 864e5);
    return Math.floor((yday + 7 - ((d.getDay() + 6) % 7)) / 7);
  }
  function labelOf(unit, d) {
    const y = pad(d.getFullYear(), 4);
    if (unit === 'year') return y;
    if (unit === 'month') return y + '-' + pad(d.getMonth() + 1);
    if (unit === 'week') return y + '-' + pad(weekOf(d));
    const day = y + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate());
    return unit === 'hour' ? day + ' ' + pad(d.getHours()) + ':00' : day;
  }
  function timeOf(unit, label) {
    const n = String(label).match(/\d+/g);
    if (!n) return null;
    const y = +n[0];
    let d;
    if (unit === 'year') d = new Date(y, 0, 1);
    else if (unit === 'month') d = new Date(y, +n[1] - 1, 1);
    else if (unit === 'week') {
      const jan1 = new Date(y, 0, 1);
      const firstMonday = (8 - jan1.getDay()) % 7;
      const w = +n[1];
      d = w === 0 ? jan1 : new Date(y, 0, 1 + firstMonday + (w - 1) * 7);
    } else if (unit === 'hour') d = new Date(y, +n[1] - 1, +n[2], +n[3]);
    else d = new Date(y, +n[1] - 1, +n[2]);
    if (y < 100) d.setFullYear(y);
    return isNaN(d) ? null : d;
  }
  function fmtLabel(unit, label) {
    const d = timeOf(unit, label);
    if (!d) return String(label);
    const loc = LOCALES[lang];
    if (unit === 'year') return new Intl.DateTimeFormat(loc, { year: 'numeric' }).format(d);
    if (unit === 'month') return new Intl.DateTimeFormat(loc, { year: 'numeric', month: 'long' }).format(d);
    if (unit === 'week') return t('week_label', { year: d.getFullYear(), week: String(label).split('-')[1] });
    if (unit === 'hour') {
      return new Intl.DateTimeFormat(loc, { year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).format(d);
    }
    return new Intl.DateTimeFormat(loc, { year: 'numeric', month: '2-digit', day: '2-digit' }).format(d);
  }
  function fmtStamp(text) {
    const n = String(text || '').match(/^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)/);
    if (!n) return String(text == null ? '' : text);
    const d = new Date(+n[1], +n[2] - 1, +n[3], +n[4], +n[5], +n[6]);
    return new Intl.DateTimeFormat(LOCALES[lang], {
      year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23',
    }).format(d);
  }

  // Every bucket from the first label to the last, so that empty ones stand as gaps on the time axis.
  function bucketRun(unit, labels) {
    const known = labels.map((l) => [l, timeOf(unit, l)]).filter((p) => p[1]);
    if (!known.length) return labels.map((l) => ({ label: l, time: null }));
    const out = [];
    const seen = new Set();
    const first = known[0][1];
    const last = known[known.length - 1][1];
    const d = new Date(first);
    const step = unit === 'hour' ? (x) => x.setHours(x.getHours() + 1) : (x) => x.setDate(x.getDate() + 1);
    for (let i = 0; d <= last && i < 200000; i++, step(d)) {
      const l = labelOf(unit, d);
      if (!seen.has(l)) { seen.add(l); out.push({ label: l, time: timeOf(unit, l) }); }
    }
    for (const l of labels) if (!seen.has(l)) out.push({ label: l, time: timeOf(unit, l) });
    out.sort((a, b) => (a.label < b.label ? -1 : a.label > b.label ? 1 : 0));
    return out;
  }

  // ------------------------------------------------------------------ page state in the URL

  function isoDay(d) { return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()); }
  function readState() {
    const q = new URLSearchParams(location.search);
    const today = new Date();
    const weekAgo = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 6);
    const view = q.get('view');
    const unit = q.get('unit');
    const target = parseFloat(q.get('target'));
    return {
      view: VIEWS.includes(view) ? view : 'trend',
      start: q.has('start') ? q.get('start') : isoDay(weekAgo),
      end: q.has('end') ? q.get('end') : isoDay(today),
      unit: UNITS.includes(unit) ? unit : 'day',
      duttype: q.get('duttype') || '',
      machine: q.get('machine') || '',
      area: q.getAll('area').filter(Boolean),
      target: isFinite(target) ? target : 95,
      table: q.get('table') === '1',
      refresh: q.get('refresh') === '1',
      parea: q.get('parea') || '',
      lang: pickLang(q.get('lang')) || '',
      drill: q.get('drill') ? {
        unit: q.get('dunit') || 'day', label: q.get('drill'), verdict: q.get('verdict') || 'fail',
        offset: Math.max(0, parseInt(q.get('offset'), 10) || 0),
      } : null,
    };
  }
  function writeState() {
    const q = new URLSearchParams();
    q.set('view', state.view);
    q.set('start', state.start);
    q.set('end', state.end);
    q.set('unit', state.unit);
    if (state.duttype) q.set('duttype', state.duttype);
    if (state.machine) q.set('machine', state.machine);
    for (const a of state.area) q.append('area', a);
    if (state.target !== 95) q.set('target', String(state.target));
    if (state.table) q.set('table', '1');
    if (state.refresh) q.set('refresh', '1');
    if (state.parea) q.set('parea', state.parea);
    if (state.lang) q.set('lang', state.lang);
    if (state.drill) {
      q.set('drill', state.drill.label);
      q.set('dunit', state.drill.unit);
      q.set('verdict', state.drill.verdict);
      if (state.drill.offset) q.set('offset', String(state.drill.offset));
    }
    history.replaceState(null, '', location.pathname + '?' + q.toString());
  }

  // ------------------------------------------------------------------ API

  // A picked value is meant exactly: given twice, the routes match it by membership, not as a pattern.
  function exact(values) {
    const v = values.filter(Boolean);
    return v.length === 1 ? v[0] + ',' + v[0] : v.join(',');
  }
  function filterBody() {
    return {
      start_time: state.start, end_time: state.end,
      duttype: exact([state.duttype]), machine: exact([state.machine]), area: exact(state.area),
    };
  }
  async function post(route, body) {
    let response;
    try {
      response = await fetch(API + '/' + route + '?lang=' + encodeURIComponent(lang), {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
      });
    } catch (e) {
      return { problem: 'unreachable' };
    }
    let envelope = null;
    try { envelope = await response.json(); } catch (e) { envelope = null; }
    if (response.ok && envelope && envelope.status === true) return { data: envelope.data };
    const message = envelope && typeof envelope.message === 'string' ? envelope.message : '';
    if (response.status === 400) return { problem: 'refused', message };
    if (response.status === 500) return { problem: 'down', message };
    if (response.status === 404 || response.status === 405) return { problem: 'missing', status: response.status };
    return { problem: 'failed', status: response.status, message };
  }

  // ------------------------------------------------------------------ building blocks

  function el(tag, attrs, children) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (v == null || v === false) continue;
      if (k === 'text') node.textContent = v;
      else if (k.startsWith('on')) node.addEventListener(k.slice(2), v);
      else node.setAttribute(k, v === true ? '' : v);
    }
    for (const c of children || []) if (c) node.append(c);
    return node;
  }

  // A table of columns {key, label, kind}: kinds text, int, rate, label (a bucket label), stamp, list.
  function cell(col, row, unit) {
    const v = row[col.key];
    if (col.kind === 'int') return fmtInt(v);
    if (col.kind === 'rate') return fmtRate(v);
    if (col.kind === 'label') return fmtLabel(unit, v);
    if (col.kind === 'stamp') return fmtStamp(v);
    if (col.kind === 'list') return (v || []).join(', ');
    if (col.kind === 'name') return nameOf(v);
    return v == null ? '' : String(v);
  }
  // An area, machine or product type; the empty one (null in the database) still needs a visible name.
  function nameOf(v) { return v == null || v === '' ? t('blank') : String(v); }
  function renderTable(table) {
    const head = el('tr', {}, table.columns.map((c) => el('th', { class: c.kind === 'int' || c.kind === 'rate' ? 'num' : null, text: t(c.label) })));
    const body = table.rows.map((row) => el('tr', {}, table.columns.map((c) => el('td', {
      class: c.kind === 'int' || c.kind === 'rate' ? 'num' : null, text: cell(c, row, table.unit),
    }))));
    return el('table', { 'data-table': table.name }, [
      table.caption ? el('caption', { text: table.caption }) : null, el('thead', {}, [head]), el('tbody', {}, body),
    ]);
  }
  // CSV keeps the routes' own values (bucket labels, plain numbers); a rate without units is left empty.
  function csvOf(table) {
    const quote = (v) => {
      let s = v == null ? '' : String(v);
      if (/^[=+\-@\t\r]/.test(s)) s = "'" + s;  // no formulas in spreadsheets from database texts
      return /[",\r\n]/.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s;
    };
    const lines = [table.columns.map((c) => quote(t(c.label))).join(',')];
    for (const row of table.rows) {
      lines.push(table.columns.map((c) => {
        const v = row[c.key];
        if (c.kind === 'int' || c.kind === 'rate') return v == null ? '' : String(v);
        if (c.kind === 'list') return quote((v || []).join(' '));
        return quote(v);
      }).join(','));
    }
    return '\ufeff' + lines.join('\r\n') + '\r\n';
  }
  function download(name, text) {
    const url = URL.createObjectURL(new Blob([text], { type: 'text/csv;charset=utf-8' }));
    const a = el('a', { href: url, download: name });
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  }
  function fileName(what) {
    return ['yield', what, state.start, state.end].filter(Boolean).join('_').replace(/[^\w.-]+/g, '-') + '.csv';
  }

  function chartIn(id, node) {
    if (charts[id]) { charts[id].dispose(); delete charts[id]; }
    const chart = echarts.init(node, null, { locale: lang === 'zh' ? 'ZH' : 'EN', renderer: 'canvas' });
    charts[id] = chart;
    return chart;
  }
  function tooltipRows(title, rows) {
    return '<b>' + escapeHtml(title) + '</b>' + rows.map((r) =>
      '<br>' + r.marker + escapeHtml(r.name) + ': <b>' + escapeHtml(r.value) + '</b>').join('');
  }
  function baseOption() {
    return {
      animation: false,
      textStyle: { fontFamily: getComputedStyle(document.documentElement).fontFamily },
      legend: { top: 0, type: 'scroll' },
      grid: { left: 56, right: 56, top: 40, bottom: 56 },
      aria: { enabled: true },
    };
  }

  // The frame of a view: heading, tools, state line, chart and tables. `draw` fills it from an answer.
  function frame(view, extraTools) {
    const seq = (viewSeq[view] = (viewSeq[view] || 0) + 1);
    const section = document.getElementById('view-' + view);
    section.replaceChildren();
    const stateLine = el('p', { class: 'state', role: 'status' });
    const chartNode = el('div', { class: 'chart', id: 'chart-' + view });
    const tables = el('div', { class: 'table-wrap', hidden: !state.table });
    const toggle = el('button', { type: 'button', 'data-action': 'table', text: t(state.table ? 'hide_table' : 'show_table'),
      onclick: () => { state.table = !state.table; writeState(); tables.hidden = !state.table; toggle.textContent = t(state.table ? 'hide_table' : 'show_table'); } });
    const csv = el('button', { type: 'button', 'data-action': 'csv', text: t('csv'), disabled: true });
    section.append(el('div', { class: 'toolbar' }, [el('h2', { text: t('head_' + view) }), ...(extraTools || []), toggle, csv]),
      stateLine, chartNode, tables);
    return {
      section, chartNode, tables, csv,
      // A newer request for this view was made meanwhile: its answer, not this one, is drawn.
      stale: () => viewSeq[view] !== seq,
      say(kind, text) {
        section.dataset.status = kind;
        stateLine.dataset.kind = kind;
        stateLine.textContent = text;
      },
      setTables(list) {
        tables.replaceChildren(...list.map(renderTable));
        csv.disabled = !list.length;
        csv.onclick = () => list.forEach((tb) => download(fileName(tb.name), csvOf(tb)));
      },
    };
  }
  function problemText(answer) {
    const text = t(answer.problem, { status: answer.status });
    return answer.message ? text + ' ' + t('server_says', { message: answer.message }) : text;
  }
  function drawn(view) {
    if (firstDrawn) return;
    firstDrawn = true;
    const ms = performance.now();
    window.__firstViewMs = ms;
    document.body.dataset.firstView = view;
  }

  // ------------------------------------------------------------------ views

  // A continuous time axis labelled at bucket starts (its own ticks fall on any day, not on Mondays or
  // the first of a month); at most about 24 labels, so that a long window stays readable.
  function tickText(unit, label) {
    const d = timeOf(unit, label);
    if (!d) return String(label);
    const loc = LOCALES[lang];
    if (unit === 'hour') return pad(d.getHours()) + ':00';
    if (unit === 'day') return new Intl.DateTimeFormat(loc, { month: 'short', day: 'numeric' }).format(d);
    if (unit === 'week') return t('week_short', { week: String(label).split('-')[1] });
    if (unit === 'month') return new Intl.DateTimeFormat(loc, { year: 'numeric', month: 'short' }).format(d);
    return String(d.getFullYear());
  }
  function timeAxis(unit, run) {
    const starts = run.filter((b) => b.time);
    const step = Math.max(1, Math.ceil(starts.length / 24));
    const shown = starts.filter((b, i) => i % step === 0);
    const names = new Map(shown.map((b) => [b.time.getTime(), tickText(unit, b.label)]));
    const values = shown.map((b) => b.time.getTime());
    return {
      type: 'time',
      axisLabel: { customValues: values, hideOverlap: true, formatter: (v) => names.get(v) || '' },
      axisTick: { customValues: values },
    };
  }

  function trendOption(unit, d, clickable) {
    const labels = d.time_points || d.hours;
    const index = new Map(labels.map((l, i) => [l, i]));
    const run = bucketRun(unit, labels);
    const at = (b) => (b.time ? b.time.getTime() : b.label);
    const bar = (key) => run.filter((b) => index.has(b.label)).map((b) => [at(b), d[key][index.get(b.label)], b.label]);
    const rate = (key, totalKey) => run.map((b) => {
      const i = index.get(b.label);
      return [at(b), i == null || !d[totalKey][i] ? null : d[key][i], b.label];
    });
    // Cumulative rates carry on over empty buckets; before the first unit there is none.
    const cumulative = (key, totalKey) => {
      let total = 0;
      return run.map((b) => {
        const i = index.get(b.label);
        if (i != null) total += d[totalKey][i];
        return [at(b), i == null || !total ? null : d[key][i], b.label];
      });
    };
    const o = baseOption();
    o.tooltip = {
      trigger: 'axis',
      formatter: (ps) => tooltipRows(fmtLabel(unit, ps[0].value[2]), ps.map((p) => ({
        marker: p.marker, name: p.seriesName,
        value: p.value[1] == null ? '–' : p.seriesType === 'line' ? fmtRate(p.value[1]) + ' %' : fmtInt(p.value[1]),
      }))),
    };
    o.xAxis = timeAxis(unit, run);
    o.yAxis = [
      { type: 'value', name: t('c_total'), minInterval: 1 },
      { type: 'value', name: '%', min: 0, max: 100, splitLine: { show: false } },
    ];
    o.series = [
      { id: 'pass', name: t('s_pass'), type: 'bar', stack: 'units', data: bar('pass_count'), itemStyle: { color: COLORS.pass }, barMaxWidth: 48, cursor: clickable ? 'pointer' : 'default' },
      { id: 'fail', name: t('s_fail'), type: 'bar', stack: 'units', data: bar('fail_count'), itemStyle: { color: COLORS.fail }, barMaxWidth: 48, cursor: clickable ? 'pointer' : 'default' },
      { id: 'yield', name: t('s_yield'), type: 'line', yAxisIndex: 1, data: rate('yield_rate', 'total_count'), connectNulls: false, itemStyle: { color: COLORS.yield }, symbolSize: 6,
        markLine: { silent: true, symbol: 'none', lineStyle: { color: COLORS.target, type: 'solid', width: 2 },
          label: { formatter: t('s_target') + ' ' + fmtTarget(state.target) + ' %', position: 'insideEndTop' }, data: [{ yAxis: state.target, name: t('s_target') }] } },
      { id: 'fpy', name: t('s_fpy'), type: 'line', yAxisIndex: 1, data: rate('fpy_rate', 'fpy_total_count'), connectNulls: false, itemStyle: { color: COLORS.fpy }, symbolSize: 6 },
      { id: 'cumulative_yield', name: t('s_cum_yield'), type: 'line', yAxisIndex: 1, data: cumulative('cumulative_yield', 'total_count'), connectNulls: false, lineStyle: { type: 'dashed' }, itemStyle: { color: COLORS.yield }, symbol: 'none' },
      { id: 'fpy_cumulative_yield', name: t('s_cum_fpy'), type: 'line', yAxisIndex: 1, data: cumulative('fpy_cumulative_yield', 'fpy_total_count'), connectNulls: false, lineStyle: { type: 'dashed' }, itemStyle: { color: COLORS.fpy }, symbol: 'none' },
    ];
    return o;
  }
  function trendTable(name, unit, d) {
    const labels = d.time_points || d.hours;
    const rows = labels.map((l, i) => ({
      label: l, pass: d.pass_count[i], fail: d.fail_count[i], total: d.total_count[i],
      yield: d.total_count[i] ? d.yield_rate[i] : null, cum_yield: cumTotal(d.total_count, i) ? d.cumulative_yield[i] : null,
      fpy_pass: d.fpy_pass_count[i], fpy_fail: d.fpy_fail_count[i], fpy_total: d.fpy_total_count[i],
      fpy: d.fpy_total_count[i] ? d.fpy_rate[i] : null, cum_fpy: cumTotal(d.fpy_total_count, i) ? d.fpy_cumulative_yield[i] : null,
    }));
    return {
      name, unit, rows, columns: [
        { key: 'label', label: unit === 'hour' ? 'c_hour' : 'c_period', kind: 'label' },
        { key: 'pass', label: 'c_pass', kind: 'int' }, { key: 'fail', label: 'c_fail', kind: 'int' },
        { key: 'total', label: 'c_total', kind: 'int' }, { key: 'yield', label: 'c_yield', kind: 'rate' },
        { key: 'cum_yield', label: 'c_cum_yield', kind: 'rate' }, { key: 'fpy_pass', label: 'c_fpy_pass', kind: 'int' },
        { key: 'fpy_fail', label: 'c_fpy_fail', kind: 'int' }, { key: 'fpy_total', label: 'c_fpy_total', kind: 'int' },
        { key: 'fpy', label: 'c_fpy', kind: 'rate' }, { key: 'cum_fpy', label: 'c_cum_fpy', kind: 'rate' },
      ],
    };
  }
  function cumTotal(list, i) { let s = 0; for (let k = 0; k <= i; k++) s += list[k]; return s; }
  function bindDrill(chart, unit) {
    chart.on('click', (p) => {
      const verdict = { pass: 'pass', fail: 'fail', fpy: 'fpy_fail' }[p.seriesId];
      if (!verdict || !p.value || p.value[1] == null) return;
      openDrill({ unit, label: p.value[2], verdict, offset: 0 });
    });
  }

  async function showTrend() {
    const f = frame('trend', [el('span', { class: 'hint', text: t('click_hint') })]);
    f.say('loading', t('loading'));
    const answer = await post('overall', Object.assign(filterBody(), { time_unit: state.unit }));
    if (f.stale()) return;
    if (answer.problem) { f.chartNode.hidden = true; f.setTables([]); f.say('error', problemText(answer)); return fail(f, answer); }
    const d = answer.data;
    f.setTables([trendTable('trend', state.unit, d)]);
    if (!d.time_points.length) { f.chartNode.hidden = true; return f.say('empty', t('empty')); }
    f.say('ready', '');
    const chart = chartIn('trend', f.chartNode);
    chart.setOption(trendOption(state.unit, d, true));
    bindDrill(chart, state.unit);
    drawn('trend');
  }
  function fail(f, answer) {
    const kind = answer.problem === 'refused' ? 'refused' : answer.problem === 'missing' ? 'missing' : 'error';
    f.section.dataset.status = kind;
    f.section.querySelector('.state').dataset.kind = kind === 'missing' ? 'error' : kind;
    f.section.dataset.problem = answer.problem;
  }

  async function showHourly() {
    const box = el('input', { type: 'checkbox', id: 'auto-refresh', checked: state.refresh,
      onchange: () => { state.refresh = box.checked; writeState(); armRefresh(); } });
    const f = frame('hourly', [el('span', { class: 'hint', text: t('click_hint') }), el('label', {}, [box, ' ', el('span', { text: t('refresh') })])]);
    f.say('loading', t('loading'));
    const body = filterBody();
    delete body.start_time;
    body.end_time = '';
    const answer = await post('hourly', body);
    if (f.stale()) return;
    if (answer.problem) { f.chartNode.hidden = true; f.setTables([]); f.say('error', problemText(answer)); return fail(f, answer); }
    const d = answer.data;
    f.setTables([trendTable('hourly', 'hour', d)]);
    if (!d.total_count.some(Boolean) && !d.fpy_total_count.some(Boolean)) { f.chartNode.hidden = true; return f.say('empty', t('empty')); }
    f.say('ready', '');
    const chart = chartIn('hourly', f.chartNode);
    chart.setOption(trendOption('hour', d, true));
    bindDrill(chart, 'hour');
    drawn('hourly');
  }
  function armRefresh() {
    clearInterval(refreshTimer);
    refreshTimer = null;
    if (state.refresh && state.view === 'hourly') refreshTimer = setInterval(() => { if (!document.hidden) showHourly(); }, 60000);
  }

  async function showPareto() {
    const pick = el('select', { id: 'pareto-area' });
    const f = frame('pareto', [el('label', { class: 'subselect' }, [el('span', { text: t('pareto_area') }), pick])]);
    f.say('loading', t('loading'));
    const answer = await post('pareto', Object.assign(filterBody(), { limit: 20 }));
    if (f.stale()) return;
    if (answer.problem) { f.chartNode.hidden = true; f.setTables([]); f.say('error', problemText(answer)); return fail(f, answer); }
    const areas = answer.data.areas || [];
    if (!areas.length) { f.chartNode.hidden = true; f.setTables([]); pick.disabled = true; return f.say('empty', t('empty')); }
    let chosen = areas.find((a) => a.area === state.parea) || areas[0];
    for (const a of areas) pick.append(el('option', { value: a.area, text: nameOf(a.area), selected: a === chosen }));
    const stepName = (s) => (s.other != null ? t('other', { n: fmtInt(s.other) }) : s.step_name == null ? '' : String(s.step_name));
    const total = el('span', { class: 'hint' });
    f.section.querySelector('.toolbar h2').after(total);
    const draw = () => {
      f.say('ready', '');
      total.textContent = t('pareto_total', { n: fmtInt(chosen.failures) });
      const steps = chosen.steps;
      const o = baseOption();
      o.grid.bottom = 110;
      o.tooltip = {
        trigger: 'axis',
        formatter: (ps) => tooltipRows(stepName(steps[ps[0].dataIndex]), ps.map((p) => ({
          marker: p.marker, name: p.seriesName, value: p.seriesType === 'line' ? fmtRate(p.value) + ' %' : fmtInt(p.value),
        }))),
      };
      o.xAxis = { type: 'category', data: steps.map(stepName), axisLabel: { rotate: 30, interval: 0, width: 120, overflow: 'truncate' } };
      o.yAxis = [{ type: 'value', name: t('s_count'), minInterval: 1 }, { type: 'value', name: '%', min: 0, max: 100, splitLine: { show: false } }];
      o.series = [
        { id: 'count', name: t('s_count'), type: 'bar', data: steps.map((s) => s.count), itemStyle: { color: COLORS.fail }, barMaxWidth: 48 },
        { id: 'cumulative_share', name: t('s_cum_share'), type: 'line', yAxisIndex: 1, data: steps.map((s) => s.cumulative_share), itemStyle: { color: COLORS.yield } },
      ];
      chartIn('pareto', f.chartNode).setOption(o);
      f.setTables([{
        name: 'pareto', caption: nameOf(chosen.area),
        rows: steps.map((s) => Object.assign({}, s, { step: stepName(s) })),
        columns: [
          { key: 'step', label: 'c_step', kind: 'text' }, { key: 'count', label: 'c_count', kind: 'int' },
          { key: 'share', label: 'c_share', kind: 'rate' }, { key: 'cumulative_share', label: 'c_cum_share', kind: 'rate' },
          { key: 'tested', label: 'c_tested', kind: 'int' }, { key: 'fail_rate', label: 'c_fail_rate', kind: 'rate' },
        ],
      }]);
      drawn('pareto');
    };
    pick.addEventListener('change', () => {
      chosen = areas.find((a) => a.area === pick.value) || areas[0];
      state.parea = chosen.area;
      writeState();
      draw();
    });
    draw();
  }

  function stationColumns(nameKey, nameLabel) {
    return [
      { key: nameKey, label: nameLabel, kind: 'name' }, { key: 'units', label: 'c_units', kind: 'int' },
      { key: 'fpy_pass', label: 'c_fpy_units', kind: 'int' }, { key: 'fpy_rate', label: 'c_fpy', kind: 'rate' },
      { key: 'pass', label: 'c_pass_units', kind: 'int' }, { key: 'yield_rate', label: 'c_yield', kind: 'rate' },
      { key: 'records', label: 'c_records', kind: 'int' }, { key: 'failing_records', label: 'c_failing_records', kind: 'int' },
    ];
  }
  async function showStations() {
    const f = frame('stations');
    f.say('loading', t('loading'));
    const answer = await post('stations', filterBody());
    if (f.stale()) return;
    if (answer.problem) { f.chartNode.hidden = true; f.setTables([]); f.say('error', problemText(answer)); return fail(f, answer); }
    const d = answer.data;
    const machines = d.machines || [];
    const rated = (list) => list.map((r) => Object.assign({}, r, { yield_rate: r.units ? r.yield_rate : null, fpy_rate: r.units ? r.fpy_rate : null }));
    f.setTables([
      { name: 'machines', caption: t('t_machines'), rows: rated(machines), columns: stationColumns('machine', 'c_machine') },
      { name: 'duttypes', caption: t('t_duttypes'), rows: rated(d.duttypes || []), columns: stationColumns('duttype', 'c_duttype') },
    ]);
    if (!machines.length) { f.chartNode.hidden = true; return f.say('empty', t('empty')); }
    f.say('ready', '');
    const o = baseOption();
    o.grid.bottom = 90;
    o.tooltip = {
      trigger: 'axis',
      formatter: (ps) => tooltipRows(nameOf(machines[ps[0].dataIndex].machine), ps.map((p) => ({ marker: p.marker, name: p.seriesName, value: fmtRate(p.value) + ' %' }))),
    };
    o.xAxis = { type: 'category', data: machines.map((m) => nameOf(m.machine)), axisLabel: { rotate: 30, interval: 0, width: 120, overflow: 'truncate' } };
    o.yAxis = { type: 'value', name: '%', min: 0, max: 100 };
    o.series = [
      { id: 'yield_rate', name: t('s_yield'), type: 'bar', data: machines.map((m) => m.yield_rate), itemStyle: { color: COLORS.yield }, barMaxWidth: 36,
        markLine: { silent: true, symbol: 'none', lineStyle: { color: COLORS.target, type: 'solid', width: 2 },
          label: { formatter: t('s_target') + ' ' + fmtTarget(state.target) + ' %', position: 'insideEndTop' }, data: [{ yAxis: state.target }] } },
      { id: 'fpy_rate', name: t('s_fpy'), type: 'bar', data: machines.map((m) => m.fpy_rate), itemStyle: { color: COLORS.fpy }, barMaxWidth: 36 },
    ];
    chartIn('stations', f.chartNode).setOption(o);
    drawn('stations');
  }

  async function showRetest() {
    const f = frame('retest');
    f.say('loading', t('loading'));
    const answer = await post('retest', Object.assign(filterBody(), { time_unit: state.unit }));
    if (f.stale()) return;
    if (answer.problem) { f.chartNode.hidden = true; f.setTables([]); f.say('error', problemText(answer)); return fail(f, answer); }
    const d = answer.data;
    const labels = d.time_points || [];
    const rows = labels.map((l, i) => ({
      label: l, total: d.total_count[i], recovered: d.recovered_count[i], still: d.still_failing_count[i],
      regressed: d.regressed_count[i], retested: d.retested_count[i], rate: d.total_count[i] ? d.retest_rate[i] : null,
    }));
    f.setTables([{
      name: 'retest', unit: state.unit, rows, columns: [
        { key: 'label', label: 'c_period', kind: 'label' }, { key: 'total', label: 'c_fpy_total', kind: 'int' },
        { key: 'recovered', label: 'c_recovered', kind: 'int' }, { key: 'still', label: 'c_still', kind: 'int' },
        { key: 'regressed', label: 'c_regressed', kind: 'int' }, { key: 'retested', label: 'c_retested', kind: 'int' },
        { key: 'rate', label: 'c_retest_rate', kind: 'rate' },
      ],
    }]);
    if (!labels.length) { f.chartNode.hidden = true; return f.say('empty', t('empty')); }
    f.say('ready', '');
    const unit = state.unit;
    const index = new Map(labels.map((l, i) => [l, i]));
    const run = bucketRun(unit, labels);
    const at = (b) => (b.time ? b.time.getTime() : b.label);
    const bar = (key) => run.filter((b) => index.has(b.label)).map((b) => [at(b), d[key][index.get(b.label)], b.label]);
    const o = baseOption();
    o.tooltip = {
      trigger: 'axis',
      formatter: (ps) => tooltipRows(fmtLabel(unit, ps[0].value[2]), ps.map((p) => ({
        marker: p.marker, name: p.seriesName, value: p.value[1] == null ? '–' : p.seriesType === 'line' ? fmtRate(p.value[1]) + ' %' : fmtInt(p.value[1]),
      }))),
    };
    o.xAxis = timeAxis(unit, run);
    o.yAxis = [{ type: 'value', name: t('c_total'), minInterval: 1 }, { type: 'value', name: '%', min: 0, max: 100, splitLine: { show: false } }];
    o.series = [
      { id: 'recovered', name: t('s_recovered'), type: 'bar', stack: 'retest', data: bar('recovered_count'), itemStyle: { color: '#f59e0b' }, barMaxWidth: 48 },
      { id: 'still_failing', name: t('s_still'), type: 'bar', stack: 'retest', data: bar('still_failing_count'), itemStyle: { color: COLORS.fail }, barMaxWidth: 48 },
      { id: 'regressed', name: t('s_regressed'), type: 'bar', stack: 'retest', data: bar('regressed_count'), itemStyle: { color: '#7c3aed' }, barMaxWidth: 48 },
      { id: 'retest_rate', name: t('s_retest_rate'), type: 'line', yAxisIndex: 1, connectNulls: false, itemStyle: { color: COLORS.yield },
        data: run.map((b) => { const i = index.get(b.label); return [at(b), i == null || !d.total_count[i] ? null : d.retest_rate[i], b.label]; }) },
    ];
    chartIn('retest', f.chartNode).setOption(o);
    drawn('retest');
  }

  // ------------------------------------------------------------------ drill-down

  function openDrill(drill) {
    state.drill = drill;
    writeState();
    showDrill();
  }
  async function showDrill() {
    const box = document.getElementById('drill');
    const drill = state.drill;
    if (!drill) { box.hidden = true; box.replaceChildren(); return; }
    const seq = ++drillSeq;
    box.hidden = false;
    box.dataset.status = 'loading';
    const title = t('drill_title', { verdict: t('v_' + drill.verdict), period: fmtLabel(drill.unit, drill.label) });
    const close = el('button', { type: 'button', 'data-action': 'close', text: t('close'), onclick: () => { state.drill = null; writeState(); showDrill(); } });
    const csv = el('button', { type: 'button', 'data-action': 'csv', text: t('csv'), disabled: true });
    const stateLine = el('p', { class: 'state', role: 'status', text: t('loading') });
    box.replaceChildren(el('div', { class: 'toolbar' }, [el('h2', { text: title }), csv, close]), stateLine);
    const body = Object.assign(filterBody(), { time_unit: drill.unit, label: drill.label, verdict: drill.verdict, limit: PAGE, offset: drill.offset });
    if (drill.unit === 'hour') { delete body.start_time; body.end_time = ''; }
    const answer = await post('units', body);
    if (seq !== drillSeq) return;
    if (answer.problem) {
      stateLine.textContent = problemText(answer);
      stateLine.dataset.kind = answer.problem === 'refused' ? 'refused' : 'error';
      box.dataset.status = 'error';
      return;
    }
    const d = answer.data;
    const rows = [];
    for (const u of d.units) for (const a of u.areas) rows.push(Object.assign({ sernum: u.sernum }, a));
    const table = {
      name: 'units', rows, columns: [
        { key: 'sernum', label: 'c_sernum', kind: 'text' }, { key: 'area', label: 'c_area', kind: 'name' },
        { key: 'records', label: 'c_records', kind: 'int' }, { key: 'first_result', label: 'c_first_result', kind: 'text' },
        { key: 'first_at', label: 'c_first_at', kind: 'stamp' }, { key: 'last_result', label: 'c_last_result', kind: 'text' },
        { key: 'last_at', label: 'c_last_at', kind: 'stamp' }, { key: 'failing_steps', label: 'c_failing_steps', kind: 'list' },
      ],
    };
    csv.disabled = false;
    csv.onclick = () => download(fileName('units_' + drill.verdict + '_' + drill.label), csvOf(table));
    if (!d.total) {
      stateLine.textContent = t('no_units');
      stateLine.dataset.kind = 'empty';
      box.dataset.status = 'empty';
      return;
    }
    stateLine.textContent = '';
    const to = Math.min(d.offset + d.units.length, d.total);
    const page = (offset) => { state.drill = Object.assign({}, drill, { offset }); writeState(); showDrill(); };
    const prev = el('button', { type: 'button', 'data-action': 'prev', text: t('prev'), disabled: d.offset <= 0, onclick: () => page(Math.max(0, d.offset - PAGE)) });
    const next = el('button', { type: 'button', 'data-action': 'next', text: t('next'), disabled: to >= d.total, onclick: () => page(d.offset + PAGE) });
    box.append(el('div', { class: 'table-wrap' }, [renderTable(table)]),
      el('div', { class: 'pager' }, [prev, el('span', { class: 'page-of', text: t('page_of', { from: fmtInt(d.units.length ? d.offset + 1 : 0), to: fmtInt(to), total: fmtInt(d.total) }) }), next]));
    box.dataset.status = 'ready';
    box.dataset.total = String(d.total);
  }

  // ------------------------------------------------------------------ filters and navigation

  function fillSelect(select, values, chosen) {
    const list = values.slice();
    if (chosen && !list.includes(chosen)) list.unshift(chosen);  // a shared view keeps its filter
    select.replaceChildren(el('option', { value: '', text: t('all') }), ...list.map((v) => el('option', { value: v, text: v, selected: v === chosen })));
    select.value = chosen || '';
  }
  function fillAreas(areas) {
    const box = document.getElementById('f-area');
    const list = areas.slice();
    for (const a of state.area) if (!list.includes(a)) list.push(a);
    const legend = el('legend', { 'data-i18n': 'area', text: t('area') });
    box.replaceChildren(legend, ...list.map((a) => {
      const input = el('input', { type: 'checkbox', value: a, checked: state.area.includes(a) });
      input.addEventListener('change', () => {
        state.area = Array.from(box.querySelectorAll('input:checked')).map((i) => i.value);
        changed();
      });
      return el('label', {}, [input, el('span', { text: a })]);
    }));
  }
  let lastOptions = { duttypes: [], machines: [], areas: [] };
  async function loadOptions(force) {
    const key = state.start + '|' + state.end;
    if (!force && key === optionsKey) return;
    optionsKey = key;
    const seq = ++optionsSeq;
    const answer = await post('options', { start_time: state.start, end_time: state.end });
    if (seq !== optionsSeq) return;
    if (answer.data) lastOptions = answer.data;
    drawFilters();
  }
  function drawFilters() {
    fillSelect(document.getElementById('f-duttype'), lastOptions.duttypes || [], state.duttype);
    fillSelect(document.getElementById('f-machine'), lastOptions.machines || [], state.machine);
    fillAreas(lastOptions.areas || []);
  }

  function applyTexts() {
    document.documentElement.lang = lang === 'zh' ? 'zh-CN' : 'en';
    for (const node of document.querySelectorAll('[data-i18n]')) node.textContent = t(node.dataset.i18n);
    document.getElementById('lang').value = lang;
  }
  function showTabs() {
    for (const b of document.querySelectorAll('#tabs button')) b.setAttribute('aria-selected', String(b.dataset.view === state.view));
    for (const s of document.querySelectorAll('.view')) s.hidden = s.dataset.view !== state.view;
  }
  const SHOW = { trend: showTrend, hourly: showHourly, pareto: showPareto, stations: showStations, retest: showRetest };
  function render() {
    showTabs();
    armRefresh();
    return Promise.all([SHOW[state.view](), showDrill()]);
  }
  function changed() {
    state.drill = null;
    writeState();
    loadOptions(false);
    render();
  }

  function start() {
    state = readState();
    lang = state.lang || pickLang(document.documentElement.dataset.hostLang) || pickLang(navigator.language) || 'en';
    applyTexts();
    const start = document.getElementById('f-start');
    const end = document.getElementById('f-end');
    const unit = document.getElementById('f-unit');
    const target = document.getElementById('f-target');
    start.value = state.start;
    end.value = state.end;
    unit.value = state.unit;
    target.value = String(state.target);
    start.addEventListener('change', () => { state.start = start.value; changed(); });
    end.addEventListener('change', () => { state.end = end.value; changed(); });
    unit.addEventListener('change', () => { state.unit = unit.value; changed(); });
    document.getElementById('f-duttype').addEventListener('change', (e) => { state.duttype = e.target.value; changed(); });
    document.getElementById('f-machine').addEventListener('change', (e) => { state.machine = e.target.value; changed(); });
    target.addEventListener('change', () => {
      const v = parseFloat(target.value);
      state.target = isFinite(v) ? Math.min(100, Math.max(0, v)) : 95;
      target.value = String(state.target);
      writeState();
      render();
    });
    document.getElementById('lang').addEventListener('change', (e) => {
      lang = pickLang(e.target.value) || 'en';
      state.lang = lang;
      writeState();
      applyTexts();
      drawFilters();
      render();
    });
    for (const b of document.querySelectorAll('#tabs button')) {
      b.addEventListener('click', () => {
        if (b.dataset.view !== state.view) state.drill = null;  // the units belong to the chart they came from
        state.view = b.dataset.view;
        writeState();
        render();
      });
    }
    window.addEventListener('resize', () => { for (const c of Object.values(charts)) c.resize(); });
    writeState();
    drawFilters();
    loadOptions(true);
    render();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
