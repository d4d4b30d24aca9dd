// Lays out flex panel data as CSS boxes in a browser: every node a flex
// container with Yoga's defaults written out (border-box sizes, column
// direction, no shrinking, align-content flex-start, zero minimum sizes,
// relative position). Writes, per case, a JSON array of every node's
// [left, top, width, height] relative to its parent's border box (pre-order)
// into the element #out. `cases` is defined by the page.
const px = (v) => (typeof v === 'number' ? v + 'px' : v);
const edgeNames = { Left: ['left'], Top: ['top'], Right: ['right'], Bottom: ['bottom'],
  Horizontal: ['left', 'right'], Vertical: ['top', 'bottom'], '': ['top', 'right', 'bottom', 'left'] };
const plain = { flexDirection: 'flex-direction', flexWrap: 'flex-wrap', justifyContent: 'justify-content',
  alignItems: 'align-items', alignContent: 'align-content', alignSelf: 'align-self', flexGrow: 'flex-grow',
  flexShrink: 'flex-shrink', flexBasis: 'flex-basis', width: 'width', height: 'height', minWidth: 'min-width',
  maxWidth: 'max-width', minHeight: 'min-height', maxHeight: 'max-height', aspectRatio: 'aspect-ratio',
  positionType: 'position', left: 'left', top: 'top', right: 'right', bottom: 'bottom', gap: 'gap',
  gapRow: 'row-gap', gapColumn: 'column-gap' };
const wraps = { 'no-wrap': 'nowrap' };

function build(data, parent, all) {
  const el = document.createElement('div');
  const s = el.style;
  s.cssText = 'box-sizing:border-box;display:flex;flex-direction:column;flex-shrink:0;align-content:flex-start;' +
    'min-width:0;min-height:0;position:relative;margin:0;padding:0;border:0 solid black;';
  for (const [key, value] of Object.entries(data)) {
    if (key === 'nodes' || key === 'name') continue;
    if (plain[key]) {
      let v = key === 'flexWrap' ? (wraps[value] || value) : value;
      if (typeof v === 'number' && !['flexGrow', 'flexShrink', 'aspectRatio'].includes(key)) v = px(v);
      s.setProperty(plain[key], String(v));
      continue;
    }
    const m = /^(margin|padding|border)(.*)$/.exec(key);
    if (!m) throw new Error('key ' + key);
    for (const side of edgeNames[m[2]]) {
      s.setProperty(m[1] === 'border' ? `border-${side}-width` : `${m[1]}-${side}`, px(value));
    }
  }
  parent.appendChild(el);
  all.push(el);
  for (const child of data.nodes || []) build(child, el, all);
  return el;
}

const results = [];
for (const c of cases) {
  const host = document.createElement('div');
  host.style.cssText = 'position:absolute;left:0;top:0;display:flex;flex-direction:column;align-items:flex-start;';
  document.body.appendChild(host);
  const all = [];
  const root = build(c.tree, host, all);
  // The size the layout is given sizes a root whose own size is not set.
  if (c.width !== null && c.tree.width === undefined) root.style.width = c.width + 'px';
  if (c.height !== null && c.tree.height === undefined) root.style.height = c.height + 'px';
  const out = [];
  for (const el of all) {
    const r = el.getBoundingClientRect();
    const p = el === root ? host.getBoundingClientRect() : el.parentElement.getBoundingClientRect();
    out.push([r.left - p.left, r.top - p.top, r.width, r.height]);
  }
  results.push(out);
  host.remove();
}
document.getElementById('out').textContent = results.map((r) => JSON.stringify(r)).join('\n');
