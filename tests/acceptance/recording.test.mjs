// A recording made in the demo's device window the way a user makes one: the page's record button
// pressed, the stream watched for a few seconds, the button pressed again. The host writes the
// file under "recordings" beside the program; ffprobe reads it, ffmpeg decodes it without an
// error, and its samples are the units the relay sent meanwhile, byte for byte and none missing.
// Run on vistel.exe under Wine with the Chromium-backed loader (VISTEL_EXE) as the demo test is.
import assert from 'node:assert/strict';
import { cpSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { DEVICE, startScenario, waitUntil } from '../../tools/demo/scenario.mjs';
import { launchBrowser } from '../../vistel/page/tests/browser/harness.js';
import { FRAME } from '../../vistel/page/tests/browser/window.js';
import { missingXTools, startXServer, useXServer } from '../../vistel/page/tests/browser/xserver.js';
import { decodeErrors, probe, sampleOf, sha256 } from '../../vistel/page/tests/unit/support/mp4Probe.js';

const skip = (!existsSync(process.env.VISTEL_BIN ?? '') ? 'vistel is not built' : missingXTools()) || false;
const underWine = Boolean(process.env.VISTEL_EXE);
// How long the recording runs: a few fragments (one every two seconds).
const RECORD_MS = Number(process.env.RECORDING_TEST_MS ?? 4000);
// Units still on their way to the page when a press lands, either side of it.
const IN_FLIGHT_MS = 1000;

let xs;
let scenario;
let program; // a private copy of the program's folder: the recordings go beside the program
let handle;
const sent = [];

// The program's folder copied, so the test leaves the build's folder as the build made it.
function privateProgram() {
  const from = underWine ? path.dirname(process.env.VISTEL_EXE) : path.dirname(process.env.VISTEL_BIN);
  const dir = mkdtempSync(path.join(os.tmpdir(), 'vistel-recording-'));
  cpSync(from, dir, { recursive: true, filter: (p) => !p.includes(`${path.sep}recordings`) });
  const exe = path.join(dir, path.basename(underWine ? process.env.VISTEL_EXE : process.env.VISTEL_BIN));
  return { dir, env: underWine ? { VISTEL_EXE: exe } : {}, bin: underWine ? process.env.VISTEL_BIN : exe };
}

// Where the page's record button is on the screen: the page vistel serves, laid out in chromium
// at the window's size (the sidebar is made of fixed-size boxes, so both engines place it alike).
async function recordButton() {
  const g = await xs.geometry(handle);
  const port = /\[HTTP\] 服务启动 :(\d+)/.exec(hostLog())[1];
  const browser = await launchBrowser();
  try {
    const viewport = { width: g.w - 2 * FRAME, height: g.h - 2 * FRAME };
    const page = await (await browser.browser.newContext({ viewport })).newPage();
    await page.goto(`http://127.0.0.1:${port}/?serial=__idle_layout__&window_id=__idle_layout__`);
    const button = page.locator('[data-button-id="record"]');
    await button.waitFor();
    const r = await button.boundingBox();
    return { x: Math.round(g.x + FRAME + r.x + r.width / 2), y: Math.round(g.y + FRAME + r.y + r.height / 2) };
  } finally {
    await browser.close();
  }
}

const hostLog = () => (existsSync(scenario.logFile) ? readFileSync(scenario.logFile, 'utf8') : '');
const saved = () => (hostLog().match(/\[Window\] 录屏已保存: /g) ?? []).length;
const sentBefore = (at) => sent.filter((u) => u.at <= at).length;

before(async () => {
  if (skip) return;
  program = privateProgram();
  xs = underWine ? useXServer() : await startXServer();
  scenario = await startScenario({ bin: program.bin, env: { ...xs.env, ...program.env } });
  scenario.relay.on('unit', (u) => sent.push({ at: Date.now(), key: u.key, hash: sha256(sampleOf(u.data)) }));
  handle = underWine ? await waitUntil(() => xs.shownWindowTitled('Vistel - '), 10000, 'the X window') : scenario.ready.hwnd;
  await scenario.relay.waitForMessage('control_change_size', 30000);
});

after(async () => {
  await scenario?.stop();
  await xs?.stop();
  if (program) rmSync(program.dir, { recursive: true, force: true });
});

test('the record button records every unit sent meanwhile into a file that plays', { skip }, async (t) => {
  const button = await recordButton();
  const pressed = Date.now();
  await xs.xdotool('mousemove', button.x, button.y, 'click', 1);
  await waitUntil(() => hostLog().includes('[Window] 开始录屏: '), 20000, 'the recording to start');
  await new Promise((r) => setTimeout(r, RECORD_MS));
  const released = Date.now();
  await xs.xdotool('mousemove', button.x, button.y, 'click', 1);
  await waitUntil(() => saved() === 1, 30000, 'the recording saved').catch((e) => {
    e.message += `\nvistel log:\n${hostLog().split('\n').slice(-30).join('\n')}`;
    throw e;
  });

  const folder = path.join(program.dir, 'recordings', DEVICE.serial);
  const files = readdirSync(folder);
  assert.equal(files.length, 1, `files: ${files}`);
  assert.match(files[0], /^\d{14}\.mp4$/);
  const file = path.join(folder, files[0]);
  assert.equal(decodeErrors(file), '');
  const p = probe(file);
  assert.deepEqual(
    p.streams.filter((s) => s.codec_type === 'video').map((s) => [s.codec_name, s.width, s.height]),
    [['h264', 720, 1280]],
  );

  // The samples are a run of the units sent, unchanged and in order, from a key frame.
  const video = p.packets.filter((k) => k.stream === 'video');
  const from = sentBefore(pressed);
  const start = sent.findIndex((u, i) => i >= from && u.hash === video[0].hash);
  assert.ok(start >= 0, 'the first sample is a unit sent after the press');
  const run = sent.slice(start, start + video.length);
  assert.deepEqual(video.map((k) => k.hash), run.map((u) => u.hash));
  assert.deepEqual(video.map((k) => k.key), run.map((u) => u.key));
  assert.equal(video[0].key, true);
  // From the first key frame after the press (the page asks for one) to the second press.
  const firstKey = sent.findIndex((u, i) => i >= from && u.key);
  assert.ok(start <= sentBefore(sent[firstKey].at + IN_FLIGHT_MS), `starts at unit ${start}, first key frame ${firstKey}`);
  const end = start + video.length;
  assert.ok(end >= sentBefore(released - IN_FLIGHT_MS), `ends at unit ${end}, ${sentBefore(released)} sent by the second press`);
  assert.ok(end <= sentBefore(released + IN_FLIGHT_MS), `ends at unit ${end}, ${sentBefore(released)} sent by the second press`);
  t.diagnostic(`${video.length} frames, units ${start}–${end} of ${sent.length}`);
});
