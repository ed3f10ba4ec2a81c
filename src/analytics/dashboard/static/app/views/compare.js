// Trends side by side: the yield or FPY of each picked product type, machine or area as a line of its own,
// on one time axis; each line is /overall with that one value as its filter.
import { byName, inProcessOrder, listsOf, whenKnown } from '../areas.js';
import { exact, filterBody, postAll } from '../api.js';
import { baseOption, chartIn, PALETTE, percentRange, timeAxis, tooltipRows } from '../charts.js';
import { clipped, el } from '../dom.js';
import { drawn, frame, invalidWindow, scaleButton } from '../frame.js';
import { state, windowOk, writeState } from '../state.js';
import { fmtRate, nameOf, t } from '../texts.js';
import { bucketRun, fmtLabel, tickText } from '../time.js';

export const MAX_LINES = 12;
const DEFAULT_LINES = 6;
let drawSeq = 0;

function valuesOf(dim) {
  const options = listsOf();
  if (dim === 'area') return inProcessOrder(options.areas || []);
  return byName((dim === 'machine' ? options.machines : options.duttypes) || []);
}

// The lines shown: the picked values, else the first few the filter lists offer.
export function picked() {
  const all = valuesOf(state.cmp);
  const chosen = state.cmpv.length ? state.cmpv : all.slice(0, DEFAULT_LINES);
  return chosen.slice(0, MAX_LINES);
}

export async function showCompare() {
  // The lines to pick come from the filter lists.
  const seq = (drawSeq += 1);
  await whenKnown();
  if (seq !== drawSeq) return;
  const dim = el('select', { id: 'compare-by', 'aria-label': t('compare_by') }, ['duttype', 'machine', 'area'].map((v) =>
    el('option', { value: v, text: t(v === 'area' ? 'c_area' : 'c_' + v), selected: state.cmp === v })));
  dim.addEventListener('change', () => { state.cmp = dim.value; state.cmpv = []; writeState(); showCompare(); });
  const metric = el('select', { id: 'compare-metric', 'aria-label': t('metric') }, ['fpy', 'yield'].map((v) =>
    el('option', { value: v, text: t(v === 'fpy' ? 'limits_fpy' : 'limits_yield'), selected: state.metric === v })));
  metric.addEventListener('change', () => { state.metric = metric.value; writeState(); showCompare(); });
  const scale = scaleButton(showCompare);
  let lines = picked();
  const boxes = el('fieldset', { class: 'areas compare-pick', id: 'compare-values' }, [el('legend', { text: t('compare_pick') }),
    ...valuesOf(state.cmp).map((v) => {
      const input = el('input', { type: 'checkbox', value: v, checked: lines.includes(v) });
      input.addEventListener('change', () => {
        state.cmpv = Array.from(boxes.querySelectorAll('input:checked')).map((i) => i.value);
        writeState();
        showCompare();
      });
      return el('label', {}, [input, clipped('span', nameOf(v))]);
    })]);
  const f = frame('compare', { retry: showCompare, below: [boxes],
    tools: [el('label', { class: 'subselect' }, [el('span', { text: t('compare_by') }), dim]),
      el('label', { class: 'subselect' }, [el('span', { text: t('metric') }), metric]), scale] });
  if (!windowOk()) return invalidWindow(f);
  if (!lines.length) return f.empty(t('compare_none'));
  f.say('loading', t('loading'));
  const body = (v) => Object.assign(filterBody(), { time_unit: state.unit, [state.cmp]: exact([v]) });
  const all = await postAll(lines.map((v) => ['overall', body(v)]));
  if (f.stale()) return;
  // A line the server refuses to be asked about (a name beyond its limits) is left out, and said so.
  const failed = all.find((a) => a.problem && a.problem !== 'refused');
  if (failed) return f.fail(failed);
  const skipped = lines.filter((v, k) => all[k].problem);
  if (skipped.length === lines.length) return f.fail(all[0]);
  const answers = all.filter((a) => !a.problem);
  lines = lines.filter((v, k) => !all[k].problem);
  const [totalKey, rateKey] = state.metric === 'yield' ? ['total_count', 'yield_rate'] : ['fpy_total_count', 'fpy_rate'];
  const labels = [...new Set(answers.flatMap((a) => a.data.time_points))].sort();
  if (!labels.length) return f.empty();
  const notes = [];
  if (state.cmpv.length > MAX_LINES) notes.push(t('compare_many', { n: MAX_LINES }));
  if (skipped.length) notes.push(t('skipped', { names: skipped.map(nameOf).join(', ') }));
  f.say('ready', notes.join(' '));
  const unit = state.unit;
  const run = bucketRun(unit, labels);
  const at = (b) => (b.time ? b.time.getTime() : b.label);
  const values = [];
  const series = lines.map((v, k) => {
    const d = answers[k].data;
    const index = new Map(d.time_points.map((l, i) => [l, i]));
    const data = run.map((b) => {
      const i = index.get(b.label);
      const value = i == null || !d[totalKey][i] ? null : d[rateKey][i];
      values.push(value);
      return [at(b), value, b.label, i == null ? 0 : d[totalKey][i]];
    });
    return { id: 'line:' + v, name: nameOf(v), type: 'line', connectNulls: false, symbolSize: 6, data, itemStyle: { color: PALETTE[k % PALETTE.length] } };
  });
  const o = baseOption();
  o.tooltip = Object.assign(o.tooltip, {
    trigger: 'axis',
    formatter: (ps) => tooltipRows(fmtLabel(unit, ps[0].value[2]), ps.map((p) => ({
      marker: p.marker, name: p.seriesName, value: p.value[1] == null ? '–' : fmtRate(p.value[1]) + ' % (' + p.value[3] + ')',
    }))),
  });
  o.xAxis = timeAxis(run, (label) => tickText(unit, label));
  const range = percentRange(values, state.scale === 'full');
  o.yAxis = { type: 'value', name: '%', min: range.min, max: range.max, interval: range.interval };
  o.series = series;
  chartIn(f.chartNode).setOption(o);
  f.setTables([{
    name: 'compare', unit, rows: run.flatMap((b, j) => series.map((s, k) => ({ label: b.label, line: lines[k], value: s.data[j][1], units: s.data[j][3] }))),
    columns: [{ key: 'label', label: 'c_period', kind: 'label' }, { key: 'line', label: state.cmp === 'area' ? 'c_area' : 'c_' + state.cmp, kind: 'name' },
      { key: 'units', label: 'c_units', kind: 'int' }, { key: 'value', label: state.metric === 'yield' ? 'c_yield' : 'c_fpy', kind: 'rate' }],
  }], { compare: state.cmp });
  drawn('compare');
}
