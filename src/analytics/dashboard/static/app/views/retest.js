// Retests per period of first test: how the units that failed first pass ended, and the retest rate. A
// bar lists its units; the buttons list each outcome over the whole window.
import { filterBody, post } from '../api.js';
import { baseOption, chartIn, COLORS, percentRange, timeAxis, tooltipRows } from '../charts.js';
import { button, el } from '../dom.js';
import { drawn, frame, invalidWindow, scaleButton } from '../frame.js';
import { OUTCOMES, state, windowOk } from '../state.js';
import { fmtInt, fmtRate, t } from '../texts.js';
import { bucketRun, fmtLabel, tickText } from '../time.js';
import { openDrill } from '../units.js';

const OUTCOME_OF = { recovered: 'recovered', still_failing: 'still_failing', regressed: 'regressed', retest_rate: 'retested' };

export async function showRetest() {
  const list = el('span', { class: 'subselect' }, [el('span', { text: t('list_units') }),
    ...OUTCOMES.map((o) => button('list-' + o, t('o_' + o), () => openDrill({ kind: 'retest', retest: o })))]);
  const f = frame('retest', { tools: [el('span', { class: 'hint', text: t('click_bar') }), scaleButton(showRetest)], below: [el('div', { class: 'toolbar' }, [list])], retry: showRetest });
  if (!windowOk()) return invalidWindow(f);
  f.say('loading', t('loading'));
  const unit = state.unit;
  const answer = await post('retest', Object.assign(filterBody(), { time_unit: unit }));
  if (f.stale()) return;
  if (answer.problem) return f.fail(answer);
  const d = answer.data;
  const labels = d.time_points || [];
  const rows = labels.map((l, i) => ({
    label: l, total: d.total_count[i], recovered: d.recovered_count[i], still: d.still_failing_count[i],
    regressed: d.regressed_count[i], retested: d.retested_count[i], rate: d.total_count[i] ? d.retest_rate[i] : null,
  }));
  f.setTables([{
    name: 'retest', unit, rows, columns: [
      { key: 'label', label: 'c_period', kind: 'label' }, { key: 'total', label: 'c_fpy_total', kind: 'int' },
      { key: 'recovered', label: 'c_recovered', kind: 'int' }, { key: 'still', label: 'c_still', kind: 'int' },
      { key: 'regressed', label: 'c_regressed', kind: 'int' }, { key: 'retested', label: 'c_retested', kind: 'int' },
      { key: 'rate', label: 'c_retest_rate', kind: 'rate' },
    ],
  }]);
  if (!labels.length) return f.empty();
  f.say('ready', '');
  const index = new Map(labels.map((l, i) => [l, i]));
  const run = bucketRun(unit, labels);
  const at = (b) => (b.time ? b.time.getTime() : b.label);
  const bar = (key) => run.filter((b) => index.has(b.label)).map((b) => [at(b), d[key][index.get(b.label)], b.label]);
  const o = baseOption();
  o.tooltip = Object.assign(o.tooltip, {
    trigger: 'axis',
    formatter: (ps) => tooltipRows(fmtLabel(unit, ps[0].value[2]), ps.map((p) => ({
      marker: p.marker, name: p.seriesName, value: p.value[1] == null ? '–' : p.seriesType === 'line' ? fmtRate(p.value[1]) + ' %' : fmtInt(p.value[1]),
    }))),
  });
  o.xAxis = timeAxis(run, (label) => tickText(unit, label));
  const range = percentRange(rows.map((r) => r.rate), state.scale === 'full');
  o.yAxis = [{ type: 'value', name: t('c_total'), minInterval: 1 },
    { type: 'value', name: '%', min: range.min, max: range.max, interval: range.interval, splitLine: { show: false } }];
  o.series = [
    { id: 'recovered', name: t('s_recovered'), type: 'bar', stack: 'retest', data: bar('recovered_count'), itemStyle: { color: COLORS.recovered }, barMaxWidth: 48, cursor: 'pointer' },
    { id: 'still_failing', name: t('s_still'), type: 'bar', stack: 'retest', data: bar('still_failing_count'), itemStyle: { color: COLORS.fail }, barMaxWidth: 48, cursor: 'pointer' },
    { id: 'regressed', name: t('s_regressed'), type: 'bar', stack: 'retest', data: bar('regressed_count'), itemStyle: { color: COLORS.regressed }, barMaxWidth: 48, cursor: 'pointer' },
    { id: 'retest_rate', name: t('s_retest_rate'), type: 'line', yAxisIndex: 1, connectNulls: false, itemStyle: { color: COLORS.yield },
      data: run.map((b) => { const i = index.get(b.label); return [at(b), i == null || !d.total_count[i] ? null : d.retest_rate[i], b.label]; }) },
  ];
  const chart = chartIn(f.chartNode);
  chart.setOption(o);
  chart.on('click', (p) => {
    const retest = OUTCOME_OF[p.seriesId];
    if (retest && Array.isArray(p.value) && p.value[1] != null) openDrill({ kind: 'retest', retest, unit, label: p.value[2] });
  });
  drawn('retest');
}
