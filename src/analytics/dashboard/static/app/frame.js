// The frame of a view: heading, tools, a state line (with Retry for a failed request), the chart and the
// tables. A newer draw of the same view makes an older one stale, so a late answer is dropped.
import { csvOf, download, fileName } from './csv.js';
import { button, clipped, el } from './dom.js';
import { state, writeState } from './state.js';
import { renderTable } from './table.js';
import { t } from './texts.js';

const seqs = {};
let firstDrawn = false;

export function problemText(answer) {
  return t(answer.problem, { status: answer.status });
}

// `retry` runs the view again. `tools` go into the toolbar, `below` between it and the chart.
export function frame(view, opts) {
  const o = opts || {};
  const seq = (seqs[view] = (seqs[view] || 0) + 1);
  const section = document.getElementById('view-' + view);
  section.replaceChildren();
  delete section.dataset.problem;
  const stateLine = el('p', { class: 'state', role: 'status' });
  const charts = (o.charts || [view]).map((id) => el('div', { class: 'chart', id: 'chart-' + id }));
  const tables = el('div', { class: 'table-wrap', hidden: !state.table });
  const toggle = button('table', t(state.table ? 'hide_table' : 'show_table'), () => {
    state.table = !state.table;
    writeState();
    tables.hidden = !state.table;
    toggle.textContent = t(state.table ? 'hide_table' : 'show_table');
  });
  const csv = button('csv', t('csv'), null, { disabled: true });
  section.append(el('div', { class: 'toolbar' }, [clipped('h2', o.heading || t('head_' + view)), ...(o.tools || []), toggle, csv]),
    ...(o.below || []), stateLine, ...charts, tables);
  const f = {
    section, charts, chartNode: charts[0], tables, csv,
    stale: () => seqs[view] !== seq,
    say(kind, text) {
      section.dataset.status = kind;
      stateLine.dataset.kind = kind;
      stateLine.replaceChildren(text);
    },
    // A failed request: its own words, and a button that asks again.
    fail(answer) {
      for (const c of charts) c.hidden = true;
      f.setTables([]);
      const kind = answer.problem === 'refused' ? 'refused' : 'error';
      section.dataset.status = kind;
      section.dataset.problem = answer.problem;
      sayProblem(stateLine, answer, o.retry);
    },
    empty(text) {
      for (const c of charts) c.hidden = true;
      f.say('empty', text || t('empty'));
    },
    setTables(list, names) {
      tables.replaceChildren(...list.map((tb) => renderTable(tb)));
      csv.disabled = !list.length;
      csv.onclick = () => list.forEach((tb) => download(fileName(tb.name, names), csvOf(tb)));
    },
  };
  return f;
}

// A failed request said in a state line, with a button that asks again.
export function sayProblem(line, answer, retry) {
  line.replaceChildren(problemText(answer), ' ', button('retry', t('retry'), retry));
  line.dataset.kind = answer.problem === 'refused' ? 'refused' : 'error';
}

// The toggle between an axis fitted to the data and the whole 0–100 %.
export function scaleButton(redraw) {
  return button('scale', t(state.scale === 'full' ? 'scale_fit' : 'scale_full'), () => {
    state.scale = state.scale === 'full' ? 'fit' : 'full';
    writeState();
    redraw();
  });
}

// The end-before-start window: said once, nothing asked.
export function invalidWindow(f) {
  for (const c of f.charts) c.hidden = true;
  f.setTables([]);
  f.say('invalid', t('invalid'));
}

export function drawn(view) {
  if (firstDrawn) return;
  firstDrawn = true;
  window.__firstViewMs = performance.now();
  document.body.dataset.firstView = view;
}
