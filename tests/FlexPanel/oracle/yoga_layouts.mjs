// Lays out flex panel data with the yoga-layout npm package (pinned by
// scripts/install-yoga into .deps/node), the layouts the runner's are compared
// with. Reads a JSON array of cases {scale, width, height, tree} from the file
// named first; prints, per case, a JSON array of every node's computed
// [left, top, width, height] in pre-order.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import path from 'node:path';

const deps = process.argv[3];
const entry = path.join(deps, 'node_modules', 'yoga-layout', 'dist', 'src', 'index.js');
const { default: Yoga } = await import(pathToFileURL(entry).href);
void createRequire;

const align = { auto: 0, stretch: 4, center: 2, 'flex-start': 1, 'flex-end': 3, 'space-between': 6,
  'space-around': 7, 'space-evenly': 8 };
const enums = {
  alignContent: align, alignItems: align, alignSelf: align,
  positionType: { static: 0, relative: 1, absolute: 2 },
  flexWrap: { 'no-wrap': 0, wrap: 1, 'wrap-reverse': 2 },
  display: { flex: 0, none: 1 },
  flexDirection: { row: 2, 'row-reverse': 3, column: 0, 'column-reverse': 1 },
  justifyContent: { 'flex-start': 0, 'flex-end': 2, center: 1, 'space-between': 3, 'space-around': 4,
    'space-evenly': 5 },
  direction: { ltr: 1, rtl: 2, inherit: 0 },
};
const setters = {
  alignContent: 'setAlignContent', alignItems: 'setAlignItems', alignSelf: 'setAlignSelf',
  positionType: 'setPositionType', flexWrap: 'setFlexWrap', display: 'setDisplay',
  flexDirection: 'setFlexDirection', justifyContent: 'setJustifyContent', direction: 'setDirection',
};
const edges = { Left: 0, Top: 1, Right: 2, Bottom: 3, Start: 4, End: 5, Horizontal: 6, Vertical: 7, '': 8 };
const positionKeys = { left: 0, top: 1, right: 2, bottom: 3, start: 4, end: 5, horizontal: 6, vertical: 7 };

function build(config, data) {
  const node = Yoga.Node.create(config);
  for (const [key, value] of Object.entries(data)) {
    if (key === 'nodes' || key === 'name') continue;
    if (setters[key]) { node[setters[key]](enums[key][value]); continue; }
    if (key === 'flexGrow') node.setFlexGrow(value);
    else if (key === 'flexShrink') node.setFlexShrink(value);
    else if (key === 'flex') node.setFlex(value);
    else if (key === 'aspectRatio') node.setAspectRatio(value);
    else if (key === 'flexBasis') node.setFlexBasis(value);
    else if (key === 'width') node.setWidth(value);
    else if (key === 'height') node.setHeight(value);
    else if (key === 'minWidth') node.setMinWidth(value);
    else if (key === 'maxWidth') node.setMaxWidth(value);
    else if (key === 'minHeight') node.setMinHeight(value);
    else if (key === 'maxHeight') node.setMaxHeight(value);
    else if (key === 'gap') node.setGap(2, value);
    else if (key === 'gapRow' || key === 'rowGap') node.setGap(1, value);
    else if (key === 'gapColumn') node.setGap(0, value);
    else if (key in positionKeys) node.setPosition(positionKeys[key], value);
    else {
      const m = /^(margin|padding|border)(.*)$/.exec(key);
      if (!m || !(m[2] in edges)) throw new Error('key ' + key);
      const set = { margin: 'setMargin', padding: 'setPadding', border: 'setBorder' }[m[1]];
      node[set](edges[m[2]], value);
    }
  }
  (data.nodes || []).forEach((child, i) => node.insertChild(build(config, child), i));
  return node;
}

function collect(node, out) {
  const l = node.getComputedLayout();
  out.push([l.left, l.top, l.width, l.height]);
  for (let i = 0; i < node.getChildCount(); ++i) collect(node.getChild(i), out);
}

const cases = JSON.parse(readFileSync(process.argv[2], 'utf8'));
for (const c of cases) {
  const config = Yoga.Config.create();
  config.setPointScaleFactor(c.scale);
  const root = build(config, c.tree);
  root.calculateLayout(c.width ?? undefined, c.height ?? undefined, 1);
  const out = [];
  collect(root, out);
  console.log(JSON.stringify(out));
  root.freeRecursive();
}
