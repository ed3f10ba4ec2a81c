// The line's areas in process order, as /area_order learnt it from the window's units; until it is known
// (or for an area it does not know), by name.
let rank = new Map();
let known = Promise.resolve();
let lists = { duttypes: [], machines: [], areas: [] };

// The window's filter lists (/options).
export function setLists(o) { lists = o; }
export function listsOf() { return lists; }

export function setAreaOrder(areas) { rank = new Map(areas.map((a, i) => [a, i])); }

// Views that draw areas (or the filter lists) wait for the window's lists before they draw.
export function setKnown(promise) { known = promise.catch(() => {}); }
export function whenKnown() { return known; }

export function byProcess(a, b) {
  const x = rank.has(a) ? rank.get(a) : Infinity, y = rank.has(b) ? rank.get(b) : Infinity;
  if (x !== y) return x < y ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

export function inProcessOrder(list) { return list.slice().sort(byProcess); }

// Filter lists by name, numbers in names by value (ICT-2 before ICT-10).
export function byName(list) {
  return list.slice().sort((a, b) => a.localeCompare(b, undefined, { numeric: true }) || (a < b ? -1 : a > b ? 1 : 0));
}
