// Loopback stand-in for the device relay. It accepts the viewer page's socket at /ws, answers
// start_all_streams with JPEG previews and then H.264 access units from a fixture clip at the
// clip's frame rate, sends any status message on request and records every message it receives.
import { EventEmitter } from 'node:events';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { WebSocketServer } from 'ws';
import { accessUnits, splitParameterSets } from './annexb.js';
import { startControlServer } from './control.js';

const DEFAULT_STREAM = {
  auto: true, // answer start_all_streams by streaming
  previews: 2, // JPEG previews before the H.264 stream
  previewIntervalMs: 100,
  clip: 'baseline_720x1280_30',
  fps: 0, // 0: the clip's own rate (taken from its name)
  paramSetsApart: false, // send SPS/PPS as their own message before the IDR
  leadingDeltas: 0, // P-frames sent before the first IDR
  frames: Infinity, // access units to send; the clip loops
  transition: false, // send transition_complete before the first access unit
};

const clipCache = new Map();

function loadClip(clipDir, name) {
  const key = path.join(clipDir, name);
  if (!clipCache.has(key)) clipCache.set(key, accessUnits(readFileSync(`${key}.h264`)));
  return clipCache.get(key);
}

function clipFps(name) {
  const m = /_(\d+)$/.exec(name);
  return m ? Number(m[1]) : 30;
}

function previewFor(clipDir, name) {
  const m = /_(\d+)x(\d+)_/.exec(name);
  const landscape = m && Number(m[1]) > Number(m[2]);
  return readFileSync(path.join(clipDir, landscape ? 'preview_1280x720.jpg' : 'preview_720x1280.jpg'));
}

/** The messages one access unit becomes on the wire. */
function unitMessages(unit, apart) {
  return apart && unit.key ? splitParameterSets(unit) : [unit.data];
}

class Connection {
  constructor(relay, id, socket, request) {
    this.relay = relay;
    this.id = id;
    this.socket = socket;
    this.url = request.url;
    this.timers = new Set();
    this.streaming = false;
  }

  get open() {
    return this.socket.readyState === 1;
  }

  sendJson(message) {
    this.sendText(JSON.stringify(message));
  }

  /** Any text as it is: what a broken relay could send (not JSON, wrong types, huge). */
  sendText(text) {
    if (this.open) this.socket.send(text, { binary: false });
  }

  sendBinary(bytes) {
    if (this.open) this.socket.send(bytes, { binary: true });
  }

  later(ms, fn) {
    const t = setTimeout(() => {
      this.timers.delete(t);
      fn();
    }, ms);
    this.timers.add(t);
  }

  stopStream() {
    for (const t of this.timers) {
      clearTimeout(t);
      clearInterval(t);
    }
    this.timers.clear();
    this.streaming = false;
  }

  /** Previews first, then access units at the clip's rate from its first IDR (or earlier). */
  stream(overrides = {}) {
    this.stopStream();
    const o = { ...this.relay.streamOptions, ...overrides };
    this.streaming = true;
    const units = loadClip(this.relay.clipDir, o.clip);
    const fps = o.fps || clipFps(o.clip);
    const preview = o.previews > 0 ? previewFor(this.relay.clipDir, o.clip) : null;
    for (let i = 0; i < o.previews; i++) this.later(i * o.previewIntervalMs, () => this.sendBinary(preview));
    const firstKey = units.findIndex((u) => u.key);
    // Leading deltas are the tail of the first GOP, so they really precede an IDR.
    const secondKey = units.findIndex((u, i) => i > firstKey && u.key);
    const n = Math.min(o.leadingDeltas, secondKey > 0 ? secondKey - firstKey - 1 : 0);
    const deltas = n > 0 ? units.slice(secondKey - n, secondKey) : [];
    const start = deltas.length ? secondKey : firstKey;
    const unitAt = (k) => (k < deltas.length ? deltas[k] : units[start + ((k - deltas.length) % (units.length - start))]);
    let sent = 0;
    const tick = () => {
      if (sent >= o.frames || !this.open) return this.stopStream();
      const unit = unitAt(sent++);
      for (const m of unitMessages(unit, o.paramSetsApart)) this.sendBinary(m);
      this.relay.emit('unit', { conn: this, index: sent, key: unit.key, data: unit.data });
    };
    this.later(o.previews * o.previewIntervalMs, () => {
      if (o.transition) this.sendJson({ type: 'transition_complete' });
      tick();
      const t = setInterval(tick, 1000 / fps);
      this.timers.add(t);
    });
  }
}

export class RelaySim extends EventEmitter {
  constructor({ clipDir, streamOptions = {} } = {}) {
    super();
    this.clipDir = clipDir;
    this.streamOptions = { ...DEFAULT_STREAM, ...streamOptions };
    this.connections = [];
    this.received = [];
    this.stallUpgrades = false; // hold upgrade requests unanswered (connect time-outs)
    this.answerPings = true; // route probes: answer {type:"ping"} with a pong carrying its id
    this.stalled = [];
    this.httpRequests = [];
    this.nextId = 1;
  }

  async listen(port = 0) {
    this.wss = new WebSocketServer({ noServer: true });
    this.http = http.createServer((req, res) => {
      // Plain HTTP is nothing the page should ask the relay for: recorded, so tests can see it.
      this.httpRequests.push(req.url);
      res.writeHead(404).end();
    });
    this.http.on('upgrade', (req, sock, head) => this.onUpgrade(req, sock, head));
    await new Promise((resolve) => this.http.listen(port, '127.0.0.1', resolve));
    this.port = this.http.address().port;
    return this.port;
  }

  onUpgrade(req, sock, head) {
    this.emit('upgrade', req.url);
    if (this.stallUpgrades) {
      this.stalled.push(sock);
      sock.on('error', () => {});
      return;
    }
    if (!req.url.startsWith('/ws')) {
      sock.destroy();
      return;
    }
    this.wss.handleUpgrade(req, sock, head, (ws) => this.onConnection(ws, req));
  }

  onConnection(socket, request) {
    const conn = new Connection(this, this.nextId++, socket, request);
    this.connections.push(conn);
    socket.on('message', (data, isBinary) => this.onMessage(conn, data, isBinary));
    socket.on('close', () => {
      conn.stopStream();
      this.emit('close', conn);
    });
    socket.on('error', () => {});
    this.emit('connection', conn);
  }

  onMessage(conn, data, isBinary) {
    let msg = null;
    if (!isBinary) {
      try {
        msg = JSON.parse(data.toString('utf8'));
      } catch {
        msg = null;
      }
    }
    const entry = { conn: conn.id, at: Date.now(), type: msg?.type ?? null, msg, raw: isBinary ? null : data.toString('utf8') };
    this.received.push(entry);
    this.emit('message', entry);
    if (msg?.type === 'start_all_streams' && this.streamOptions.auto) conn.stream();
    if (msg?.type === 'ping' && this.answerPings) conn.sendJson({ type: 'pong', id: msg.id });
  }

  /** The access units of a fixture clip, for tests that send pictures one by one. */
  clipUnits(name = this.streamOptions.clip) {
    return loadClip(this.clipDir, name);
  }

  get latest() {
    return this.connections.at(-1);
  }

  connection(id) {
    return id ? this.connections.find((c) => c.id === id) : this.latest;
  }

  /** Sends a JSON text message on one connection (the latest by default). */
  send(message, connId) {
    this.connection(connId)?.sendJson(message);
  }

  /** Sends a text message exactly as given (not necessarily JSON). */
  sendText(text, connId) {
    this.connection(connId)?.sendText(text);
  }

  sendBinary(bytes, connId) {
    this.connection(connId)?.sendBinary(bytes);
  }

  stream(overrides, connId) {
    this.connection(connId)?.stream(overrides);
  }

  stopStream(connId) {
    this.connection(connId)?.stopStream();
  }

  /** Closes connections from the relay's side (all of them by default). */
  closeConnections(code = 1000, connId) {
    for (const c of this.connections) if (!connId || c.id === connId) c.socket.close(code);
  }

  messages(type) {
    return type ? this.received.filter((e) => e.type === type) : this.received.slice();
  }

  clear() {
    this.received = [];
  }

  /** Resolves with the first recorded (or future) message that satisfies the predicate. */
  waitForMessage(pred, timeoutMs = 10000) {
    const test = typeof pred === 'string' ? (e) => e.type === pred : pred;
    const found = this.received.find(test);
    if (found) return Promise.resolve(found);
    return this.waitForEvent('message', test, timeoutMs, `message ${pred}`);
  }

  waitForConnection(count, timeoutMs = 10000) {
    if (this.connections.length >= count) return Promise.resolve(this.connections[count - 1]);
    return this.waitForEvent('connection', () => this.connections.length >= count, timeoutMs, `connection #${count}`);
  }

  waitForEvent(event, test, timeoutMs, what) {
    return new Promise((resolve, reject) => {
      const onEvent = (e) => {
        if (!test(e)) return;
        clearTimeout(timer);
        this.off(event, onEvent);
        resolve(e);
      };
      const timer = setTimeout(() => {
        this.off(event, onEvent);
        reject(new Error(`relay-sim: timed out waiting for ${what}`));
      }, timeoutMs);
      this.on(event, onEvent);
    });
  }

  async close() {
    for (const c of this.connections) {
      c.stopStream();
      c.socket.terminate();
    }
    for (const s of this.stalled) s.destroy();
    await this.control?.close();
    this.http.closeAllConnections();
    await new Promise((resolve) => this.http.close(resolve));
  }
}

/** Starts a simulator on 127.0.0.1 (port 0 = any), optionally with its HTTP control endpoint. */
export async function startRelay({ clipDir, port = 0, control = false, controlPort = 0, streamOptions } = {}) {
  const relay = new RelaySim({ clipDir, streamOptions });
  await relay.listen(port);
  if (control) relay.control = await startControlServer(relay, controlPort);
  return relay;
}
