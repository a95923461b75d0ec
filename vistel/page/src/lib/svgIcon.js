// Plugin icons come from the relay as SVG markup. Only drawing survives: an allow-list of shape
// elements and presentation attributes, no scripts, handlers, styles, links or foreign content.
// Colours are forced to currentColor so the icon follows the button's text colour.

const ELEMENTS = new Set([
  'svg', 'g', 'path', 'circle', 'ellipse', 'line', 'polyline', 'polygon', 'rect', 'defs', 'lineargradient',
  'radialgradient', 'stop', 'clippath', 'mask', 'symbol', 'title', 'desc',
]);
const ATTRIBUTES = new Set([
  'viewbox', 'width', 'height', 'x', 'y', 'x1', 'y1', 'x2', 'y2', 'cx', 'cy', 'r', 'rx', 'ry', 'd', 'points',
  'fill', 'stroke', 'stroke-width', 'stroke-linecap', 'stroke-linejoin', 'stroke-miterlimit', 'stroke-dasharray',
  'stroke-dashoffset', 'fill-rule', 'clip-rule', 'opacity', 'fill-opacity', 'stroke-opacity', 'transform', 'id',
  'offset', 'stop-color', 'stop-opacity', 'gradientunits', 'gradienttransform', 'clip-path', 'mask',
  'preserveaspectratio', 'version', 'vector-effect',
]);
// Only same-document references such as url(#grad) may stay; a backslash could spell url() in
// CSS escapes.
const OUTSIDE_REF = /url\s*\(\s*(?!['"]?#)|\\|javascript:|data:/i;
const COLOUR = new Set(['fill', 'stroke', 'stop-color']);
const SVG_NS = 'http://www.w3.org/2000/svg';
const ELEMENT_NODE = 1;
const TEXT_NODE = 3;

// Each icon's ids get a prefix of their own, so an icon can neither name a global of the page
// (elements with an id become window properties) nor reach another icon's gradients.
let iconCount = 0;
const SAME_DOC_REF = /url\(\s*(['"]?)#/gi;

const isDrawing = (node) => node.nodeType === ELEMENT_NODE && node.namespaceURI === SVG_NS && ELEMENTS.has(node.localName.toLowerCase());

function copyAttributes(from, to, idPrefix) {
  for (const attr of from.attributes) {
    const name = attr.localName;
    const value = attr.value;
    if (attr.namespaceURI !== null || !ATTRIBUTES.has(name.toLowerCase()) || OUTSIDE_REF.test(value)) continue;
    const colour = COLOUR.has(name.toLowerCase()) && value.trim().toLowerCase() !== 'none' && !value.trim().startsWith('url(');
    if (name.toLowerCase() === 'id') to.setAttribute(name, idPrefix + value);
    else to.setAttribute(name, colour ? 'currentColor' : value.replace(SAME_DOC_REF, `url($1#${idPrefix}`));
  }
}

// A fresh tree made only of allowed elements, attributes and text: nothing of the parsed markup
// (comments, processing instructions, CDATA, other elements) is carried over or parsed again.
function rebuild(from, doc, idPrefix) {
  const to = doc.createElementNS(SVG_NS, from.localName);
  copyAttributes(from, to, idPrefix);
  for (const child of from.childNodes) {
    if (child.nodeType === TEXT_NODE) to.append(doc.createTextNode(child.data));
    else if (isDrawing(child)) to.append(rebuild(child, doc, idPrefix));
  }
  return to;
}

/** The icon as an SVG element of doc, ready to insert, or null when the markup is not an SVG document. */
export function sanitizeSvg(markup, doc = document, parser = new DOMParser()) {
  if (typeof markup !== 'string' || markup.trim() === '') return null;
  const parsed = parser.parseFromString(markup, 'image/svg+xml');
  const root = parsed.documentElement;
  if (!root || root.localName !== 'svg' || root.namespaceURI !== SVG_NS || parsed.getElementsByTagName('parsererror').length) return null;
  iconCount += 1;
  const icon = rebuild(root, doc, `plugin-icon-${iconCount}-`);
  icon.setAttribute('width', '18');
  icon.setAttribute('height', '18');
  return icon;
}
