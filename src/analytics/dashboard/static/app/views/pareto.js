// The failure Pareto: every area's failing steps in one ranking by default, each bar in its area's colour
// (the areas in process order), or one area's steps; a bar lists the units that failed that step there.
import { byProcess, inProcessOrder, whenKnown } from '../areas.js';
import { filterBody, post } from '../api.js';
import { baseOption, chartIn, COLORS, nameAxisLabel, PALETTE, tooltipRows } from '../charts.js';
import { el } from '../dom.js';
import { drawn, frame, invalidWindow } from '../frame.js';
import { state, windowOk, writeState } from '../state.js';
import { fmtInt, fmtRate, nameOf, t } from '../texts.js';
import { openDrill } from '../units.js';

const LIMIT = 20;

function rate(n, total) { return total > 0 ? Math.round((n / total) * 1e4) / 100 : 0; }

// The steps of all areas largest first (ties by area in process order, then by step): the first LIMIT,
// and the rest (the other named steps and each area's merged tail) as one entry.
export function allAreas(areas) {
  const failures = areas.reduce((s, a) => s + a.failures, 0);
  const named = [];
  let restCount = 0, restSteps = 0, restTested = 0;
  for (const a of areas) {
    for (const s of a.steps) {
      if (s.other != null) { restCount += s.count; restSteps += s.other; restTested += s.tested; } else named.push(Object.assign({ area: a.area }, s));
    }
  }
  named.sort((x, y) => y.count - x.count || byProcess(x.area, y.area) || (x.step_name < y.step_name ? -1 : x.step_name > y.step_name ? 1 : 0));
  const shown = named.slice(0, LIMIT);
  for (const s of named.slice(LIMIT)) { restCount += s.count; restSteps += 1; restTested += s.tested; }
  if (restSteps) shown.push({ area: null, step_name: null, other: restSteps, count: restCount, tested: restTested });
  let running = 0;
  return shown.map((s) => {
    running += s.count;
    return Object.assign({}, s, { share: rate(s.count, failures), cumulative_share: rate(running, failures), fail_rate: rate(s.count, s.tested) });
  });
}

export async function showPareto() {
  const pick = el('select', { id: 'pareto-area' });
  const total = el('span', { class: 'hint' });
  const f = frame('pareto', { tools: [total, el('span', { class: 'hint', text: t('click_bar') }),
    el('label', { class: 'subselect' }, [el('span', { text: t('pareto_area') }), pick])], retry: showPareto });
  if (!windowOk()) return invalidWindow(f);
  f.say('loading', t('loading'));
  const [answer] = await Promise.all([post('pareto', Object.assign(filterBody(), { limit: LIMIT })), whenKnown()]);
  if (f.stale()) return;
  if (answer.problem) return f.fail(answer);
  const areas = (answer.data.areas || []).slice().sort((a, b) => byProcess(a.area, b.area));
  if (!areas.length) { f.setTables([]); pick.disabled = true; return f.empty(); }
  const color = new Map(inProcessOrder(areas.map((a) => a.area)).map((a, i) => [a, PALETTE[i % PALETTE.length]]));
  pick.append(el('option', { value: '*', text: t('pareto_all'), selected: state.parea == null }));
  for (const a of areas) pick.append(el('option', { value: 'a:' + a.area, text: nameOf(a.area), title: nameOf(a.area), selected: a.area === state.parea }));
  let chosen = state.parea == null ? null : areas.find((a) => a.area === state.parea) || null;
  if (!chosen) pick.value = '*';
  const stepName = (s) => (s.other != null ? t('other', { n: fmtInt(s.other) }) : s.step_name == null ? '' : String(s.step_name));
  const draw = () => {
    f.say('ready', '');
    const steps = chosen ? chosen.steps.map((s) => Object.assign({ area: chosen.area }, s)) : allAreas(areas);
    total.textContent = t('pareto_total', { n: fmtInt(chosen ? chosen.failures : areas.reduce((s, a) => s + a.failures, 0)) });
    // A step name that two areas share is told apart by its area.
    const seen = new Map();
    for (const s of steps) if (s.other == null) seen.set(s.step_name, (seen.get(s.step_name) || 0) + 1);
    const names = steps.map((s) => stepName(s) + (!chosen && s.other == null && seen.get(s.step_name) > 1 ? ' (' + nameOf(s.area) + ')' : ''));
    const o = baseOption();
    o.grid.bottom = 120;
    o.tooltip = Object.assign(o.tooltip, {
      trigger: 'axis',
      formatter: (ps) => {
        const s = steps[ps[0].dataIndex];
        const rows = [];
        if (s.area != null) rows.push({ marker: '', name: t('c_area'), value: nameOf(s.area) });
        for (const p of ps) if (p.value != null) rows.push({ marker: p.marker, name: p.seriesName, value: p.seriesType === 'line' ? fmtRate(p.value) + ' %' : fmtInt(p.value) });
        return tooltipRows(names[ps[0].dataIndex], rows);
      },
    });
    o.xAxis = { type: 'category', data: names, axisLabel: Object.assign({ rotate: 35, interval: 0 }, nameAxisLabel(120)) };
    o.yAxis = [{ type: 'value', name: t('s_count'), minInterval: 1 }, { type: 'value', name: '%', min: 0, max: 100, splitLine: { show: false } }];
    const bars = chosen ? [{ id: 'count', name: t('s_count'), type: 'bar', data: steps.map((s) => s.count), itemStyle: { color: COLORS.fail }, barMaxWidth: 48, cursor: 'pointer' }]
      : areas.map((a) => ({ id: 'count:' + a.area, name: nameOf(a.area), type: 'bar', stack: 'steps', barMaxWidth: 48, cursor: 'pointer',
        itemStyle: { color: color.get(a.area) }, data: steps.map((s) => (s.other == null && s.area === a.area ? s.count : null)) }));
    if (!chosen && steps.some((s) => s.other != null)) {
      bars.push({ id: 'count:other', name: t('other', { n: fmtInt(steps[steps.length - 1].other) }), type: 'bar', stack: 'steps', barMaxWidth: 48,
        itemStyle: { color: COLORS.limit }, data: steps.map((s) => (s.other != null ? s.count : null)) });
    }
    o.series = bars.concat([{ id: 'cumulative_share', name: t('s_cum_share'), type: 'line', yAxisIndex: 1, data: steps.map((s) => s.cumulative_share), itemStyle: { color: COLORS.yield } }]);
    const chart = chartIn(f.chartNode);
    chart.setOption(o);
    chart.on('click', (p) => {
      const s = steps[p.dataIndex];
      if (!s || s.other != null || p.seriesType !== 'bar') return;
      openDrill({ kind: 'step', step: s.step_name, area: s.area });
    });
    f.setTables([{
      name: 'pareto', caption: chosen ? nameOf(chosen.area) : t('pareto_all'),
      rows: steps.map((s, i) => Object.assign({}, s, { step: names[i] })),
      columns: [
        { key: 'area', label: 'c_area', kind: 'name' }, { key: 'step', label: 'c_step', kind: 'text' },
        { key: 'count', label: 'c_count', kind: 'int' }, { key: 'share', label: 'c_share', kind: 'rate' },
        { key: 'cumulative_share', label: 'c_cum_share', kind: 'rate' }, { key: 'tested', label: 'c_tested', kind: 'int' },
        { key: 'fail_rate', label: 'c_fail_rate', kind: 'rate' },
      ],
    }], { area: chosen ? nameOf(chosen.area) : null });
    drawn('pareto');
  };
  pick.addEventListener('change', () => {
    chosen = pick.value === '*' ? null : areas.find((a) => 'a:' + a.area === pick.value) || null;
    state.parea = chosen ? chosen.area : null;
    writeState();
    draw();
  });
  draw();
}
