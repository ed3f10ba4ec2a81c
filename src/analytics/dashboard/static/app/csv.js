// CSV files of the tables: the routes' own values (bucket labels, plain numbers), a rate without units
// left empty, and no cell that a spreadsheet would run as a formula.
import { el } from './dom.js';
import { state } from './state.js';
import { t } from './texts.js';

// A leading = + - @ (also their full-width forms, which spreadsheets take for the same), or a tab or a
// line break, even after blanks, would start a formula or split a cell: such a text gets a leading '.
const FORMULA = /^[\s\u3000]*[=+\-@\uFF1D\uFF0B\uFF0D\uFF20]|^[\t\r\n]/;

export function csvCell(value) {
  let s = value == null ? '' : String(value);
  if (FORMULA.test(s)) s = "'" + s;
  return /[",\r\n]/.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s;
}

export function csvOf(table) {
  const lines = [table.columns.map((c) => csvCell(t(c.label))).join(',')];
  for (const row of table.rows) {
    lines.push(table.columns.map((c) => {
      const v = row[c.key];
      if (c.kind === 'int' || c.kind === 'rate') return typeof v === 'number' && Number.isFinite(v) ? String(v) : '';
      if (c.kind === 'list') return csvCell((v || []).join(' '));
      if (c.kind === 'bool') return v ? '1' : '0';
      return csvCell(v);
    }).join(','));
  }
  return '\ufeff' + lines.join('\r\n') + '\r\n';
}

export function download(name, text) {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/csv;charset=utf-8' }));
  const a = el('a', { href: url, download: name });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// yield_<what>_<from>_<to>[_duttype-…][_machine-…][_area-…].csv: the name says what the file holds.
export function fileName(what, extra) {
  const part = (v) => String(v).replace(/[^\w.\u00c0-\uffff-]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 40);
  const window = state.view === 'hourly' ? 'until-' + part(state.hend || 'now') : state.start + '_' + state.end;
  const parts = ['yield', what, window];
  if (state.duttype) parts.push('duttype-' + part(state.duttype));
  if (state.machine) parts.push('machine-' + part(state.machine));
  if (state.area.length) parts.push('area-' + state.area.map(part).join('+'));
  for (const [k, v] of Object.entries(extra || {})) if (v != null) parts.push(k + '-' + part(v));
  return parts.filter(Boolean).join('_').slice(0, 180) + '.csv';
}
