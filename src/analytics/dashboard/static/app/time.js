// Bucket labels ("%Y", "%Y-%m", "%Y-%W", "%Y-%m-%d", "%Y-%m-%d %H:00") as local times and back, and the
// date and time texts of the page.
import { locale, t } from './texts.js';

export function pad(n, w) { return String(n).padStart(w || 2, '0'); }

// Weeks start on Monday; the days before the year's first Monday are week 00.
export function weekOf(d) {
  const yday = Math.round((new Date(d.getFullYear(), d.getMonth(), d.getDate()) - new Date(d.getFullYear(), 0, 1)) / 864e5);
  return Math.floor((yday + 7 - ((d.getDay() + 6) % 7)) / 7);
}

export function labelOf(unit, d) {
  const y = pad(d.getFullYear(), 4);
  if (unit === 'year') return y;
  if (unit === 'month') return y + '-' + pad(d.getMonth() + 1);
  if (unit === 'week') return y + '-' + pad(weekOf(d));
  const day = y + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate());
  return unit === 'hour' ? day + ' ' + pad(d.getHours()) + ':00' : day;
}

export function timeOf(unit, label) {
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

// The first instant after the bucket: the start of the next one (a week stops at the year's end).
export function endOf(unit, label) {
  const d = timeOf(unit, label);
  if (!d) return null;
  const e = new Date(d);
  if (unit === 'year') e.setFullYear(e.getFullYear() + 1);
  else if (unit === 'month') e.setMonth(e.getMonth() + 1);
  else if (unit === 'week') {
    e.setDate(e.getDate() + (label.endsWith('-00') ? 7 - ((d.getDay() + 6) % 7) : 7));
    const next = new Date(d.getFullYear() + 1, 0, 1);
    if (e > next) return next;
  } else if (unit === 'hour') e.setHours(e.getHours() + 1);
  else e.setDate(e.getDate() + 1);
  return e;
}

export function fmtLabel(unit, label) {
  const d = timeOf(unit, label);
  if (!d) return String(label);
  const loc = locale();
  if (unit === 'year') return new Intl.DateTimeFormat(loc, { year: 'numeric' }).format(d);
  if (unit === 'month') return new Intl.DateTimeFormat(loc, { year: 'numeric', month: 'long' }).format(d);
  if (unit === 'week') return t('week_label', { year: d.getFullYear(), week: String(label).split('-')[1] });
  if (unit === 'hour') {
    return new Intl.DateTimeFormat(loc, { year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).format(d);
  }
  return new Intl.DateTimeFormat(loc, { year: 'numeric', month: '2-digit', day: '2-digit' }).format(d);
}

export function fmtStamp(text) {
  const n = String(text || '').match(/^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)/);
  if (!n) return String(text == null ? '' : text);
  const d = new Date(+n[1], +n[2] - 1, +n[3], +n[4], +n[5], +n[6]);
  return new Intl.DateTimeFormat(locale(), {
    year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23',
  }).format(d);
}

export function fmtMoment(d) {
  return new Intl.DateTimeFormat(locale(), { year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).format(d);
}

export function isoDay(d) { return pad(d.getFullYear(), 4) + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()); }
// The routes' time text of a local moment.
export function timeText(d) {
  return isoDay(d) + ' ' + pad(d.getHours()) + ':' + pad(d.getMinutes()) + ':' + pad(d.getSeconds());
}

// A real calendar day of a four-digit year as YYYY-MM-DD, else null.
export function dayOf(text) {
  const n = /^(\d{4})-(\d\d)-(\d\d)$/.exec(String(text));
  if (!n || +n[1] < 1000) return null;
  const d = new Date(+n[1], +n[2] - 1, +n[3]);
  return isoDay(d) === text ? d : null;
}

// A minute of a real day as YYYY-MM-DDTHH:MM (the form of a datetime-local input), else null.
export function minuteOf(text) {
  const n = /^(\d{4}-\d\d-\d\d)T(\d\d):(\d\d)$/.exec(String(text));
  if (!n || !dayOf(n[1]) || +n[2] > 23 || +n[3] > 59) return null;
  const d = dayOf(n[1]);
  d.setHours(+n[2], +n[3]);
  return d;
}

// Every bucket from the first label to the last, so that empty ones stand as gaps on the time axis.
export function bucketRun(unit, labels) {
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

// The axis text of a bucket start.
export function tickText(unit, label) {
  const d = timeOf(unit, label);
  if (!d) return String(label);
  const loc = locale();
  if (unit === 'hour') return pad(d.getHours()) + ':00';
  if (unit === 'day') return new Intl.DateTimeFormat(loc, { month: 'short', day: 'numeric' }).format(d);
  if (unit === 'week') return t('week_short', { week: String(label).split('-')[1] });
  if (unit === 'month') return new Intl.DateTimeFormat(loc, { year: 'numeric', month: 'short' }).format(d);
  return String(d.getFullYear());
}
