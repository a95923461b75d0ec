// Benchmark-only probe, compiled in only when VITE_PAINT_PROBE=1: records when each picture message
// reached the page and when its frame came out of the decoder and was painted, and answers the
// relay's "paint_probe_report" with those records. With paint_probe=decode in the relay address
// the frames are closed instead of drawn, to tell decoding from painting. Where the video worker
// decodes, its half of the probe (installWorkerProbe) stamps decode and paint there and sends
// its records over; all stamps are epoch milliseconds, the same clock in both threads.

import { FramePainter, paintsPlanes } from '../lib/framePainter.js';

// {"type":"paint_probe_record","on":true|false} from the relay starts or stops the page's
// recording, so the benchmark can measure what recording costs the painting in turns, in one page.
function setRecording(on) {
  import('../page/recording.js').then((m) => (on ? m.startRecording() : m.stopRecording()));
}

function mode() {
  try {
    return new URL(window.__wsURL).searchParams.get('paint_probe') || 'paint';
  } catch {
    return 'paint';
  }
}

function renderWatch() {
  try {
    return new URL(window.__wsURL).searchParams.get('paint_probe_render') === '1';
  } catch {
    return false;
  }
}

/** Milliseconds each painted frame is held up by (paint_probe_slow_ms): a page that falls behind. */
function slowPaintMs() {
  try {
    return Number(new URL(window.__wsURL).searchParams.get('paint_probe_slow_ms')) || 0;
  } catch {
    return 0;
  }
}

function holdUp(ms) {
  const until = performance.now() + ms;
  while (performance.now() < until);
}

const LOG_LINES = 200;

/** The page's warnings and errors (the worker's come through the page's console) and where it
 * decodes go with the report: figures of a page that failed or reloaded mean nothing. */
function keepPageLog(lines) {
  const keep = (level, args) => {
    const text = args.map((a) => (a instanceof Error ? `${a.name}: ${a.message}` : String(a))).join(' ');
    if (level === 'log' && !text.includes('视频解码位置')) return;
    lines.push(`${level}: ${text}`);
    if (lines.length > LOG_LINES) lines.shift();
  };
  for (const level of ['log', 'warn', 'error']) {
    const real = console[level].bind(console);
    console[level] = (...args) => {
      keep(level, args);
      real(...args);
    };
  }
  window.addEventListener('error', (e) => keep('error', ['uncaught', e.message]));
  window.addEventListener('unhandledrejection', (e) => keep('error', ['unhandled rejection', e.reason]));
}

/** Wraps the page thread's ways into script (timers, animation frames, worker and socket messages)
 * to sum the time each takes, with what the microtasks it queued (Vue's updates) took. */
function installScriptTimer(js) {
  let total = 0;
  let depth = 0;
  const run = (source, fn) => {
    if (depth > 0) return fn();
    depth++;
    const t0 = performance.now();
    const done = () => {
      const ms = performance.now() - t0;
      total += ms;
      const e = (js[source] ??= [0, 0, 0]);
      e[0]++;
      e[1] += ms;
      e[2] = Math.max(e[2], ms);
    };
    try {
      return fn();
    } finally {
      depth--;
      // Microtasks queued by fn run after it returns: a microtask queued now runs after them.
      queueMicrotask(done);
    }
  };
  const wrapTimer = (name) => {
    const real = window[name].bind(window);
    window[name] = (fn, ...rest) => real(typeof fn === 'function' ? (...a) => run(name, () => fn(...a)) : fn, ...rest);
  };
  wrapTimer('setTimeout');
  const realInterval = window.setInterval.bind(window);
  window.setInterval = (fn, ...rest) => realInterval(typeof fn === 'function' ? (...a) => run('setInterval', () => fn(...a)) : fn, ...rest);
  const realFrame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (fn) => realFrame((t) => run('animation frame', () => fn(t)));
  const RealWorker = window.Worker;
  if (RealWorker) {
    window.Worker = class extends RealWorker {
      set onmessage(fn) {
        super.onmessage = fn && ((ev) => run(`worker ${ev.data?.type ?? '?'}`, () => fn.call(this, ev)));
      }
      get onmessage() {
        return super.onmessage;
      }
    };
  }
  return { run, total: () => total };
}

/** How long the engine's rendering update after an animation frame holds the page thread: from the
 * frame callback to the next task (layout, painting the canvas into the view), per 120 frames:
 * [epoch, median, p95, max]. Only with paint_probe_render=1 in the relay address: the frame loop
 * costs a little. */
function watchRenderingUpdates(r, epoch) {
  const channel = new MessageChannel();
  let frameAt = 0;
  const durations = [];
  channel.port1.onmessage = () => {
    const ms = performance.now() - frameAt;
    durations.push(ms);
    if (durations.length >= 120) {
      const s = durations.splice(0).sort((a, b) => a - b);
      r.render.push([Math.round(epoch()), Math.round(s[60]), Math.round(s[114]), Math.round(s[119])]);
    }
  };
  const frame = () => {
    frameAt = performance.now();
    channel.port2.postMessage(0);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

export function installPaintProbe() {
  const epoch = () => performance.timeOrigin + performance.now();
  const decodeOnly = mode() === 'decode';
  const slowMs = slowPaintMs();
  const r = { mode: decodeOnly ? 'decode' : 'paint', pictures: 0, arrived: [], received: [], submitted: [], decoded: [], painted: [], longestTaskMs: 0, tasks: [], js: {}, render: [], log: [] };
  keepPageLog(r.log);
  const timeScript = installScriptTimer(r.js);
  // The page thread's longest task while pictures come: how late a 4 ms timer fires, at worst.
  const TICK_MS = 4;
  let lastTick = 0;
  let scriptAtTick = 0;
  const realSetInterval = setInterval;
  realSetInterval(() => {
    const t = performance.now();
    const script = timeScript.total();
    if (r.pictures > 0 && lastTick) {
      const late = t - lastTick - TICK_MS;
      r.longestTaskMs = Math.max(r.longestTaskMs, late);
      // When the long ones happened (epoch ms, how late, how much of it the page's script took),
      // to tell start-up from steady state and script from the engine's own work.
      if (late > 16 && r.tasks.length < 200) r.tasks.push([Math.round(epoch()), Math.round(late), Math.round(script - scriptAtTick)]);
    }
    lastTick = t;
    scriptAtTick = script;
  }, TICK_MS);
  if (renderWatch()) watchRenderingUpdates(r, epoch);
  const unitOf = new Map(); // chunk timestamp → picture index
  let current = -1;
  // The video worker's records arrive in batches.
  globalThis.__vistelPaintProbe = {
    mode: r.mode,
    slowMs,
    merge({ received = [], submitted = [], decoded, painted, backing }) {
      r.received.push(...received);
      r.submitted.push(...submitted);
      r.decoded.push(...decoded);
      r.painted.push(...painted);
      if (backing) r.backing = backing;
    },
  };

  const RealSocket = window.WebSocket;
  window.WebSocket = class extends RealSocket {
    set onmessage(fn) {
      super.onmessage = fn && ((ev) => timeScript.run(`socket ${typeof ev.data === 'string' ? 'text' : 'bytes'}`, () => fn.call(this, ev)));
    }
    get onmessage() {
      return super.onmessage;
    }
    constructor(...args) {
      super(...args);
      // Registered before the page's own handler, so it sees each message first.
      this.addEventListener('message', (ev) => {
        if (typeof ev.data === 'string') {
          if (ev.data.includes('"paint_probe_report"')) this.send(JSON.stringify({ type: 'paint_probe', ...r }));
          if (ev.data.includes('"paint_probe_record"')) setRecording(JSON.parse(ev.data).on === true);
          return;
        }
        const b = new Uint8Array(ev.data, 0, Math.min(3, ev.data.byteLength));
        if (b.length > 1 && (b[0] === 0xa1 || b[0] === 0xa2 || b[0] === 0xa3)) return;
        if (b.length > 2 && b[0] === 0xff && b[1] === 0xd8) return;
        current = r.pictures++;
        r.arrived.push(epoch());
      });
    }
  };

  const RealDecoder = window.VideoDecoder;
  if (!RealDecoder) return;
  window.VideoDecoder = class extends RealDecoder {
    constructor(init) {
      super({
        ...init,
        output: (frame) => {
          const i = unitOf.get(frame.timestamp);
          if (i !== undefined) r.decoded.push([i, epoch()]);
          if (decodeOnly) {
            if (i !== undefined) r.painted.push([i, epoch()]);
            unitOf.delete(frame.timestamp);
          }
          init.output(frame);
        },
      });
    }
    decode(chunk) {
      unitOf.set(chunk.timestamp, current);
      r.submitted.push([current, epoch()]);
      return super.decode(chunk);
    }
  };

  const draw = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (source, ...rest) {
    const isFrame = typeof VideoFrame !== 'undefined' && source instanceof VideoFrame;
    if (isFrame && decodeOnly) return undefined;
    const called = epoch();
    if (isFrame && slowMs) holdUp(slowMs);
    const result = draw.call(this, source, ...rest);
    if (isFrame) {
      const i = unitOf.get(source.timestamp);
      unitOf.delete(source.timestamp);
      if (i !== undefined) r.painted.push([i, epoch(), epoch() - called]);
    }
    return result;
  };
}

/** In the video worker: stamps decoder output and paint per picture message (counted by arrived).
 * Each paint record is [picture, painted at, milliseconds the paint call took]. */
export function installWorkerProbe(scope, mode, send, slowMs = 0) {
  const epoch = () => performance.timeOrigin + performance.now();
  const decodeOnly = mode === 'decode';
  const batch = { received: [], submitted: [], decoded: [], painted: [] };
  const unitOf = new Map();
  let count = 0;
  let current = -1;
  // A busy worker runs no timers in WebKitGTK (they wait for an empty message queue), so batches
  // also go out from the work itself; the timer sends the tail once the worker is idle.
  let sentAt = 0;
  let backing = null;
  const flush = () => {
    sentAt = performance.now();
    if (!batch.received.length && !batch.decoded.length && !batch.painted.length) return;
    send({ received: batch.received.splice(0), submitted: batch.submitted.splice(0), decoded: batch.decoded.splice(0), painted: batch.painted.splice(0), backing });
  };
  const flushSoon = () => {
    if (performance.now() - sentAt >= 100) flush();
  };
  setInterval(flush, 100);

  const RealDecoder = scope.VideoDecoder;
  if (RealDecoder) {
    scope.VideoDecoder = class extends RealDecoder {
      constructor(init) {
        super({
          ...init,
          output: (frame) => {
            const i = unitOf.get(frame.timestamp);
            if (i !== undefined) batch.decoded.push([i, epoch()]);
            flushSoon();
            if (decodeOnly) {
              if (i !== undefined) batch.painted.push([i, epoch()]);
              unitOf.delete(frame.timestamp);
            }
            init.output(frame);
          },
        });
      }
      decode(chunk) {
        unitOf.set(chunk.timestamp, current);
        batch.submitted.push([current, epoch()]);
        return super.decode(chunk);
      }
    };
  }

  // Taken from a context: not every engine names the class in workers.
  let proto = null;
  try {
    proto = Object.getPrototypeOf(new scope.OffscreenCanvas(1, 1).getContext('2d'));
  } catch {
    proto = scope.OffscreenCanvasRenderingContext2D?.prototype ?? null;
  }
  if (proto) {
    const draw = proto.drawImage;
    proto.drawImage = function (source, ...rest) {
      const isFrame = typeof VideoFrame !== 'undefined' && source instanceof VideoFrame;
      if (isFrame && decodeOnly) return undefined;
      const called = epoch();
      if (isFrame && slowMs) holdUp(slowMs);
      const result = draw.call(this, source, ...rest);
      if (isFrame) {
        const i = unitOf.get(source.timestamp);
        unitOf.delete(source.timestamp);
        if (i !== undefined) batch.painted.push([i, epoch(), epoch() - called]);
        backing = `${this.canvas.width}x${this.canvas.height}`;
      }
      return result;
    };
  }
  // Frames painted from their planes: taken by paint, put on the canvas once copied.
  const { paint, put } = FramePainter.prototype;
  const calledAt = new Map();
  FramePainter.prototype.paint = function (frame) {
    if (decodeOnly && paintsPlanes(frame) && !this.failed) return true;
    const taken = paint.call(this, frame);
    // Copies dropped by a cleared canvas never reach put.
    if (calledAt.size > 256) calledAt.clear();
    if (taken) calledAt.set(frame.timestamp, epoch());
    return taken;
  };
  FramePainter.prototype.put = function (frame, ...rest) {
    if (slowMs) holdUp(slowMs);
    const result = put.call(this, frame, ...rest);
    const i = unitOf.get(frame.timestamp);
    unitOf.delete(frame.timestamp);
    const called = calledAt.get(frame.timestamp);
    calledAt.delete(frame.timestamp);
    if (i !== undefined) batch.painted.push([i, epoch(), epoch() - (called ?? epoch())]);
    backing = `${this.ctx.canvas.width}x${this.ctx.canvas.height}`;
    return result;
  };
  return {
    arrived() {
      current = count++;
      batch.received.push([current, epoch()]);
    },
  };
}
