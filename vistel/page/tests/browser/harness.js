// Test rig for the page in a real browser engine: Debian's chromium through playwright-core, the
// page served on 127.0.0.1 with the host's injected globals, the relay simulator on another port,
// and the host's bridge functions replaced by recorders.
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { chromium } from 'playwright-core';
import { startRelay } from '../../../../tools/relay-sim/src/relay.js';

// Set by setup.js from what globalSetup provided (or by a script using the rig directly).
const paths = () => globalThis.__vistelTestPaths ?? {};

const CHROMIUM = process.env.VISTEL_CHROMIUM || '/usr/bin/chromium';

/** An init script that leaves the engine no way to hand the canvas to a worker. */
export const NO_CANVAS_HANDOVER = 'delete HTMLCanvasElement.prototype.transferControlToOffscreen;';

/** The block the host puts in place of </head>: a style, the eight globals, </head>. */
export function injectedBlock(g) {
  const s = (v) => JSON.stringify(v ?? '').replace(/</g, '\\u003c').replace(/>/g, '\\u003e').replace(/&/g, '\\u0026');
  return (
    '<style>html,body{background:#000;margin:0;padding:0;}</style><script>' +
    `window.__windowID=${s(g.windowID)};window.__leaseID=${s(g.leaseID)};window.__serial=${s(g.serial)};` +
    `window.__localKey=${s(g.localKey)};window.__remark=${s(g.remark)};window.__wsURL=${s(g.wsURL)};` +
    `window.__remoteURL=${s(g.remoteURL)};window.__params=${g.params ?? '{}'};</script></head>`
  );
}

/** Serves the page like the host does for bound windows: globals come from the test. */
export async function startPageServer({ html, globals, params, wsPort }) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    server.requests.push(url.pathname);
    if (url.pathname === '/api/params') {
      const body = typeof server.params === 'string' ? server.params : JSON.stringify(server.params);
      return res.writeHead(200, { 'content-type': 'application/json' }).end(body);
    }
    if (url.pathname === '/api/ws-port') {
      return res.writeHead(200, { 'content-type': 'application/json' }).end(`{"port":${server.wsPort}}`);
    }
    if (url.pathname !== '/') return res.writeHead(400, { 'content-type': 'text/plain' }).end('missing serial\n');
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(html.replace('</head>', injectedBlock(server.globals)));
  });
  server.requests = [];
  server.globals = globals;
  server.params = params ?? { maxSize: 920, fps: 30, bitrate: 2000000, presetName: 'hd' };
  server.wsPort = wsPort;
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  server.url = `http://127.0.0.1:${server.address().port}/`;
  return server;
}

// Bridge functions the page may call; each records its arguments and answers like an empty host.
const BRIDGE_ANSWERS = {
  __goReady: null,
  __goClose: null,
  __goGetAutoInputMethodConfig: '',
  __goHasAudioConfig: false,
  __goGetAudioConfig: '{"enabled":true}',
  __goHasClipboardConfig: false,
  __goGetClipboardConfig: '{"pc_to_device":true}',
  __goGetBtnConfig: '',
  __goSaveBtnConfig: null,
  __goTriggerClipboardSync: null,
  __goNotifyFocus: null,
  __goGetPos: { x: 0, y: 0, w: 800, h: 600 },
  __goGetWorkArea: { w: 1920, h: 1040 },
  __goResize: null,
  __goSaveAudioConfig: null,
  __goSaveClipboardConfig: null,
  __goSaveAutoInputMethodConfig: null,
  __goReadPCClipboard: '',
  __goOpenPlugin: null,
  __goSaveScreenshot: null,
  __goOpenScreenshotDir: null,
  __goStartDrag: null,
  __goRestoreAndDrag: null,
  __goSetTopmost: null,
  __goMinimize: null,
  __goOpenExternalURL: true,
};

function bridgeScript(answers) {
  return `(() => {
    const answers = ${JSON.stringify(answers)};
    window.__bridgeCalls = [];
    for (const [name, answer] of Object.entries(answers)) {
      window[name] = (...args) => {
        window.__bridgeCalls.push({ name, args });
        return Promise.resolve(answer);
      };
    }
  })();`;
}

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** One chromium for a test file; each viewer gets its own context (own storage and clock). */
export async function launchBrowser() {
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
  return { browser, close: () => browser.close() };
}

/**
 * One page against one relay. opts: globals (overrides), params (/api/params answer), stream
 * (relay stream options), bridge (answer overrides), clock (a paused fake clock, run by runFor),
 * pageURL (relay => address of the page when another server, such as vistel, serves it),
 * viewport, deviceScaleFactor, locale, initScript (runs before the page's own scripts). globals
 * may be a function of the relay.
 */
export async function openViewer(browser, opts = {}) {
  const relay = await startRelay({ clipDir: paths().clipDir, streamOptions: opts.stream });
  // Set up before the page loads: its first connection may come before goto returns.
  opts.prepareRelay?.(relay);
  // globals may depend on the relay (a remote address on the simulator, for route probes).
  const extra = typeof opts.globals === 'function' ? opts.globals(relay) : opts.globals;
  const ids = { windowID: 'w-1', serial: 'DEV1', ...extra };
  const globals = {
    leaseID: 'lease-1',
    localKey: 'K1',
    remark: '',
    wsURL: `ws://127.0.0.1:${relay.port}/ws?mode=raw&window_id=${ids.windowID}&serial=${ids.serial}`,
    remoteURL: 'ws://10.0.0.5:7000/device',
    params: '{}',
    ...ids,
  };
  const server = await startPageServer({
    html: readFileSync(paths().pageHtml, 'utf8'),
    globals,
    params: opts.params,
    wsPort: relay.port,
  });
  const context = await browser.browser.newContext({
    viewport: opts.viewport ?? { width: 480, height: 900 },
    deviceScaleFactor: opts.deviceScaleFactor,
    locale: opts.locale ?? 'zh-CN',
    colorScheme: opts.colorScheme,
  });
  const page = await context.newPage();
  const logs = [];
  page.on('console', (m) => logs.push(m.text()));
  page.on('pageerror', (e) => logs.push(`pageerror: ${e.message}`));
  if (opts.clock) {
    // Paused from the start: page timers fire only when a test runs the clock.
    const t0 = Date.now();
    await page.clock.install({ time: t0 });
    await page.clock.pauseAt(t0 + 1000);
  }
  await page.addInitScript(bridgeScript({ ...BRIDGE_ANSWERS, ...opts.bridge }));
  // VISTEL_VIDEO_PATH=main runs every test with the picture decoded on the page's thread.
  if (process.env.VISTEL_VIDEO_PATH === 'main') await page.addInitScript(NO_CANVAS_HANDOVER);
  if (opts.initScript) await page.addInitScript(opts.initScript);
  await page.goto(opts.pageURL ? await opts.pageURL(relay) : server.url);
  return {
    page,
    relay,
    server,
    logs,
    globals,
    bridgeCalls: (name) => page.evaluate((n) => window.__bridgeCalls.filter((c) => !n || c.name === n), name),
    runFor: (ms) => page.clock.runFor(ms),
    text: (selector) => page.locator(selector).innerText(),
    visible: (selector) => page.locator(selector).isVisible(),
    count: (selector) => page.locator(selector).count(),
    /** Waits until the page log holds a line containing text. */
    waitForLog: (text, timeout = 10000) => waitUntil(() => logs.some((l) => l.includes(text)), timeout, `log "${text}"`),
    close: async () => {
      await context.close();
      await relay.close();
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

export async function waitUntil(cond, timeout = 10000, what = 'condition') {
  const until = Date.now() + timeout;
  for (;;) {
    if (await cond()) return;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}
