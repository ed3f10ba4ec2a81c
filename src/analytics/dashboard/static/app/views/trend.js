// The trend (per period) and hourly views: units as stacked bars, yield and FPY with cumulative lines, the
// target, p-chart control limits with the points that break a rule, and the periods not yet complete.
import { filterBody, hourlyBody, hourlyEnd, post } from '../api.js';
import { baseOption, chartIn, COLORS, percentRange, timeAxis, tooltipRows } from '../charts.js';
import { button, el } from '../dom.js';
import { drawn, frame, invalidWindow, scaleButton } from '../frame.js';
import { pChart, signals } from '../stats.js';
import { state, windowOk, writeState } from '../state.js';
import { fmtInt, fmtRate, fmtTarget, t } from '../texts.js';
import { bucketRun, dayOf, endOf, fmtLabel, fmtMoment, minuteOf, tickText } from '../time.js';
import { openDrill } from '../units.js';

const LIMIT_SERIES = { fpy: ['fpy_pass_count', 'fpy_total_count', 'fpy_rate'], yield: ['pass_count', 'total_count', 'yield_rate'] };
let refreshTimer = null;

function cumTotal(list, i) { let s = 0; for (let k = 0; k <= i; k++) s += list[k]; return s; }

// Periods the window or the clock cuts: [{from, to, now}] as times on the axis. `now` is the moment the
// answer describes, not the moment of drawing: the hour may turn while the request is on its way.
function cutPeriods(unit, run, windowStart, windowEnd, now) {
  const end = windowEnd < now ? windowEnd : now;
  const out = [];
  for (const b of run) {
    if (!b.time) continue;
    const stop = endOf(unit, b.label);
    if (b.time < windowStart || stop - 1 > end) out.push({ from: b.time, to: stop, now: b.time <= now && stop > now });
  }
  return out;
}

export function trendOption(unit, d, cut) {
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
  const series = [
    { id: 'pass', name: t('s_pass'), type: 'bar', stack: 'units', data: bar('pass_count'), itemStyle: { color: COLORS.pass }, barMaxWidth: 48, cursor: 'pointer' },
    { id: 'fail', name: t('s_fail'), type: 'bar', stack: 'units', data: bar('fail_count'), itemStyle: { color: COLORS.fail }, barMaxWidth: 48, cursor: 'pointer' },
    { id: 'yield', name: t('s_yield'), type: 'line', yAxisIndex: 1, data: rate('yield_rate', 'total_count'), connectNulls: false, itemStyle: { color: COLORS.yield }, symbolSize: 6 },
    { id: 'fpy', name: t('s_fpy'), type: 'line', yAxisIndex: 1, data: rate('fpy_rate', 'fpy_total_count'), connectNulls: false, itemStyle: { color: COLORS.fpy }, symbolSize: 6 },
    { id: 'cumulative_yield', name: t('s_cum_yield'), type: 'line', yAxisIndex: 1, data: cumulative('cumulative_yield', 'total_count'), connectNulls: false, lineStyle: { type: 'dashed' }, itemStyle: { color: COLORS.yield }, symbol: 'none' },
    { id: 'fpy_cumulative_yield', name: t('s_cum_fpy'), type: 'line', yAxisIndex: 1, data: cumulative('fpy_cumulative_yield', 'fpy_total_count'), connectNulls: false, lineStyle: { type: 'dashed' }, itemStyle: { color: COLORS.fpy }, symbol: 'none' },
  ];
  const times = run.filter((b) => b.time).map(at);
  // The target is a line of its own, named in the legend, so that no label lies over a bar.
  series.push({ id: 'target', name: t('s_target', { v: fmtTarget(state.target) }), type: 'line', yAxisIndex: 1, symbol: 'none',
    data: times.length ? [[times[0], state.target], [times[times.length - 1], state.target]] : [],
    lineStyle: { color: COLORS.target, width: 2 }, itemStyle: { color: COLORS.target }, silent: true, tooltip: { show: false } });

  const percents = [state.target];
  for (const s of series) if (s.yAxisIndex === 1) for (const p of s.data) percents.push(p[1]);
  const rules = {};
  if (state.limits !== 'off') {
    const [passKey, unitsKey, rateKey] = LIMIT_SERIES[state.limits];
    const chart = pChart(d[passKey], d[unitsKey]);
    if (chart) {
      const flags = signals(d[passKey], d[unitsKey], chart);
      const limit = (list) => run.map((b) => {
        const i = index.get(b.label);
        return [at(b), i == null || list[i] == null ? null : list[i] * 100, b.label];
      });
      const what = t(state.limits === 'fpy' ? 'limits_fpy' : 'limits_yield');
      const style = { color: COLORS.limit, type: 'dotted', width: 1.5 };
      series.push(
        { id: 'limit_centre', name: t('s_centre', { what }), type: 'line', yAxisIndex: 1, symbol: 'none', silent: true,
          data: run.map((b) => [at(b), chart.centre * 100, b.label]), lineStyle: { color: COLORS.limit, type: 'dashed', width: 1 }, itemStyle: { color: COLORS.limit } },
        { id: 'limit_ucl', name: t('s_ucl'), type: 'line', yAxisIndex: 1, symbol: 'none', step: 'middle', connectNulls: false, silent: true,
          data: limit(chart.ucl), lineStyle: style, itemStyle: { color: COLORS.limit } },
        { id: 'limit_lcl', name: t('s_lcl'), type: 'line', yAxisIndex: 1, symbol: 'none', step: 'middle', connectNulls: false, silent: true,
          data: limit(chart.lcl), lineStyle: style, itemStyle: { color: COLORS.limit } });
      const marked = [];
      for (const [label, i] of index) {
        if (!flags[i].length) continue;
        rules[label] = flags[i];
        const b = run.find((x) => x.label === label);
        marked.push([at(b), d[rateKey][i], label, flags[i].join(' ')]);
      }
      series.push({ id: 'signals', name: t('s_signal'), type: 'scatter', yAxisIndex: 1, data: marked, symbolSize: 15, z: 5,
        itemStyle: { color: 'transparent', borderColor: COLORS.signal, borderWidth: 2.5 } });
      // The axis fits the rates, not the limits: a limit beyond them is one no point comes near.
      percents.push(chart.centre * 100);
    }
  }
  if (cut && cut.length) {
    // Shade the periods not complete; a bar stands at its period's start, so the shade is centred there.
    const half = run.length > 1 && run[1].time && run[0].time ? (run[1].time - run[0].time) / 2 : 0;
    series[0].markArea = { silent: true, itemStyle: { color: 'rgba(100,116,139,0.16)' },
      label: { position: 'insideTop', color: COLORS.limit, fontSize: 11 },
      data: cut.map((c) => [{ xAxis: c.from.getTime() - half, name: t(c.now ? 'in_progress' : 'partial') },
        { xAxis: c.from.getTime() + Math.max(half, 1) }]) };
  }

  const o = baseOption();
  o.tooltip = Object.assign(o.tooltip, {
    trigger: 'axis',
    formatter: (ps) => {
      const label = ps[0].value[2];
      const rows = ps.filter((p) => p.seriesId !== 'signals').map((p) => ({
        marker: p.marker, name: p.seriesName,
        value: p.value[1] == null ? '–' : p.seriesType === 'line' ? fmtRate(p.value[1]) + ' %' : fmtInt(p.value[1]),
      }));
      for (const r of rules[label] || []) rows.push({ marker: '⚠ ', name: t('s_signal'), value: t('r_' + r) });
      const c = (cut || []).find((x) => x.from.getTime() === ps[0].value[0]);
      const title = fmtLabel(unit, label) + (c ? ' (' + t(c.now ? 'in_progress' : 'partial') + ')' : '');
      return tooltipRows(title, rows);
    },
  });
  o.xAxis = timeAxis(run, (label) => tickText(unit, label));
  const range = percentRange(percents, state.scale === 'full');
  o.yAxis = [
    { type: 'value', name: t('c_total'), minInterval: 1 },
    { type: 'value', name: '%', min: range.min, max: range.max, interval: range.interval, splitLine: { show: false } },
  ];
  o.series = series;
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

// A click anywhere over a period lists its units: on a bar or point by what it shows, elsewhere its
// failed units (the red bar is often only a few pixels tall).
function bindDrill(chart, unit, d) {
  const labels = new Set(d.time_points || d.hours);
  let hit = null;
  const VERDICT = { pass: 'pass', fail: 'fail', fpy: 'fpy_fail', yield: 'fail', cumulative_yield: 'fail', fpy_cumulative_yield: 'fpy_fail' };
  chart.on('click', (p) => { hit = p; });
  // The chart's own click (on a bar or point) and the canvas click come from one event in either order:
  // decide once both have run.
  chart.getZr().on('click', (e) => setTimeout(() => pick(e), 0));
  const pick = (e) => {
    const p = hit;
    hit = null;
    let label = p && Array.isArray(p.value) ? p.value[2] : null;
    let verdict = p ? VERDICT[p.seriesId] || (p.seriesId === 'signals' ? (state.limits === 'yield' ? 'fail' : 'fpy_fail') : null) : null;
    if (!label || !verdict) {
      if (!chart.containPixel('grid', [e.offsetX, e.offsetY])) return;
      const x = chart.convertFromPixel({ gridIndex: 0 }, [e.offsetX, e.offsetY])[0];
      const run = bucketRun(unit, [...labels]).filter((b) => b.time && labels.has(b.label));
      let best = null;
      for (const b of run) if (!best || Math.abs(b.time - x) < Math.abs(best.time - x)) best = b;
      if (!best) return;
      label = best.label;
      verdict = verdict || 'fail';
    }
    if (labels.has(label)) openDrill({ kind: 'bucket', unit, label, verdict, offset: 0, sort: 'sernum', order: 'asc' });
  };
}

function limitTools(redraw) {
  const pick = el('select', { id: 'limits-pick', 'aria-label': t('limits') },
    ['fpy', 'yield', 'off'].map((v) => el('option', { value: v, text: t('limits_' + v), selected: state.limits === v })));
  pick.addEventListener('change', () => { state.limits = pick.value; writeState(); redraw(); });
  const scale = scaleButton(redraw);
  return [el('label', { class: 'subselect' }, [el('span', { text: t('limits') }), pick]), scale];
}

export async function showTrend() {
  const f = frame('trend', { tools: [el('span', { class: 'hint', text: t('click_hint') }), ...limitTools(showTrend)], retry: showTrend });
  if (!windowOk()) return invalidWindow(f);
  f.say('loading', t('loading'));
  const asked = new Date();
  const answer = await post('overall', Object.assign(filterBody(), { time_unit: state.unit }));
  if (f.stale()) return;
  if (answer.problem) return f.fail(answer);
  const d = answer.data;
  f.setTables([trendTable('trend', state.unit, d)]);
  if (!d.time_points.length) return f.empty();
  const windowEnd = dayOf(state.end);
  windowEnd.setHours(23, 59, 59, 999);
  const cut = cutPeriods(state.unit, bucketRun(state.unit, d.time_points), dayOf(state.start), windowEnd, asked);
  f.say('ready', cut.length ? t('unfinished_note') : '');
  const chart = chartIn(f.chartNode);
  chart.setOption(trendOption(state.unit, d, cut));
  bindDrill(chart, state.unit, d);
  drawn('trend');
}

function hourlyTools() {
  const end = el('input', { type: 'datetime-local', id: 'hourly-end', value: state.hend, 'aria-label': t('hourly_end') });
  const apply = () => {
    const v = minuteOf(end.value) ? end.value : '';
    if (v === state.hend) return;
    state.hend = v;
    state.drill = null;
    writeState();
    showHourly();
  };
  end.addEventListener('change', apply);
  const now = button('now', t('hourly_now'), () => { end.value = ''; apply(); }, { disabled: !state.hend });
  const box = el('input', { type: 'checkbox', id: 'auto-refresh', checked: state.refresh, disabled: Boolean(state.hend),
    onchange: () => { state.refresh = box.checked; writeState(); armRefresh(); } });
  return [el('label', { class: 'subselect' }, [el('span', { text: t('hourly_end') }), end]), now,
    el('label', { class: 'subselect' }, [box, el('span', { text: t('refresh') })])];
}

export async function showHourly() {
  const endText = state.hend ? fmtMoment(minuteOf(state.hend)) : t('now');
  const f = frame('hourly', {
    heading: t('head_hourly', { end: endText }), retry: showHourly,
    tools: [el('span', { class: 'hint', text: t('click_hint') }), ...hourlyTools(), ...limitTools(showHourly)],
  });
  f.say('loading', t('loading'));
  const asked = new Date();
  const answer = await post('hourly', hourlyBody());
  if (f.stale()) return;
  if (answer.problem) return f.fail(answer);
  const d = answer.data;
  f.setTables([trendTable('hourly', 'hour', d)]);
  if (!d.total_count.some(Boolean) && !d.fpy_total_count.some(Boolean)) return f.empty();
  const run = bucketRun('hour', d.hours);
  let end = state.hend ? minuteOf(state.hend) : asked;
  const last = run.length ? run[run.length - 1].time : null;
  if (!state.hend && last) {
    // Up to now, the server's clock sets the hours: its last hour is the running one, whether this
    // browser's clock lags, runs ahead, or the hour turned while the request was on its way.
    end = new Date(Math.min(Math.max(asked.getTime(), last.getTime() + 1000), last.getTime() + 3599e3));
  }
  const cut = cutPeriods('hour', run, new Date(end.getTime() - 864e5), end, state.hend ? asked : end);
  f.say('ready', t('unfinished_note'));
  const chart = chartIn(f.chartNode);
  chart.setOption(trendOption('hour', d, cut));
  bindDrill(chart, 'hour', d);
  drawn('hourly');
}

export function armRefresh() {
  clearInterval(refreshTimer);
  refreshTimer = null;
  if (state.refresh && !hourlyEnd() && state.view === 'hourly') {
    refreshTimer = setInterval(() => { if (!document.hidden) showHourly(); }, 60000);
  }
}
