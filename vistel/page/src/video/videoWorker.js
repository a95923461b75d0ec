// The video worker: decodes and paints the picture off the page's thread, on the canvas the page
// handed over. Its log lines and its timers go through the page, so they share the page's console
// and clock; everything else stays here.
import { installWorkerProbe } from '../probe/paintProbe.js';
import { workerCapabilities } from './capabilities.js';
import { createVideoCore } from './videoCore.js';

const post = (type, data = {}, transfer = []) => self.postMessage({ type, ...data }, transfer);

// Log arguments cross as text: errors and other objects may not be cloneable.
const logArg = (a) => (a !== null && typeof a === 'object' ? String(a?.message ? `${a.name}: ${a.message}` : a) : a);
const log = Object.fromEntries(
  ['log', 'warn', 'error'].map((level) => [level, (...args) => post('log', { level, args: args.map(logArg) })]),
);

// Timers on the page's clock: the page runs them and answers with "timer".
let nextTimer = 1;
const timerCallbacks = new Map();
const pageTimers = {
  set(fn, ms) {
    const id = nextTimer++;
    timerCallbacks.set(id, fn);
    post('setTimer', { id, ms });
    return id;
  },
  clear(id) {
    if (id == null || !timerCallbacks.delete(id)) return;
    post('clearTimer', { id });
  },
};

let core = null;
let probe = null;
const pending = [];

function attach(message) {
  // Benchmark builds only; other builds drop this branch and the probe with it.
  if (import.meta.env.VITE_PAINT_PROBE === '1' && message.probe) {
    probe = installWorkerProbe(self, message.probe, (records) => post('probe', { records }), message.probeSlowMs);
  }
  core = createVideoCore({
    canvas: message.canvas,
    log,
    timers: pageTimers,
    emit: (type, data) => post(type, data ?? {}),
  });
  warmUp();
  for (const m of pending.splice(0)) handle(m);
}

// Sets the engine's decoder up once before the first picture needs it: in WebKitGTK the first
// decoder's set-up otherwise holds the first picture back by a few hundred ms, and the units that
// queue meanwhile stay a backlog while the machine has little to spare.
function warmUp() {
  try {
    const d = new VideoDecoder({ output: (f) => f.close(), error: () => {} });
    d.configure({ codec: 'avc1.42E01E', codedWidth: 640, codedHeight: 480, optimizeForLatency: true });
    setTimeout(() => d.state !== 'closed' && d.close(), 0);
  } catch {
    // nothing to warm
  }
}

function handle(message) {
  if (message.type === 'video') probe?.arrived();
  core.handle(message);
}

self.onmessage = ({ data: message }) => {
  switch (message.type) {
    case 'probe':
      post('capabilities', workerCapabilities(self));
      return;
    case 'attach':
      attach(message);
      return;
    case 'timer': {
      const fn = timerCallbacks.get(message.id);
      timerCallbacks.delete(message.id);
      fn?.();
      return;
    }
    default:
      if (core) handle(message);
      else pending.push(message);
  }
};
