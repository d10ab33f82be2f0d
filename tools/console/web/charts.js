// Small SVG charts: grouped bars per time bucket and a histogram. Every bar carries its numbers as
// data attributes and a <title>, so it reads with a screen reader as well as it looks.
import { svg } from './common.js';

const W = 640, H = 240, PAD = { left: 44, right: 10, top: 10, bottom: 42 };

function axis(maxValue) {
  const nodes = [];
  const step = niceStep(maxValue);
  for (let v = 0; v <= maxValue + 1e-9; v += step) {
    const y = PAD.top + (H - PAD.top - PAD.bottom) * (1 - v / maxValue);
    nodes.push(svg('line', { x1: PAD.left, x2: W - PAD.right, y1: y, y2: y, stroke: '#c9ced6' }));
    nodes.push(svg('text', { x: PAD.left - 6, y: y + 4, 'text-anchor': 'end', 'font-size': 12, fill: '#1b1f24' }, String(Math.round(v))));
  }
  return nodes;
}

function niceStep(max) {
  const raw = max / 5;
  const p = 10 ** Math.floor(Math.log10(Math.max(raw, 1)));
  return [1, 2, 5, 10].map((m) => m * p).find((s) => s >= raw) || p;
}

// series: [{key, label, colour}], rows: [{label, short, values: {key: n}}]
export function barChart(title, series, rows) {
  const max = Math.max(1, ...rows.flatMap((r) => series.map((s) => r.values[s.key] || 0)));
  const innerW = W - PAD.left - PAD.right, innerH = H - PAD.top - PAD.bottom;
  const groupW = innerW / Math.max(rows.length, 1);
  const barW = Math.max(1, (groupW * 0.8) / series.length);
  const labelEvery = Math.max(1, Math.ceil(rows.length / 12));
  const nodes = [svg('title', {}, title), ...axis(max)];
  rows.forEach((r, i) => {
    const g = svg('g', { class: 'bucket', 'data-start': r.key, 'data-label': r.label });
    series.forEach((s, j) => {
      const v = r.values[s.key] || 0;
      const h = (innerH * v) / max;
      const x = PAD.left + i * groupW + groupW * 0.1 + j * barW;
      g.append(svg('rect', { x, y: PAD.top + innerH - h, width: barW, height: h, fill: s.colour, class: 'bar-' + s.key,
        'data-value': v }, svg('title', {}, r.label + ': ' + v + ' ' + s.label)));
    });
    if (i % labelEvery === 0) {
      g.append(svg('text', { x: PAD.left + i * groupW + groupW / 2, y: H - PAD.bottom + 16, 'text-anchor': 'middle',
        'font-size': 11, fill: '#1b1f24' }, r.short));
    }
    nodes.push(g);
  });
  if (!rows.length) nodes.push(svg('text', { x: W / 2, y: H / 2, 'text-anchor': 'middle', fill: '#4a535e' }, 'No screenings in this period'));
  return svg('svg', { viewBox: `0 0 ${W} ${H}`, role: 'img', 'aria-label': title }, nodes);
}

// values: numbers; bins of width from lo.
export function histogram(title, values, lo, hi, width, colourOf) {
  const bins = [];
  for (let x = lo; x < hi - 1e-9; x += width) bins.push({ from: x, to: x + width, n: 0 });
  for (const v of values) {
    const i = Math.min(bins.length - 1, Math.max(0, Math.floor((v - lo) / width)));
    bins[i].n++;
  }
  const max = Math.max(1, ...bins.map((b) => b.n));
  const innerW = W - PAD.left - PAD.right, innerH = H - PAD.top - PAD.bottom;
  const bw = innerW / bins.length;
  const nodes = [svg('title', {}, title), ...axis(max)];
  bins.forEach((b, i) => {
    const h = (innerH * b.n) / max;
    nodes.push(svg('rect', { x: PAD.left + i * bw + 1, y: PAD.top + innerH - h, width: Math.max(1, bw - 2), height: h,
      fill: colourOf(b.from), class: 'bin', 'data-from': b.from.toFixed(1), 'data-value': b.n },
    svg('title', {}, b.from.toFixed(1) + '–' + b.to.toFixed(1) + ' °C: ' + b.n)));
    if (i % 2 === 0) {
      nodes.push(svg('text', { x: PAD.left + i * bw + bw / 2, y: H - PAD.bottom + 16, 'text-anchor': 'middle', 'font-size': 11,
        fill: '#1b1f24' }, b.from.toFixed(1)));
    }
  });
  nodes.push(svg('text', { x: W / 2, y: H - 6, 'text-anchor': 'middle', 'font-size': 12, fill: '#1b1f24' }, 'highest temperature (°C)'));
  return svg('svg', { viewBox: `0 0 ${W} ${H}`, role: 'img', 'aria-label': title }, nodes);
}
