// Calls to the data_visual routes: the request bodies the views share, and each answer as data or as the
// problem that the view says in words.
import { state } from './state.js';
import { language } from './texts.js';
import { minuteOf, timeText } from './time.js';

const API = (document.querySelector('meta[name="orlith-api"]').content || '').replace(/\/+$/, '');

// A picked value is meant exactly: given twice, the routes match it by membership, not as a pattern.
export function exact(values) {
  const v = values.filter(Boolean);
  return v.length === 1 ? v[0] + ',' + v[0] : v.join(',');
}

export function filterBody(overrides) {
  const s = Object.assign({}, state, overrides || {});
  return {
    start_time: s.start, end_time: s.end,
    duttype: exact([s.duttype]), machine: exact([s.machine]), area: exact(s.area),
  };
}

// The end of the hourly view: the picked minute, or now (the server's clock) as an empty end.
export function hourlyEnd() {
  return state.hend ? timeText(minuteOf(state.hend)) : '';
}
export function hourlyBody() {
  const body = filterBody();
  delete body.start_time;
  body.end_time = hourlyEnd();
  return body;
}
// The hourly window as explicit bounds, for routes that need both (this browser's clock for now).
export function hourlyBounds() {
  const end = state.hend ? minuteOf(state.hend) : new Date();
  return { start_time: timeText(new Date(end.getTime() - 864e5)), end_time: timeText(end) };
}

export async function post(route, body) {
  let response;
  try {
    response = await fetch(API + '/' + route + '?lang=' + encodeURIComponent(language()), {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    });
  } catch (e) {
    return { problem: 'unreachable' };
  }
  let envelope = null;
  try { envelope = await response.json(); } catch (e) { envelope = null; }
  if (response.ok && envelope && envelope.status === true) return { data: envelope.data };
  // The server's message is generic ("invalid parameters or the query failed"): the page says which.
  if (response.status === 400) return { problem: 'refused', status: 400 };
  if (response.status === 500) return { problem: 'down', status: 500 };
  if (response.status === 404 || response.status === 405) return { problem: 'missing', status: response.status };
  return { problem: 'failed', status: response.status };
}

// Several requests of one view, at most `limit` at a time so that one page does not take every worker of
// a small server; the answers in the order asked.
export async function postAll(requests, limit = 4) {
  const answers = new Array(requests.length);
  let next = 0;
  const worker = async () => {
    while (next < requests.length) {
      const i = next++;
      answers[i] = await post(...requests[i]);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, requests.length) }, worker));
  return answers;
}

// Answers that do not change while the page is open for one window: asked once per window.
const kept = new Map();
export function postKept(route, body) {
  const key = route + '|' + JSON.stringify(body);
  if (!kept.has(key)) {
    const answer = post(route, body);
    kept.set(key, answer);
    answer.then((a) => { if (a.problem) kept.delete(key); });
  }
  return kept.get(key);
}
