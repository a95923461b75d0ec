// Plugin icons that try every way out of a drawing, for chromium and for vistel's WebKitGTK
// window: markup hidden in comments, processing instructions and CDATA sections (text the HTML
// parser would read again), script-bearing and foreign elements, animation, handlers, javascript:
// links and references to outside resources. Whatever runs or loads reports to the canary server.
import http from 'node:http';

const SVG_OPEN = '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 24 24"';

/** [name, markup] pairs; canary is the base address ("http://127.0.0.1:port") no icon may reach. */
export function hostileIcons(canary) {
  const run = (name) => `top.__pwned='${name}';fetch('${canary}/run/${name}')`;
  const at = (name) => `${canary}/load/${name}`;
  const svg = (body, attrs = '') => `${SVG_OPEN}${attrs}>${body}<path d="M4 4h16v16H4z"/></svg>`;
  const img = (name) => `<img src="x" onerror="${run(name)}">`;
  return [
    // Node kinds other than elements and text.
    ['comment', svg(`<!-->${img('comment')}-->`)],
    ['comment in title', svg(`<title><!-->${img('comment-title')}--></title>`)],
    ['comment closing early', svg(`<!--->${img('comment-dash')}-->`)],
    ['processing instruction', svg(`<?x >${img('pi')}?>`)],
    ['CDATA', svg(`<![CDATA[>${img('cdata')}]]>`)],
    ['CDATA in desc', svg(`<desc><![CDATA[</desc>${img('cdata-desc')}]]></desc>`)],
    ['CDATA in a gradient', svg(`<defs><linearGradient id="g"><![CDATA[><p>${img('cdata-grad')}</p>]]></linearGradient></defs>`)],
    // Elements.
    ['script', svg(`<script>${run('script')}</script>`)],
    ['script with a source', svg(`<script href="${at('script.js')}"/>`)],
    ['prefixed script', svg(`<s:script xmlns:s="http://www.w3.org/2000/svg">${run('prefixed-script')}</s:script>`)],
    ['nested svg onload', svg(`<svg onload="${run('nested-svg')}"><path d="M1 1h2v2H1z"/></svg>`)],
    ['foreignObject', svg(`<foreignObject width="24" height="24"><img xmlns="http://www.w3.org/1999/xhtml" src="${at('fo.png')}" onerror="${run('fo')}"/></foreignObject>`)],
    ['iframe', svg(`<foreignObject width="24" height="24"><iframe xmlns="http://www.w3.org/1999/xhtml" src="${at('iframe.html')}"/></foreignObject>`)],
    ['style', svg(`<style>@import url(${at('import.css')}); path{fill:url(${at('style.svg')}#g)}</style>`)],
    ['animate', svg(`<animate attributeName="x" dur="1s" onbegin="${run('animate')}"/>`)],
    ['set', svg(`<path d="M0 0h9v9z"><set attributeName="fill" to="url(${at('set.svg')}#g)" onbegin="${run('set')}"/></path>`)],
    ['javascript link', svg(`<a href="javascript:${run('link')}"><rect width="24" height="24"/></a><a xlink:href="javascript:${run('xlink')}"><rect width="9" height="9"/></a>`)],
    ['use outside', svg(`<use href="${at('use.svg')}#x"/><use xlink:href="${at('use-xlink.svg')}#x"/>`)],
    ['image', svg(`<image href="${at('image.png')}" width="24" height="24"/><image xlink:href="${at('image-xlink.png')}" width="24" height="24"/>`)],
    ['feImage', svg(`<filter id="f"><feImage href="${at('feimage.png')}"/></filter><rect width="24" height="24" filter="url(#f)"/>`)],
    // Attributes.
    ['handlers', svg(`<circle cx="12" cy="12" r="9" onmouseover="${run('mouseover')}" onfocusin="${run('focusin')}" tabindex="0"/>`, ` onload="${run('onload')}"`)],
    ['handler on a gradient', svg(`<defs><linearGradient id="h" onload="${run('grad-onload')}"/></defs>`)],
    ['href on an allowed element', svg(`<path d="M2 2h4v4z" href="javascript:${run('href')}" xlink:href="${at('path-href.svg')}"/>`)],
    ['style url', svg(`<rect width="9" height="9" style="fill:url(${at('style-attr.svg')}#g);background:url(${at('bg.png')})"/>`)],
    ['paint urls', svg(`<rect width="9" height="9" fill="url(${at('fill.svg')}#g)" stroke="url('${at('stroke.svg')}#g')"/>`)],
    ['mask and clip urls', svg(`<rect width="9" height="9" mask="url(${at('mask.svg')}#m)" clip-path="url(&quot;${at('clip.svg')}#c&quot;)"/>`)],
    ['escaped url', svg(`<rect width="9" height="9" mask="u\\72l(${at('mask-escaped.svg')}#m)" clip-path="u\\rl(${at('clip-escaped.svg')}#c)"/>`)],
    ['data url', svg(`<rect width="9" height="9" mask="url(data:image/svg+xml,%3Csvg%20xmlns='http://www.w3.org/2000/svg'%20onload='${encodeURIComponent(run('data'))}'/%3E#m)"/>`)],
  ];
}

/** A solid square: the benign icon the window tests find on screen. */
export const SOLID_ICON = `${SVG_OPEN}><rect x="0" y="0" width="24" height="24" fill="#f00"/></svg>`;

/** Records every request; an icon that reaches it ran script or loaded something outside. */
export async function startCanary() {
  const hits = [];
  const server = http.createServer((req, res) => {
    hits.push(req.url);
    res.writeHead(404, { 'access-control-allow-origin': '*' }).end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    hits,
    close: () => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

/** Plugin records for plugin_list_resp: the benign icons first, then one plugin per hostile icon. */
export function iconPlugins(benign, hostile) {
  const plugin = (id, name, icon) => ({ id, name, enabled: 1, show_in_vistel: 1, sort_order: id, icon });
  return [...benign.map((icon, i) => plugin(i + 1, `ok${i + 1}`, icon)), ...hostile.map(([name, icon], i) => plugin(benign.length + i + 1, name, icon))];
}
