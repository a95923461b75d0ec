// The demo run headless on a private X server, checked the way a user would see it: the device
// window comes up with the clip's moving picture, a click, typed keys and wheel turns reach the
// device, focus is reported, a title-bar drag moves the window, the page's close button returns
// the window, and the host ends cleanly when its input ends.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';
import { DEVICE, RECT, startScenario, waitUntil } from '../../tools/demo/scenario.mjs';
import { existsSync, readFileSync } from 'node:fs';
import { launchBrowser } from '../../vistel/page/tests/browser/harness.js';
import { FRAME, pictureBox, pointIn } from '../../vistel/page/tests/browser/window.js';
import { missingXTools, startXServer, useXServer } from '../../vistel/page/tests/browser/xserver.js';

const run = promisify(execFile);
const TOLERANCE = 0.01;
const skip = (!existsSync(process.env.VISTEL_BIN ?? '') ? 'vistel is not built' : missingXTools()) || false;
// vistel.exe under Wine (VISTEL_EXE, started through VISTEL_BIN) runs on the display its Wine
// session has, and its handles are Win32 ones: its X window is the one shown.
const underWine = Boolean(process.env.VISTEL_EXE);

let xs;
let scenario;
let handle; // the device window's X window

// The screen pixels of a box as rgb24 bytes.
async function grab(box) {
  const w = Math.floor(box.w);
  const h = Math.floor(box.h);
  const out = await run(
    'ffmpeg',
    ['-hide_banner', '-loglevel', 'error', '-f', 'x11grab', '-video_size', `${w}x${h}`, '-i', `${xs.display}+${Math.round(box.x)},${Math.round(box.y)}`,
      '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1'],
    { env: { ...process.env, ...xs.env }, encoding: 'buffer', maxBuffer: 64 << 20 },
  );
  return out.stdout;
}

const brightShare = (pixels) => {
  let bright = 0;
  for (let i = 0; i < pixels.length; i += 3) if (pixels[i] + pixels[i + 1] + pixels[i + 2] > 96) bright++;
  return bright / (pixels.length / 3);
};
const changedShare = (a, b) => {
  let changed = 0;
  for (let i = 0; i < a.length; i += 3) {
    if (Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2]) > 48) changed++;
  }
  return changed / (a.length / 3);
};

// The clip's test pattern: six upright colour bars, left to right.
const BARS = [[255, 0, 0], [0, 255, 0], [255, 255, 0], [0, 0, 255], [255, 0, 255], [0, 255, 255]];
// Whether each sixth of the picture (its middle, away from the edges) is mostly its bar's colour.
const showsTheBars = (pixels, w) => {
  const h = pixels.length / 3 / w;
  return BARS.every(([r, g, b], bar) => {
    let near = 0;
    let all = 0;
    for (let x = Math.floor(((bar + 0.2) * w) / 6); x < ((bar + 0.8) * w) / 6; x += 2) {
      for (let y = 0; y < h; y += 4) {
        const i = 3 * (y * w + x);
        all++;
        if (Math.abs(pixels[i] - r) + Math.abs(pixels[i + 1] - g) + Math.abs(pixels[i + 2] - b) < 150) near++;
      }
    }
    return near > all / 2;
  });
};

// Where the page puts its close button at a given web-view size: the page vistel serves, laid out
// in chromium (the title bar is made of fixed-size boxes, so both engines place it alike).
async function closeButtonAt(viewport) {
  const port = /\[HTTP\] 服务启动 :(\d+)/.exec(readFileSync(scenario.logFile, 'utf8'))[1];
  const browser = await launchBrowser();
  try {
    const page = await (await browser.browser.newContext({ viewport })).newPage();
    await page.goto(`http://127.0.0.1:${port}/?serial=__idle_layout__&window_id=__idle_layout__`);
    const button = page.locator('.vt-close-btn');
    await button.waitFor();
    const r = await button.boundingBox();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  } finally {
    await browser.close();
  }
}

const events = (name) => scenario.host.messages.filter((m) => m.event === name && m.window_id === DEVICE.window_id);
const touches = () => scenario.relay.messages('control_touch').map((e) => e.msg.payload);

// The screen read as it changes, a frame at a time, until the picture box shows the clip: when
// it first did (epoch ms) is `seen`; `reading` resolves with the first frame read.
const WATCH_FPS = 30;
function watchForTheClip(box) {
  const w = Math.floor(box.w);
  const h = Math.floor(box.h);
  const ffmpeg = spawn(
    'ffmpeg',
    ['-hide_banner', '-loglevel', 'error', '-f', 'x11grab', '-draw_mouse', '0', '-framerate', String(WATCH_FPS), '-video_size', `${w}x${h}`,
      '-i', `${xs.display}+${Math.round(box.x)},${Math.round(box.y)}`, '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1'],
    { env: { ...process.env, ...xs.env }, stdio: ['ignore', 'pipe', 'inherit'] },
  );
  let reading;
  let seen;
  const read = new Promise((resolve) => (reading = resolve));
  const found = new Promise((resolve) => (seen = resolve));
  let pending = Buffer.alloc(0);
  ffmpeg.stdout.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    for (; pending.length >= w * h * 3; pending = pending.subarray(w * h * 3)) {
      const at = Date.now();
      const frame = pending.subarray(0, w * h * 3);
      reading();
      if (brightShare(frame) > 0.5 && showsTheBars(frame, w)) seen(at);
    }
  });
  return { reading: read, seen: found, stop: () => ffmpeg.kill() };
}

let watch;

before(async () => {
  if (skip) return;
  xs = underWine ? useXServer() : await startXServer();
  // The screen is watched where the window is to show, from before the show.
  const beforeShow = async () => {
    watch = watchForTheClip(pictureBox(RECT, 720 / 1280));
    await watch.reading;
  };
  scenario = await startScenario({ bin: process.env.VISTEL_BIN, env: xs.env, beforeShow });
  handle = underWine
    ? await waitUntil(() => xs.shownWindowTitled('Vistel - '), 10000, 'the X window')
    : scenario.ready.hwnd;
});

after(async () => {
  watch?.stop();
  await scenario?.stop();
  await xs?.stop();
});

test('the shown device window paints the clip\'s moving picture', { skip }, async (t) => {
  assert.equal(scenario.ready.serial, DEVICE.serial);
  assert.equal(scenario.ready.lease_id, DEVICE.lease_id);
  let timer;
  const seenAt = await Promise.race([watch.seen, new Promise((resolve) => (timer = setTimeout(resolve, 30000, null)))]);
  clearTimeout(timer);
  watch.stop();
  assert.ok(seenAt, "the clip's colour bars never showed in the window");
  t.diagnostic(
    `show → device picture: ${seenAt - scenario.shownAt} ms (${underWine ? 'vistel.exe under Wine' : 'vistel'}; ` +
      `the stream moved at ${scenario.streamedAt - scenario.shownAt} ms; the screen read ${WATCH_FPS} times a second)`,
  );
  // Where the window is now (it fits itself to the picture).
  let box;
  const first = await waitUntil(async () => {
    box = pictureBox(await xs.geometry(handle), 720 / 1280);
    const pixels = await grab(box);
    return brightShare(pixels) > 0.5 && showsTheBars(pixels, Math.floor(box.w)) && pixels;
  }, 10000, "the clip's colour bars where the window is");
  const moved = await waitUntil(async () => changedShare(first, await grab(box)) > 0.001, 10000, 'the picture to change');
  assert.ok(moved);
  await scenario.relay.waitForMessage('control_change_size', 30000);
  // The focused device window asks for its sound.
  const audio = await scenario.relay.waitForMessage('audio_start', 10000);
  assert.equal(audio.msg.serial, DEVICE.serial);
});

test('a click on the picture reaches the device as a touch at the same spot', { skip }, async () => {
  const g = await xs.geometry(handle);
  const p = pointIn(pictureBox(g, 720 / 1280), 0.25, 0.6);
  scenario.relay.clear();
  await xs.xdotool('mousemove', p.px, p.py, 'click', 1);
  await waitUntil(() => touches().some((t) => t.action === 1), 10000, 'the release');
  const [press] = touches();
  assert.equal(press.action, 0);
  assert.equal(press.pointerId, -2);
  assert.ok(Math.abs(press.x - p.fx) <= TOLERANCE, `x ${press.x} vs ${p.fx}`);
  assert.ok(Math.abs(press.y - p.fy) <= TOLERANCE, `y ${press.y} vs ${p.fy}`);
  // The click focused the window: the host reports it as the focused large window.
  await waitUntil(() => events('large_focused').length > 0, 5000, 'large_focused');
});

test('typed text and keys reach the device as text and key codes', { skip }, async () => {
  // The click before left the keyboard focus in the window.
  const texts = () => scenario.relay.messages('control_text').map((e) => e.msg.payload.text);
  const keys = () => scenario.relay.messages('control_keycode').map((e) => [e.msg.payload.keyCode, e.msg.payload.action]);
  scenario.relay.clear();
  await xs.xdotool('type', 'hi');
  await xs.xdotool('key', 'BackSpace');
  await waitUntil(() => texts().join('') === 'hi' && keys().length >= 2, 10000, 'the text and the key').catch((e) => {
    e.message += `: text ${JSON.stringify(texts())}, keys ${JSON.stringify(keys())}`;
    throw e;
  });
  assert.deepEqual(keys(), [[67, 0], [67, 1]]);
});

test('wheel steps over the picture reach the device as scrolls at the pointer', { skip }, async () => {
  // Each step's signs of motion, as the page reports them.
  const cases = [
    { button: 4, name: 'wheel up', h: -1, v: -1 },
    { button: 5, name: 'wheel down', h: -1, v: 1 },
    { button: 6, name: 'wheel left', h: -1, v: -1 },
    { button: 7, name: 'wheel right', h: 1, v: -1 },
  ];
  const p = pointIn(pictureBox(await xs.geometry(handle), 720 / 1280), 0.3, 0.6);
  await xs.xdotool('mousemove', p.px, p.py);
  for (const c of cases) {
    scenario.relay.clear();
    await xs.xdotool('click', c.button);
    const { msg } = await scenario.relay.waitForMessage('control_scroll', 10000).catch((e) => {
      e.message += ` (${c.name})`;
      throw e;
    });
    assert.equal(msg.payload.serial, DEVICE.serial, c.name);
    assert.deepEqual([msg.payload.h, msg.payload.v], [c.h, c.v], c.name);
    assert.ok(Math.abs(msg.payload.x - p.fx) <= TOLERANCE, `${c.name}: x ${msg.payload.x} vs ${p.fx}`);
    assert.ok(Math.abs(msg.payload.y - p.fy) <= TOLERANCE, `${c.name}: y ${msg.payload.y} vs ${p.fy}`);
  }
});

test('a drag of the title bar moves the window with the pointer', { skip }, async () => {
  const g = await xs.geometry(handle);
  // On the device's name, at the title bar's left end; held until the page starts the drag.
  const [x, y] = [g.x + FRAME + 20, g.y + FRAME + 18];
  await xs.xdotool('mousemove', x, y, 'mousedown', 1, 'sleep', 0.5, 'mousemove', x + 40, y + 30,
    'sleep', 0.2, 'mousemove', x + 80, y + 60, 'sleep', 0.3, 'mouseup', 1);
  const moved = await waitUntil(async () => {
    const f = await xs.geometry(handle);
    return f.x === g.x + 80 && f.y === g.y + 60 && f;
  }, 5000, 'the window at the pointer').catch(async (e) => {
    e.message += `: from ${JSON.stringify(g)} to ${JSON.stringify(await xs.geometry(handle))}`;
    throw e;
  });
  assert.deepEqual([moved.w, moved.h], [g.w, g.h]);
});

test("the page's close button returns the window and reports window_closed", { skip }, async () => {
  const g = await xs.geometry(handle);
  const close = await closeButtonAt({ width: g.w - 2 * FRAME, height: g.h - 2 * FRAME });
  await xs.xdotool('mousemove', Math.round(g.x + FRAME + close.x), Math.round(g.y + FRAME + close.y), 'click', 1);
  const [closed] = await waitUntil(() => events('window_closed').length > 0 && events('window_closed'), 10000, 'window_closed');
  assert.equal(closed.lease_id, DEVICE.lease_id);
  assert.equal(closed.serial, DEVICE.serial);
});

test('the host ends cleanly when its input ends', { skip }, async () => {
  scenario.host.child.stdin.end();
  const { code, signal } = await scenario.host.exit;
  assert.equal(signal, null);
  assert.equal(code, 0);
});
