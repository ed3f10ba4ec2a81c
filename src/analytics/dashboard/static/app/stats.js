// Statistics the charts draw on the routes' counts: p-chart control limits and run rules for a yield
// series, and Wilson intervals for comparing stations fairly.

// The usual two-sided 95 % normal quantile.
export const Z95 = 1.959963984540054;

// p-chart of passed units over units per bucket: the centre line p̄ = Σpassed / Σunits of the window, and
// per bucket p̄ ± 3·√(p̄(1−p̄)/nᵢ), cut to 0–1 (narrower where a bucket has more units). Buckets without
// units have no limits (null).
export function pChart(passed, units) {
  let p = 0, n = 0;
  for (let i = 0; i < units.length; i++) if (units[i] > 0) { p += passed[i]; n += units[i]; }
  if (!n) return null;
  const centre = p / n;
  const ucl = [], lcl = [];
  for (const ni of units) {
    if (!(ni > 0)) { ucl.push(null); lcl.push(null); continue; }
    const sigma = Math.sqrt((centre * (1 - centre)) / ni);
    ucl.push(Math.min(1, centre + 3 * sigma));
    lcl.push(Math.max(0, centre - 3 * sigma));
  }
  return { centre, ucl, lcl };
}

// The rules a point breaks, per bucket (an empty list for none; buckets without units are skipped, so a
// run goes on across them):
//   'limit'  the bucket's rate lies beyond a control limit;
//   'run8'   it belongs to 8 or more rates in a row strictly on one side of the centre line;
//   'trend6' it belongs to 6 or more rates in a row, each strictly above (or below) the one before.
// Rates are the exact quotients passed / units, not the rounded percentages.
export function signals(passed, units, chart) {
  const flags = units.map(() => []);
  if (!chart) return flags;
  const points = [];
  for (let i = 0; i < units.length; i++) if (units[i] > 0) points.push({ i, p: passed[i] / units[i] });
  for (const { i, p } of points) if (p > chart.ucl[i] || p < chart.lcl[i]) flags[i].push('limit');
  const mark = (from, to, rule) => { for (let k = from; k < to; k++) flags[points[k].i].push(rule); };
  // Runs on one side: a rate on the centre line ends a run.
  let start = 0;
  for (let k = 1; k <= points.length; k++) {
    const side = (j) => Math.sign(points[j].p - chart.centre);
    if (k === points.length || side(k) === 0 || side(k) !== side(start)) {
      if (side(start) !== 0 && k - start >= 8) mark(start, k, 'run8');
      start = k;
    }
  }
  // Monotone runs: the length counts points, so 6 points are 5 steps the same way; an equal rate ends one.
  let from = 0, dir = 0;
  const close = (to) => { if (dir !== 0 && to - from >= 6) mark(from, to, 'trend6'); };
  for (let k = 1; k < points.length; k++) {
    const d = Math.sign(points[k].p - points[k - 1].p);
    if (d !== 0 && d === dir) continue;
    close(k);
    from = k - 1;
    dir = d;
  }
  close(points.length);
  return flags;
}

// Wilson score interval of x passed of n at the two-sided level of z: [low, high] as shares, or null.
export function wilson(x, n, z = Z95) {
  if (!(n > 0)) return null;
  const p = x / n, z2 = z * z;
  const denominator = 1 + z2 / n;
  const centre = (p + z2 / (2 * n)) / denominator;
  const half = (z * Math.sqrt((p * (1 - p)) / n + z2 / (4 * n * n))) / denominator;
  return [Math.max(0, centre - half), Math.min(1, centre + half)];
}

// Per station: its interval, the interval of all the other stations' units together, and whether its
// whole interval lies below theirs (only then is it marked worse; a station of 3 units rarely is).
export function compareStations(rows, passKey) {
  let pass = 0, units = 0;
  for (const r of rows) { pass += r[passKey]; units += r.units; }
  return rows.map((r) => {
    const own = wilson(r[passKey], r.units);
    const rest = wilson(pass - r[passKey], units - r.units);
    return { interval: own, rest, worse: Boolean(own && rest && own[1] < rest[0]) };
  });
}
