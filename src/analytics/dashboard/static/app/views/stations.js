// Stations and product types as horizontal bars on an axis zoomed to the data, each with its units and the
// 95 % Wilson interval of its rate. Machines are compared with the other machines of their area (areas in
// process order, worst first within each), product types with the other product types. A bar is marked
// worse only when its whole interval lies below the interval of its peers' units together, so that a
// station of a few units cannot outrank one of many.
import { inProcessOrder, listsOf, whenKnown } from '../areas.js';
import { filterBody, post, postAll } from '../api.js';
import { baseOption, chartIn, COLORS, isNarrow, nameAxisLabel, percentRange, tooltipRows } from '../charts.js';
import { el } from '../dom.js';
import { drawn, frame, invalidWindow, scaleButton } from '../frame.js';
import { compareStations } from '../stats.js';
import { state, windowOk, writeState } from '../state.js';
import { fmtInt, fmtRate, nameOf, t } from '../texts.js';
import { openDrill } from '../units.js';

function columns(kind) {
  return [
    ...(kind === 'machine' ? [{ key: 'area', label: 'c_area', kind: 'name' }] : []),
    { key: kind, label: kind === 'machine' ? 'c_machine' : 'c_duttype', kind: 'name' }, { key: 'units', label: 'c_units', kind: 'int' },
    { key: 'fpy_pass', label: 'c_fpy_units', kind: 'int' }, { key: 'fpy_rate', label: 'c_fpy', kind: 'rate' },
    { key: 'pass', label: 'c_pass_units', kind: 'int' }, { key: 'yield_rate', label: 'c_yield', kind: 'rate' },
    { key: 'low', label: 'c_low', kind: 'rate' }, { key: 'high', label: 'c_high', kind: 'rate' },
    { key: 'worse', label: 'c_marked', kind: 'bool' },
    { key: 'records', label: 'c_records', kind: 'int' }, { key: 'failing_records', label: 'c_failing_records', kind: 'int' },
  ];
}

// Peers with their intervals, worst first by the measure shown (then the other measure, then the name).
export function ranked(rows, kind, metric) {
  const passKey = metric === 'yield' ? 'pass' : 'fpy_pass';
  const rateKey = metric === 'yield' ? 'yield_rate' : 'fpy_rate';
  const other = metric === 'yield' ? 'fpy_rate' : 'yield_rate';
  const peers = rows.filter((r) => r.units > 0);
  const judged = compareStations(peers, passKey);
  const out = peers.map((r, i) => Object.assign({}, r, {
    rate: r[rateKey], low: judged[i].interval[0] * 100, high: judged[i].interval[1] * 100, worse: judged[i].worse,
  }));
  const name = (r) => String(r[kind]);
  return out.sort((a, b) => a.rate - b.rate || a[other] - b[other] || (name(a) < name(b) ? -1 : name(a) > name(b) ? 1 : 0));
}

function option(rows, names, metric) {
  const range = percentRange(rows.flatMap((r) => [r.low, r.high, r.rate]), state.scale === 'full');
  const o = baseOption(-24);
  o.legend.show = false;
  Object.assign(o.grid, { left: isNarrow() ? 100 : 190, right: isNarrow() ? 84 : 130, top: 30, bottom: 30 });
  o.tooltip = Object.assign(o.tooltip, {
    trigger: 'axis', axisPointer: { type: 'shadow' },
    formatter: (ps) => {
      const r = rows[ps[0].dataIndex];
      return tooltipRows(names[ps[0].dataIndex], [
        { marker: ps[0].marker, name: t(metric === 'yield' ? 's_yield' : 's_fpy'), value: fmtRate(r.rate) + ' %' },
        { marker: '', name: t('s_interval'), value: fmtRate(r.low) + ' – ' + fmtRate(r.high) + ' %' },
        { marker: '', name: t('c_units'), value: fmtInt(r.units) },
      ].concat(r.worse ? [{ marker: '⚠ ', name: t('s_marked'), value: t('yes') }] : []));
    },
  });
  o.yAxis = { type: 'category', inverse: true, data: names, axisLabel: nameAxisLabel(isNarrow() ? 88 : 176) };
  o.xAxis = { type: 'value', name: '%', min: range.min, max: range.max, interval: range.interval };
  o.series = [
    { id: 'rate', name: t(metric === 'yield' ? 's_yield' : 's_fpy'), type: 'bar', barMaxWidth: 22, cursor: 'pointer',
      data: rows.map((r) => r.rate), itemStyle: { color: metric === 'yield' ? COLORS.yield : COLORS.fpy } },
    { id: 'interval', name: t('s_interval'), type: 'custom', silent: true, z: 4,
      data: rows.map((r, i) => [r.low, r.high, i]),
      renderItem: (params, api) => {
        const lo = api.coord([api.value(0), api.value(2)]), hi = api.coord([api.value(1), api.value(2)]);
        const h = api.size([0, 1])[1] * 0.25;
        const ink = getComputedStyle(document.documentElement).getPropertyValue('--ink').trim() || COLORS.interval;
        const style = { stroke: ink, lineWidth: 1.5 };
        const r = rows[api.value(2)];
        // The rate and the units beside the interval's upper end, clear of the whisker.
        const text = fmtRate(r.rate) + ' % · ' + fmtInt(r.units);
        return { type: 'group', children: [
          { type: 'text', x: hi[0] + 6, y: hi[1], style: { text, fill: ink, fontSize: 11, verticalAlign: 'middle' } },
          { type: 'line', shape: { x1: lo[0], y1: lo[1], x2: hi[0], y2: hi[1] }, style },
          { type: 'line', shape: { x1: lo[0], y1: lo[1] - h, x2: lo[0], y2: lo[1] + h }, style },
          { type: 'line', shape: { x1: hi[0], y1: hi[1] - h, x2: hi[0], y2: hi[1] + h }, style },
        ] };
      } },
    { id: 'worse', name: t('s_marked'), type: 'scatter', symbol: 'triangle', symbolRotate: 180, symbolSize: 11, z: 5,
      itemStyle: { color: COLORS.signal }, data: rows.map((r, i) => (r.worse ? [range.min, i] : null)).filter(Boolean) },
  ];
  return o;
}

function drawChart(node, rows, names, metric, drill) {
  node.hidden = !rows.length;
  if (!rows.length) return;
  node.style.height = Math.max(160, rows.length * 30 + 70) + 'px';
  const chart = chartIn(node);
  chart.setOption(option(rows, names, metric));
  chart.on('click', (p) => { if (rows[p.dataIndex] && p.seriesId === 'rate') drill(rows[p.dataIndex]); });
}

export async function showStations() {
  const metric = el('select', { id: 'stations-metric', 'aria-label': t('metric') }, ['fpy', 'yield'].map((v) =>
    el('option', { value: v, text: t(v === 'fpy' ? 'limits_fpy' : 'limits_yield'), selected: state.metric === v })));
  metric.addEventListener('change', () => { state.metric = metric.value; writeState(); showStations(); });
  const f = frame('stations', { charts: ['stations', 'stations-duttypes'], retry: showStations,
    tools: [el('span', { class: 'hint', text: t('click_bar') }), el('label', { class: 'subselect' }, [el('span', { text: t('metric') }), metric]),
      scaleButton(showStations)] });
  if (!windowOk()) return invalidWindow(f);
  f.say('loading', t('loading'));
  // The machines of each area on that area's records; the product types on all records.
  const all = post('stations', filterBody());
  await whenKnown();
  if (f.stale()) return;
  const areas = inProcessOrder(state.area.length ? state.area : listsOf().areas || []);
  const [whole, perArea] = await Promise.all([all, postAll(areas.map((a) => ['stations', filterBody({ area: [a] })]), 3)]);
  const answers = [whole, ...perArea];
  if (f.stale()) return;
  // An area the server refuses to be asked about (a name beyond its limits) is left out, and said so.
  const failed = answers.find((a, i) => a.problem && !(i > 0 && a.problem === 'refused'));
  if (failed) return f.fail(failed);
  const skipped = areas.filter((a, i) => answers[i + 1].problem);
  const asked = areas.map((area, i) => ({ area, data: answers[i + 1].data })).filter((a) => a.data);
  const m = state.metric;
  const duttypes = ranked(answers[0].data.duttypes || [], 'duttype', m);
  const machines = asked.flatMap(({ area, data }) => ranked(data.machines || [], 'machine', m).map((r) => Object.assign({ area }, r)));
  const idle = (list) => list.filter((r) => !r.units).map((r) => Object.assign({}, r, { rate: null }));
  f.setTables([
    { name: 'machines', caption: t('t_machines'), rows: machines.concat(asked.flatMap(({ area, data }) => idle(data.machines || []).map((r) => Object.assign({ area }, r)))), columns: columns('machine') },
    { name: 'duttypes', caption: t('t_duttypes'), rows: duttypes.concat(idle(answers[0].data.duttypes || [])), columns: columns('duttype') },
  ]);
  if (!machines.length && !duttypes.length) return f.empty();
  f.say('ready', skipped.length ? t('skipped', { names: skipped.map(nameOf).join(', ') }) : '');
  f.charts[0].before(el('h3', { class: 'chart-title', text: t('t_machines') }));
  f.charts[1].before(el('h3', { class: 'chart-title', text: t('t_duttypes') }));
  drawChart(f.charts[0], machines, machines.map((r) => nameOf(r.area) + ' · ' + nameOf(r.machine)), m,
    (r) => openDrill({ kind: 'station', station: r.machine, station_kind: 'machine', area: r.area }));
  drawChart(f.charts[1], duttypes, duttypes.map((r) => nameOf(r.duttype)), m,
    (r) => openDrill({ kind: 'station', station: r.duttype, station_kind: 'duttype' }));
  drawn('stations');
}
