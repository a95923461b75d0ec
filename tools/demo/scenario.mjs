// The demo's scripted parent: the relay simulator streaming a test pattern, and vistel told to
// keep two placeholders and show one device in the first of them. Shared by the demo and the
// acceptance test, so what a newcomer sees is what the test checks.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startRelay } from '../relay-sim/src/relay.js';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

export const DEVICE = {
  window_id: 'demo-device',
  lease_id: 'demo-lease',
  serial: 'demo-device',
  remote_url: 'ws://10.0.0.7:7000/device/demo-device',
};
export const PLACEHOLDER = '__idle_1__';
export const RECT = { x: 200, y: 60, w: 450, h: 800 };

export function clipDir() {
  return execFileSync(path.join(repo, 'tools/clips/make-clips.sh'), { encoding: 'utf8' }).trim();
}

/** Polls check until it gives a truthy value, which it resolves with. */
export async function waitUntil(check, timeoutMs, what) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function startHost({ bin, relayPort, env, dataDir }) {
  const child = spawn(bin, [], {
    env: { ...process.env, ...env, ORVANE_DATA_DIR: dataDir, ORVANE_WSRELAY_PORT: String(relayPort) },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const messages = [];
  let pending = '';
  child.stdout.on('data', (d) => {
    pending += d;
    const lines = pending.split('\n');
    pending = lines.pop();
    for (const line of lines) if (line.trim()) messages.push(JSON.parse(line));
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exit = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    child,
    messages,
    exit,
    stderr: () => stderr,
    send: (command) => child.stdin.write(`${JSON.stringify(command)}\n`),
    waitFor: (pred, timeoutMs = 30000, what = 'vistel message') =>
      waitUntil(() => messages.find(pred), timeoutMs, what),
  };
}

// What the service's relay does once a placeholder is bound: it tells the page on the
// placeholder's existing connection which device it now shows, then streams that device.
async function moveStream(relay) {
  const conn = await waitUntil(
    () => relay.connections.find((c) => c.url.includes(`window_id=${PLACEHOLDER}`)),
    30000,
    'the placeholder page connection',
  );
  relay.send(
    {
      type: 'switch_result',
      ok: true,
      lease_id: DEVICE.lease_id,
      serial: DEVICE.serial,
      ws_url: DEVICE.remote_url,
      local_key: 'Demo phone',
      projection_id: 'demo-projection',
      screen_width: 720,
      screen_height: 1280,
    },
    conn.id,
  );
  relay.stream({}, conn.id);
}

// The device's sound while the page asks for it: a quiet 440 Hz tone as 16-bit stereo PCM at
// 48 kHz, 20 ms a packet, each binary message led by the PCM type byte.
function playToneOnRequest(relay) {
  const FRAMES = 960;
  const tones = new Map();
  let phase = 0;
  const packet = () => {
    const bytes = Buffer.alloc(1 + 4 * FRAMES);
    bytes[0] = 0xa2;
    for (let i = 0; i < FRAMES; i++, phase++) {
      const sample = Math.round(3000 * Math.sin((2 * Math.PI * 440 * phase) / 48000));
      bytes.writeInt16LE(sample, 1 + 4 * i);
      bytes.writeInt16LE(sample, 3 + 4 * i);
    }
    return bytes;
  };
  const stop = (conn) => {
    clearInterval(tones.get(conn));
    tones.delete(conn);
  };
  relay.on('message', (e) => {
    if (e.type === 'audio_start' && !tones.has(e.conn)) {
      tones.set(e.conn, setInterval(() => relay.sendBinary(packet(), e.conn), 20));
    } else if (e.type === 'audio_stop') {
      stop(e.conn);
    }
  });
  return () => [...tones.keys()].forEach(stop);
}

/**
 * Starts the scenario. env carries DISPLAY and any test knobs; bin defaults to build/bin/vistel.
 * Resolves once the device window reported window_ready; shownAt is when "show" was written
 * (epoch ms), streamedAt when the relay moved the device's stream onto the window. beforeShow is
 * awaited just before "show" is written.
 */
export async function startScenario({ env = {}, bin = path.join(repo, 'build/bin/vistel'), log = () => {}, beforeShow = async () => {} } = {}) {
  if (!existsSync(bin)) throw new Error(`no vistel at ${bin}: run ./dev build`);
  const relay = await startRelay({ clipDir: clipDir(), control: true, streamOptions: { clip: 'baseline_720x1280_30' } });
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'vistel-demo-'));
  const host = startHost({ bin, relayPort: relay.port, env, dataDir });
  const stopTones = playToneOnRequest(relay);
  const stop = async () => {
    stopTones();
    if (host.child.exitCode === null && host.child.signalCode === null) {
      host.child.stdin.end();
      const timer = setTimeout(() => host.child.kill('SIGKILL'), 5000);
      await host.exit;
      clearTimeout(timer);
    }
    await relay.close();
  };
  try {
    await host.waitFor((m) => m.type === 'ready', 15000, 'ready');
    log(`vistel is up; relay simulator on port ${relay.port}`);
    host.send({ cmd: 'preload', id: 'preload-1', count: 2 });
    await host.waitFor((m) => m.id === 'preload-1', 30000, 'preload result');
    log('two placeholder windows preloaded');
    await beforeShow();
    const shownAt = Date.now();
    host.send({ cmd: 'show', id: 'show-1', placeholder: PLACEHOLDER, rect: RECT, ...DEVICE, ws_url: DEVICE.remote_url });
    const shown = await host.waitFor((m) => m.id === 'show-1', 30000, 'show result');
    if (!shown.ok) throw new Error(`show failed: ${shown.error}`);
    const ready = await host.waitFor((m) => m.event === 'window_ready' && m.window_id === DEVICE.window_id, 60000, 'window_ready');
    log(`device window ready: ${JSON.stringify(ready)}`);
    await moveStream(relay);
    const streamedAt = Date.now();
    log('the relay moved the device stream onto the window');
    return { relay, host, ready, shownAt, streamedAt, dataDir, logFile: path.join(dataDir, 'logs', 'vistel.log'), stop };
  } catch (e) {
    const logFile = path.join(dataDir, 'logs', 'vistel.log');
    e.message += `\nvistel stderr:\n${host.stderr()}\nvistel log:\n${existsSync(logFile) ? readFileSync(logFile, 'utf8') : '(none)'}`;
    await stop();
    throw e;
  }
}
