// The charts: one ECharts instance per chart node, in the light or the dark theme as the browser's colour
// scheme says, with the page's colours, and the axes and tooltips the views share.
import { escapeHtml } from './dom.js';
import { language } from './texts.js';

const charts = new Map();
const dark = window.matchMedia('(prefers-color-scheme: dark)');
const narrow = window.matchMedia('(max-width: 640px)');

export const COLORS = {
  pass: '#3a9d5d', fail: '#d64545', yield: '#2563eb', fpy: '#9333ea', target: '#b7791f', limit: '#64748b',
  signal: '#e11d48', recovered: '#f59e0b', regressed: '#7c3aed', interval: '#334155',
};
// Area and line colours, in the line's order of areas (or of the lines picked).
export const PALETTE = ['#2563eb', '#d97706', '#059669', '#db2777', '#7c3aed', '#0891b2', '#65a30d', '#dc2626',
  '#4f46e5', '#ca8a04', '#0d9488', '#9333ea'];

export function isDark() { return dark.matches; }
export function isNarrow() { return narrow.matches; }

function css(name) { return getComputedStyle(document.documentElement).getPropertyValue(name).trim(); }

export function chartIn(node) {
  const old = charts.get(node.id);
  if (old) { old.dispose(); charts.delete(node.id); }
  const chart = echarts.init(node, dark.matches ? 'dark' : null, { locale: language() === 'zh' ? 'ZH' : 'EN', renderer: 'canvas' });
  charts.set(node.id, chart);
  return chart;
}

export function resizeAll() { for (const c of charts.values()) c.resize(); }

// Redraws the views when the colour scheme or the width class has changed, once it has settled (a
// screenshot's emulation flips them and back).
export function onLookChange(redraw) {
  const lookNow = () => [dark.matches, narrow.matches].join();
  let drawnLook = lookNow();
  let timer = null;
  const changed = () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      if (lookNow() === drawnLook) return;
      drawnLook = lookNow();
      redraw();
    }, 200);
  };
  dark.addEventListener('change', changed);
  narrow.addEventListener('change', changed);
}

export function tooltipRows(title, rows) {
  return '<b>' + escapeHtml(title) + '</b>' + rows.map((r) =>
    '<br>' + r.marker + escapeHtml(r.name) + ': <b>' + escapeHtml(r.value) + '</b>').join('');
}

// Legends sit above the plot with room for the axis names below them; on a phone the legend scrolls.
export function baseOption(extraTop) {
  const ink = css('--ink') || '#1f2933';
  const top = (narrow.matches ? 78 : 62) + (extraTop || 0);
  return {
    animation: false,
    backgroundColor: 'transparent',
    textStyle: { fontFamily: getComputedStyle(document.documentElement).fontFamily, color: ink },
    legend: { top: 0, left: 0, right: 0, type: 'scroll', textStyle: { color: ink }, pageTextStyle: { color: ink } },
    grid: { left: narrow.matches ? 46 : 60, right: narrow.matches ? 46 : 60, top, bottom: 56 },
    tooltip: { confine: true, extraCssText: 'max-width: min(420px, 90vw); white-space: normal; overflow-wrap: anywhere;' },
    aria: { enabled: true },
  };
}

// A percent axis: the data with a margin (or 0–100 when asked), in steps that read well.
export function percentRange(values, full) {
  const v = values.filter((x) => typeof x === 'number' && Number.isFinite(x));
  if (full || !v.length) return { min: 0, max: 100, interval: 10 };
  let lo = Math.min(...v), hi = Math.max(...v);
  const span = Math.max(hi - lo, 0.5);
  const step = span > 40 ? 10 : span > 16 ? 5 : span > 6 ? 2 : span > 2.5 ? 1 : span > 1 ? 0.5 : 0.2;
  lo = Math.max(0, Math.floor((lo - span * 0.1) / step) * step);
  hi = Math.min(100, Math.ceil((hi + span * 0.1) / step) * step);
  if (hi <= lo) hi = Math.min(100, lo + step);
  const round = (x) => Math.round(x * 10) / 10;
  return { min: round(lo), max: round(hi), interval: step };
}

// A continuous time axis labelled at bucket starts (its own ticks fall on any day, not on Mondays or the
// first of a month); at most about 24 labels (12 on a phone), so that a long window stays readable.
export function timeAxis(run, tickText) {
  const starts = run.filter((b) => b.time);
  const step = Math.max(1, Math.ceil(starts.length / (narrow.matches ? 12 : 24)));
  const shown = starts.filter((b, i) => i % step === 0);
  const names = new Map(shown.map((b) => [b.time.getTime(), tickText(b.label)]));
  const values = shown.map((b) => b.time.getTime());
  // Half a bucket on either side, so the first and last bars (and their shading) are whole.
  const half = starts.length > 1 ? (starts[1].time - starts[0].time) / 2 : 12 * 3600e3;
  return {
    type: 'time',
    min: starts.length ? starts[0].time.getTime() - half : null,
    max: starts.length ? starts[starts.length - 1].time.getTime() + half : null,
    axisLabel: { customValues: values, hideOverlap: true, formatter: (v) => names.get(v) || '' },
    axisTick: { customValues: values },
  };
}

// A category axis of names that may be long: cut to a width, whole in the tooltip.
export function nameAxisLabel(width) {
  return { width: width || 140, overflow: 'truncate', ellipsis: '…' };
}
