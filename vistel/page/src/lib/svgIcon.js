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
  'preserveaspectratio', 'xmlns', 'version', 'vector-effect',
]);
// Only same-document references such as url(#grad) may stay.
const OUTSIDE_REF = /url\s*\(\s*(?!['"]?#)/i;
const COLOUR = new Set(['fill', 'stroke', 'stop-color']);

function clean(el) {
  for (const child of [...el.children]) {
    if (!ELEMENTS.has(child.localName.toLowerCase()) || child.namespaceURI !== 'http://www.w3.org/2000/svg') child.remove();
    else clean(child);
  }
  for (const attr of [...el.attributes]) {
    const name = attr.name.toLowerCase();
    const value = attr.value;
    if (!ATTRIBUTES.has(name) || OUTSIDE_REF.test(value) || /javascript:|data:/i.test(value)) {
      el.removeAttribute(attr.name);
    } else if (COLOUR.has(name) && value.trim().toLowerCase() !== 'none' && !value.trim().startsWith('url(')) {
      el.setAttribute(attr.name, 'currentColor');
    }
  }
}

/** Serialised safe SVG, or '' when the markup is not an SVG document. */
export function sanitizeSvg(markup, parser = new DOMParser(), serializer = new XMLSerializer()) {
  if (typeof markup !== 'string' || markup.trim() === '') return '';
  const doc = parser.parseFromString(markup, 'image/svg+xml');
  const root = doc.documentElement;
  if (!root || root.localName !== 'svg' || root.namespaceURI !== 'http://www.w3.org/2000/svg' || doc.getElementsByTagName('parsererror').length) return '';
  clean(root);
  root.setAttribute('width', '18');
  root.setAttribute('height', '18');
  return serializer.serializeToString(root);
}
