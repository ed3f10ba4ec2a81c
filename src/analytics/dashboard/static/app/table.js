// Tables of columns {key, label, kind}: kinds text, name (an area, machine or product type), int, rate,
// label (a bucket label), stamp (a record time), list, bool. Long texts are cut by their cell and whole on
// hover; the table scrolls inside its box, so it never widens the page.
import { el } from './dom.js';
import { fmtInt, fmtRate, nameOf, t } from './texts.js';
import { fmtLabel, fmtStamp } from './time.js';

const NUMERIC = new Set(['int', 'rate']);

export function cellText(col, row, unit) {
  const v = row[col.key];
  if (col.kind === 'int') return fmtInt(v);
  if (col.kind === 'rate') return fmtRate(v);
  if (col.kind === 'label') return fmtLabel(unit, v);
  if (col.kind === 'stamp') return fmtStamp(v);
  if (col.kind === 'list') return (v || []).join(', ');
  if (col.kind === 'name') return nameOf(v);
  if (col.kind === 'bool') return t(v ? 'yes' : 'no');
  return v == null ? '' : String(v);
}

// The order of two rows by a column, for sorting the rows shown.
export function compareBy(col) {
  return (a, b) => {
    const x = a[col.key], y = b[col.key];
    if (NUMERIC.has(col.kind)) return (x == null ? -Infinity : x) - (y == null ? -Infinity : y);
    const p = col.kind === 'list' ? (x || []).join(' ') : x == null ? '' : String(x);
    const q = col.kind === 'list' ? (y || []).join(' ') : y == null ? '' : String(y);
    return p < q ? -1 : p > q ? 1 : 0;
  };
}

// `opts.sorted` {key, order} marks the sorted column; `opts.onSort(col)` makes the headings buttons;
// `opts.onOpen(row)` makes the cells of a column with `open: true` buttons.
export function renderTable(table, opts) {
  const o = opts || {};
  const head = el('tr', {}, table.columns.map((c) => {
    const cls = NUMERIC.has(c.kind) ? 'num' : null;
    const sorted = o.sorted && o.sorted.key === c.key;
    const text = t(c.label) + (c.pageSort && o.onSort ? ' ' + t('sort_page') : '');
    const label = o.onSort
      ? el('button', { type: 'button', class: 'sort', 'data-sort': c.key, text, onclick: () => o.onSort(c) })
      : text;
    return el('th', { class: cls, 'aria-sort': sorted ? (o.sorted.order === 'desc' ? 'descending' : 'ascending') : null }, [label]);
  }));
  const body = table.rows.map((row) => el('tr', {}, table.columns.map((c) => {
    const text = cellText(c, row, table.unit);
    if (NUMERIC.has(c.kind)) return el('td', { class: 'num', text });
    const content = c.open && o.onOpen
      ? el('button', { type: 'button', class: 'link clip', title: text, text, 'data-open': '', onclick: () => o.onOpen(row) })
      : el('span', { class: 'clip', title: text, text });
    return el('td', {}, [content]);
  })));
  return el('table', { 'data-table': table.name }, [
    table.caption ? el('caption', { class: 'clip', title: table.caption, text: table.caption }) : null,
    el('thead', {}, [head]), el('tbody', {}, body),
  ]);
}
