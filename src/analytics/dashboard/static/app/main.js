// The yield dashboard: draws the answers of the data_visual routes. Every text that comes from the
// database goes into the page as text (textContent, canvas labels, escaped tooltips), never as markup.
import { byName, inProcessOrder, setAreaOrder, setKnown, setLists } from './areas.js';
import { post, postKept } from './api.js';
import { onLookChange, resizeAll } from './charts.js';
import { clipped, el } from './dom.js';
import { clampTarget, preset, readState, state, writeState } from './state.js';
import { language, pickLang, setLanguage, t } from './texts.js';
import { dayOf, isoDay } from './time.js';
import { showDrill } from './units.js';
import { showCompare } from './views/compare.js';
import { showPareto } from './views/pareto.js';
import { showRetest } from './views/retest.js';
import { showStations } from './views/stations.js';
import { armRefresh, showHourly, showTrend } from './views/trend.js';

const SHOW = { trend: showTrend, hourly: showHourly, pareto: showPareto, stations: showStations, retest: showRetest, compare: showCompare };
let options = { duttypes: [], machines: [], areas: [] };
let optionsKey = null;
let optionsSeq = 0;

const $ = (id) => document.getElementById(id);

function fillSelect(select, values, chosen) {
  const list = byName(values);
  if (chosen && !list.includes(chosen)) list.unshift(chosen);  // a shared view keeps its filter
  select.replaceChildren(el('option', { value: '', text: t('all') }),
    ...list.map((v) => el('option', { value: v, text: v, title: v, selected: v === chosen })));
  select.value = chosen || '';
  select.title = chosen || '';
}

function fillAreas(areas) {
  const box = $('f-area');
  const list = areas.slice();
  for (const a of state.area) if (!list.includes(a)) list.push(a);
  box.replaceChildren(el('legend', { 'data-i18n': 'area', text: t('area') }), ...inProcessOrder(list).map((a) => {
    const input = el('input', { type: 'checkbox', value: a, checked: state.area.includes(a) });
    input.addEventListener('change', () => {
      state.area = Array.from(box.querySelectorAll('input:checked')).map((i) => i.value);
      changed();
    });
    return el('label', {}, [input, clipped('span', a)]);
  }));
}

function drawFilters() {
  fillSelect($('f-duttype'), options.duttypes || [], state.duttype);
  fillSelect($('f-machine'), options.machines || [], state.machine);
  fillAreas(options.areas || []);
  setLists(options);
}

// The filter lists and the process order of the window's areas; both are asked once per window.
function loadOptions(force) {
  const key = state.start + '|' + state.end;
  if (!force && key === optionsKey) return;
  optionsKey = key;
  const seq = ++optionsSeq;
  const window = { start_time: state.start, end_time: state.end };
  // The order of a line's areas shows in a few days as well as in a month, at a fraction of the cost.
  const end = dayOf(state.end);
  const recent = { start_time: [state.start, isoDay(new Date(end.getFullYear(), end.getMonth(), end.getDate() - 2))].sort()[1], end_time: state.end };
  setKnown(Promise.all([post('options', window), postKept('area_order', recent)]).then(([answer, order]) => {
    if (seq !== optionsSeq) return;
    if (answer.data) options = answer.data;
    if (order.data) setAreaOrder(order.data.areas.map((a) => a.area));
    drawFilters();
  }));
}

function applyTexts() {
  document.documentElement.lang = language() === 'zh' ? 'zh-CN' : 'en';
  for (const node of document.querySelectorAll('[data-i18n]')) node.textContent = t(node.dataset.i18n);
  $('lang').value = language();
}

function showTabs() {
  for (const b of document.querySelectorAll('#tabs button')) b.setAttribute('aria-selected', String(b.dataset.view === state.view));
  for (const s of document.querySelectorAll('.view')) s.hidden = s.dataset.view !== state.view;
  // The hourly view ends at its own time: From and To do not apply there.
  const hourly = state.view === 'hourly';
  for (const id of ['f-start', 'f-end', 'f-preset']) $(id).disabled = hourly;
  $('dates-note').hidden = !hourly;
}

function render() {
  showTabs();
  armRefresh();
  return Promise.all([SHOW[state.view](), showDrill()]);
}

function changed() {
  state.drill = null;
  state.rec = null;
  writeState();
  loadOptions(false);
  render();
}

function start() {
  readState(location.search);
  setLanguage(state.lang || pickLang(document.documentElement.dataset.hostLang) || pickLang(navigator.language) || 'en');
  applyTexts();
  const from = $('f-start'), to = $('f-end'), unit = $('f-unit'), target = $('f-target'), quick = $('f-preset');
  from.value = state.start;
  to.value = state.end;
  unit.value = state.unit;
  target.value = String(state.target);
  // Nothing submits: Enter applies a value as Tab does, and the view stays.
  $('filters').addEventListener('submit', (e) => e.preventDefault());
  $('filters').addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.target instanceof HTMLInputElement) {
      e.preventDefault();
      e.target.dispatchEvent(new Event('change', { bubbles: true }));
    }
  });
  const day = (input, key) => input.addEventListener('change', () => {
    if (!input.value || input.value === state[key]) { input.value = state[key]; return; }
    state[key] = input.value;
    changed();
  });
  day(from, 'start');
  day(to, 'end');
  quick.addEventListener('change', () => {
    const range = preset(quick.value);
    quick.value = '';
    if (!range) return;
    [state.start, state.end] = range;
    from.value = state.start;
    to.value = state.end;
    changed();
  });
  unit.addEventListener('change', () => { state.unit = unit.value; changed(); });
  $('f-duttype').addEventListener('change', (e) => { state.duttype = e.target.value; e.target.title = e.target.value; changed(); });
  $('f-machine').addEventListener('change', (e) => { state.machine = e.target.value; e.target.title = e.target.value; changed(); });
  target.addEventListener('change', () => {
    const v = clampTarget(target.value);
    target.value = String(v);
    if (v === state.target) return;
    state.target = v;
    writeState();
    render();
  });
  $('lang').addEventListener('change', (e) => {
    setLanguage(pickLang(e.target.value) || 'en');
    state.lang = language();
    writeState();
    applyTexts();
    drawFilters();
    render();
  });
  for (const b of document.querySelectorAll('#tabs button')) {
    b.addEventListener('click', () => {
      if (b.dataset.view !== state.view) { state.drill = null; state.rec = null; }  // the units belong to the chart they came from
      state.view = b.dataset.view;
      writeState();
      render();
    });
  }
  window.addEventListener('resize', resizeAll);
  onLookChange(() => render());
  writeState();
  drawFilters();
  loadOptions(true);
  render();
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
