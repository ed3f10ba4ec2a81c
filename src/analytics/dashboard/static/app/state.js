// The view's state, kept in the URL so that a link shows the same view. Every value read from a URL is
// checked and clamped: a hand-made or stale link falls back to defaults, never to a broken view.
import { dayOf, isoDay, minuteOf } from './time.js';
import { pickLang } from './texts.js';

export const VIEWS = ['trend', 'hourly', 'pareto', 'stations', 'retest', 'compare'];
export const UNITS = ['day', 'week', 'month', 'year'];
export const VERDICTS = ['fail', 'fpy_fail', 'pass', 'fpy_pass'];
export const OUTCOMES = ['recovered', 'still_failing', 'regressed', 'retested'];
export const SORTS = ['sernum', 'duttype', 'machine', 'records', 'first_at', 'last_at'];
export const DEFAULT_TARGET = 95;
const MAX_OFFSET = 1e7;
const LABELS = {
  year: /^\d{4}$/, month: /^\d{4}-\d\d$/, week: /^\d{4}-\d\d$/, day: /^\d{4}-\d\d-\d\d$/, hour: /^\d{4}-\d\d-\d\d \d\d:00$/,
};

export const state = {};

function one(list, value, fallback) { return list.includes(value) ? value : fallback; }

export function clampTarget(text) {
  const v = parseFloat(text);
  return Number.isFinite(v) ? Math.min(100, Math.max(0, v)) : DEFAULT_TARGET;
}

function offsetOf(text) {
  const v = Math.floor(Number(text));
  return Number.isFinite(v) ? Math.min(MAX_OFFSET, Math.max(0, v)) : 0;
}

function dayOr(text, fallback) { return text != null && dayOf(text) ? text : fallback; }

function readDrill(q) {
  const kind = q.get('drill');
  if (!kind) return null;
  const unit = one(UNITS.concat('hour'), q.get('dunit'), 'day');
  const label = q.get('dlabel');
  const d = {
    kind, unit, label: label != null && LABELS[unit].test(label) ? label : null,
    verdict: one(VERDICTS, q.get('verdict'), null), offset: offsetOf(q.get('offset')),
    sort: one(SORTS, q.get('dsort'), 'sernum'), order: q.get('dorder') === 'desc' ? 'desc' : 'asc',
  };
  if (kind === 'bucket') {
    if (!d.label) return null;
    d.verdict = d.verdict || 'fail';
  } else if (kind === 'step') {
    d.step = q.get('dstep');
    d.area = q.has('darea') ? q.get('darea') : null;
    if (d.step == null) return null;
  } else if (kind === 'station') {
    d.station = q.get('dstation');
    d.station_kind = q.get('dkind') === 'duttype' ? 'duttype' : 'machine';
    d.area = q.has('darea') ? q.get('darea') : null;
    if (d.station == null) return null;
  } else if (kind === 'retest') {
    d.retest = one(OUTCOMES, q.get('dretest'), null);
    if (!d.retest) return null;
  } else return null;
  return d;
}

export function readState(search) {
  const q = new URLSearchParams(search);
  const today = new Date();
  const weekAgo = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 6);
  let start = dayOr(q.get('start'), isoDay(weekAgo));
  let end = dayOr(q.get('end'), isoDay(today));
  const hend = q.get('hend');
  Object.assign(state, {
    view: one(VIEWS, q.get('view'), 'trend'),
    start, end,
    unit: one(UNITS, q.get('unit'), 'day'),
    duttype: q.get('duttype') || '',
    machine: q.get('machine') || '',
    area: q.getAll('area').filter(Boolean),
    target: q.has('target') ? clampTarget(q.get('target')) : DEFAULT_TARGET,
    table: q.get('table') === '1',
    refresh: q.get('refresh') === '1',
    scale: q.get('scale') === 'full' ? 'full' : 'fit',
    limits: one(['fpy', 'yield', 'off'], q.get('limits'), 'fpy'),
    hend: hend != null && minuteOf(hend) ? hend : '',
    // null: all areas; "" is the area of records without one
    parea: q.has('parea') ? q.get('parea') : null,
    metric: q.get('metric') === 'yield' ? 'yield' : 'fpy',
    cmp: one(['duttype', 'machine', 'area'], q.get('cmp'), 'duttype'),
    cmpv: q.getAll('cmpv'),
    lang: pickLang(q.get('lang')) || '',
    drill: readDrill(q),
    rec: q.get('rec') || null,
    roffset: offsetOf(q.get('roffset')),
  });
  return state;
}

export function writeState() {
  const q = new URLSearchParams();
  const s = state;
  q.set('view', s.view);
  q.set('start', s.start);
  q.set('end', s.end);
  q.set('unit', s.unit);
  if (s.duttype) q.set('duttype', s.duttype);
  if (s.machine) q.set('machine', s.machine);
  for (const a of s.area) q.append('area', a);
  if (s.target !== DEFAULT_TARGET) q.set('target', String(s.target));
  if (s.table) q.set('table', '1');
  if (s.refresh) q.set('refresh', '1');
  if (s.scale !== 'fit') q.set('scale', s.scale);
  if (s.limits !== 'fpy') q.set('limits', s.limits);
  if (s.hend) q.set('hend', s.hend);
  if (s.parea != null) q.set('parea', s.parea);
  if (s.metric !== 'fpy') q.set('metric', s.metric);
  if (s.view === 'compare') {
    q.set('cmp', s.cmp);
    for (const v of s.cmpv) q.append('cmpv', v);
  }
  if (s.lang) q.set('lang', s.lang);
  const d = s.drill;
  if (d) {
    q.set('drill', d.kind);
    if (d.label) { q.set('dlabel', d.label); q.set('dunit', d.unit); }
    if (d.verdict) q.set('verdict', d.verdict);
    if (d.step != null) q.set('dstep', d.step);
    if (d.area != null) q.set('darea', d.area);
    if (d.station != null) { q.set('dstation', d.station); q.set('dkind', d.station_kind); }
    if (d.retest) q.set('dretest', d.retest);
    if (d.sort !== 'sernum') q.set('dsort', d.sort);
    if (d.order !== 'asc') q.set('dorder', d.order);
    if (d.offset) q.set('offset', String(d.offset));
  }
  if (s.rec != null) {
    q.set('rec', s.rec);
    if (s.roffset) q.set('roffset', String(s.roffset));
  }
  history.replaceState(null, '', location.pathname + '?' + q.toString());
}

// False when the end date lies before the start date: the views then ask nothing.
export function windowOk() { return state.start <= state.end; }

// From and To of a quick range, counted from today.
export function preset(name, today = new Date()) {
  const day = (offset) => isoDay(new Date(today.getFullYear(), today.getMonth(), today.getDate() + offset));
  if (name === 'today') return [day(0), day(0)];
  if (name === 'yesterday') return [day(-1), day(-1)];
  if (name === 'this_week') return [day(-((today.getDay() + 6) % 7)), day(0)];
  if (name === 'last7') return [day(-6), day(0)];
  if (name === 'last30') return [day(-29), day(0)];
  return null;
}
