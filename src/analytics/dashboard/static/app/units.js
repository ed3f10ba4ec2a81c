// The unit list of a drill-down (a period's verdict, a failing step, a station, a retest outcome) and the
// records of one unit. The server sorts the whole list; columns it cannot sort by sort the page shown.
import { byProcess } from './areas.js';
import { exact, filterBody, hourlyBody, hourlyBounds, post } from './api.js';
import { csvOf, download, fileName } from './csv.js';
import { button, clipped, el } from './dom.js';
import { sayProblem } from './frame.js';
import { state, VERDICTS, writeState } from './state.js';
import { compareBy, renderTable } from './table.js';
import { fmtInt, nameOf, t } from './texts.js';
import { fmtLabel } from './time.js';

const PAGE = 50;
const RECORDS_PAGE = 200;
let drillSeq = 0;
let recordsSeq = 0;

const COLUMNS = [
  { key: 'sernum', label: 'c_sernum', kind: 'text', open: true, server: 'sernum' },
  { key: 'duttype', label: 'c_duttype', kind: 'name', server: 'duttype' },
  { key: 'area', label: 'c_area', kind: 'name', pageSort: true },
  { key: 'first_machine', label: 'c_first_machine', kind: 'name', pageSort: true },
  { key: 'last_machine', label: 'c_last_machine', kind: 'name', server: 'machine' },
  { key: 'records', label: 'c_records', kind: 'int', server: 'records' },
  { key: 'first_result', label: 'c_first_result', kind: 'text', pageSort: true },
  { key: 'first_at', label: 'c_first_at', kind: 'stamp', server: 'first_at' },
  { key: 'last_result', label: 'c_last_result', kind: 'text', pageSort: true },
  { key: 'last_at', label: 'c_last_at', kind: 'stamp', server: 'last_at' },
  { key: 'failing_steps', label: 'c_failing_steps', kind: 'list', pageSort: true },
];

export function openDrill(drill) {
  state.drill = Object.assign({ offset: 0, sort: 'sernum', order: 'asc' }, drill);
  state.rec = null;
  state.roffset = 0;
  writeState();
  showDrill();
  const box = document.getElementById('drill');
  if (box.scrollIntoView) box.scrollIntoView({ block: 'nearest' });
}

export function closeDrill() {
  state.drill = null;
  state.rec = null;
  writeState();
  showDrill();
}

function outcome(d) { return t('o_' + d.retest); }

function titleOf(d) {
  let what;
  const period = d.label ? fmtLabel(d.unit, d.label) : null;
  if (d.kind === 'bucket') what = t('drill_bucket', { verdict: t('v_' + d.verdict), period });
  else if (d.kind === 'step') what = d.area == null ? t('drill_step_any', { step: d.step }) : t('drill_step', { step: d.step, area: nameOf(d.area) });
  else if (d.kind === 'station') what = t('drill_station', { station: (d.area != null ? nameOf(d.area) + ' · ' : '') + nameOf(d.station) });
  else what = period ? t('drill_retest_bucket', { outcome: outcome(d), period }) : t('drill_retest', { outcome: outcome(d) });
  if (d.kind !== 'bucket' && d.verdict) what += ' · ' + t('v_' + d.verdict);
  return t('drill_title', { what });
}

export function unitsBody(d) {
  const body = d.unit === 'hour' ? hourlyBody() : filterBody();
  if (d.label) Object.assign(body, { time_unit: d.unit, label: d.label });
  if (d.verdict) body.verdict = d.verdict;
  if (d.kind === 'step') {
    body.step = d.step;
    if (d.area != null) body.step_area = d.area;
  } else if (d.kind === 'station') {
    Object.assign(body, { station: d.station, station_kind: d.station_kind });
    // a machine as a station of one area: that area's records
    if (d.area != null) body.area = exact([d.area]);
  }
  else if (d.kind === 'retest') body.retest = d.retest;
  return Object.assign(body, { sort: d.sort, order: d.order, limit: PAGE, offset: d.offset });
}

function rowsOf(data) {
  const rows = [];
  for (const u of data.units) {
    const areas = u.areas.slice().sort((a, b) => byProcess(a.area, b.area));
    for (const a of areas) rows.push(Object.assign({ sernum: u.sernum, duttype: u.duttype }, a));
  }
  return rows;
}

export async function showDrill() {
  const box = document.getElementById('drill');
  const drill = state.drill;
  if (!drill) { box.hidden = true; box.replaceChildren(); return; }
  const seq = ++drillSeq;
  box.hidden = false;
  box.dataset.status = 'loading';
  const again = (change) => { state.drill = Object.assign({}, drill, change); writeState(); showDrill(); };
  const verdicts = drill.kind === 'bucket' ? VERDICTS : [''].concat(VERDICTS);
  const pick = el('select', { id: 'drill-verdict', 'aria-label': t('c_result') }, verdicts.map((v) =>
    el('option', { value: v, text: t('v_' + (v || 'any')), selected: (drill.verdict || '') === v })));
  pick.addEventListener('change', () => again({ verdict: pick.value || null, offset: 0 }));
  const csv = button('csv', t('csv'), null, { disabled: true });
  const close = button('close', t('close'), closeDrill);
  const stateLine = el('p', { class: 'state', role: 'status', text: t('loading') });
  box.replaceChildren(el('div', { class: 'toolbar' }, [clipped('h2', titleOf(drill)), pick, csv, close]),
    el('p', { class: 'hint', text: t('sort_hint') + ' ' + t('units_hint') }), stateLine);
  const answer = await post('units', unitsBody(drill));
  if (seq !== drillSeq) return;
  if (answer.problem) {
    sayProblem(stateLine, answer, showDrill);
    box.dataset.status = 'error';
    return;
  }
  const d = answer.data;
  const table = { name: 'units', rows: rowsOf(d), columns: COLUMNS };
  csv.disabled = false;
  csv.onclick = () => download(fileName('units', { label: drill.label, verdict: drill.verdict, step: drill.step,
    station: drill.station, retest: drill.retest }), csvOf(table));
  box.dataset.total = String(d.total);
  if (!d.total) {
    stateLine.textContent = t('no_units');
    stateLine.dataset.kind = 'empty';
    box.dataset.status = 'empty';
    return showRecords();
  }
  stateLine.textContent = '';
  let sorted = { key: COLUMNS.find((c) => c.server === drill.sort).key, order: drill.order };
  const wrap = el('div', { class: 'table-wrap' });
  const draw = () => wrap.replaceChildren(renderTable(table, {
    sorted,
    onSort: (col) => {
      const order = sorted.key === col.key && sorted.order === 'asc' ? 'desc' : 'asc';
      if (col.server) return again({ sort: col.server, order, offset: 0 });
      const by = compareBy(col);
      table.rows.sort((a, b) => (order === 'desc' ? -by(a, b) : by(a, b)));
      sorted = { key: col.key, order };
      draw();
    },
    onOpen: (row) => { state.rec = row.sernum; state.roffset = 0; writeState(); showRecords(); },
  }));
  draw();
  const to = Math.min(d.offset + d.units.length, d.total);
  const prev = button('prev', t('prev'), () => again({ offset: Math.max(0, d.offset - PAGE) }), { disabled: d.offset <= 0 });
  const next = button('next', t('next'), () => again({ offset: d.offset + PAGE }), { disabled: to >= d.total });
  box.append(wrap, el('div', { class: 'pager' }, [prev, el('span', { class: 'page-of',
    text: t('page_of', { from: fmtInt(d.units.length ? d.offset + 1 : 0), to: fmtInt(to), total: fmtInt(d.total) }) }), next]),
  el('section', { id: 'records', class: 'records', hidden: true }));
  box.dataset.status = 'ready';
  showRecords();
}

const RECORD_COLUMNS = [
  { key: 'created_at', label: 'c_time', kind: 'stamp' }, { key: 'area', label: 'c_area', kind: 'name' },
  { key: 'machine', label: 'c_machine', kind: 'name' }, { key: 'duttype', label: 'c_duttype', kind: 'name' },
  { key: 'step_name', label: 'c_step', kind: 'text' }, { key: 'result', label: 'c_result', kind: 'text' },
  { key: 'id', label: 'c_id', kind: 'text' },
];

// One unit's records in the drill-down's window and filters, in time order.
export async function showRecords() {
  let box = document.getElementById('records');
  const sernum = state.rec;
  if (!box && sernum != null) {
    box = el('section', { id: 'records', class: 'records' });
    document.getElementById('drill').append(box);
  }
  if (!box) return;
  if (sernum == null) { box.hidden = true; box.replaceChildren(); return; }
  const seq = ++recordsSeq;
  box.hidden = false;
  box.dataset.status = 'loading';
  const stateLine = el('p', { class: 'state', role: 'status', text: t('loading') });
  const csv = button('csv', t('csv'), null, { disabled: true });
  const close = button('close', t('close'), () => { state.rec = null; writeState(); showRecords(); });
  box.replaceChildren(el('div', { class: 'toolbar' }, [clipped('h3', t('records_title', { sernum })), csv, close]), stateLine);
  const drill = state.drill;
  const bounds = drill && drill.unit === 'hour' ? hourlyBounds() : {};
  const body = Object.assign(filterBody(), bounds, { sernum, limit: RECORDS_PAGE, offset: state.roffset });
  const answer = await post('records', body);
  if (seq !== recordsSeq) return;
  if (answer.problem) {
    sayProblem(stateLine, answer, showRecords);
    box.dataset.status = 'error';
    return;
  }
  const d = answer.data;
  const table = { name: 'records', rows: d.records, columns: RECORD_COLUMNS };
  csv.disabled = false;
  csv.onclick = () => download(fileName('records', { sernum }), csvOf(table));
  stateLine.textContent = '';
  const to = Math.min(d.offset + d.records.length, d.total);
  const page = (offset) => { state.roffset = offset; writeState(); showRecords(); };
  box.append(el('div', { class: 'table-wrap' }, [renderTable(table)]), el('div', { class: 'pager' }, [
    button('prev', t('prev'), () => page(Math.max(0, d.offset - RECORDS_PAGE)), { disabled: d.offset <= 0 }),
    el('span', { class: 'page-of', text: t('records_of', { from: fmtInt(d.records.length ? d.offset + 1 : 0), to: fmtInt(to), total: fmtInt(d.total) }) }),
    button('next', t('next'), () => page(d.offset + RECORDS_PAGE), { disabled: to >= d.total })]));
  box.dataset.status = 'ready';
  box.dataset.total = String(d.total);
}
