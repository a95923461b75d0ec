// The page's side of the picture engine: starts the video worker and hands it the canvas, or runs
// the engine on this thread where the engine cannot work in a worker. Commands sent before the
// choice is made wait in order; picture bytes are moved to the worker, never copied.
import { choosePath, pageCapabilities } from './capabilities.js';
import { createVideoCore } from './videoCore.js';

const WORKER_ANSWER_MS = 2000;

async function startWorker() {
  const { default: VideoWorker } = await import('./videoWorker.js?worker&inline');
  return new VideoWorker();
}

/** Asks a fresh worker what it can do; null when it cannot start or does not answer. */
async function askWorker() {
  let worker;
  try {
    worker = await startWorker();
  } catch (e) {
    console.warn('[Vistel] 视频 worker 无法启动:', e);
    return { worker: null, capabilities: null };
  }
  const capabilities = await new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), WORKER_ANSWER_MS);
    worker.onerror = () => {
      clearTimeout(timer);
      resolve(null);
    };
    worker.onmessage = ({ data }) => {
      if (data?.type !== 'capabilities') return;
      clearTimeout(timer);
      resolve(data);
    };
    worker.postMessage({ type: 'probe' });
  });
  return { worker, capabilities };
}

/**
 * canvas: the picture's canvas element; onEvent(type, data): the engine's events (fps, error,
 * needsKeyFrame, size, preview, canvas, snapshot). scope: for engines without workers in tests.
 */
export function createVideoClient({ canvas, onEvent, scope = globalThis }) {
  const queue = [];
  const timers = new Map();
  let stats = { inputCount: 0, outputCount: 0 };
  let post = (message, transfer) => queue.push([message, transfer]);
  let core = null;
  let worker = null;
  let closed = false;
  const client = { mode: 'pending' };

  function runHere() {
    core = createVideoCore({ canvas, emit: onEvent });
    post = (message) => core.handle(message);
    client.mode = 'main';
  }

  function onWorkerMessage({ data }) {
    switch (data.type) {
      case 'log':
        console[data.level]?.(...data.args);
        return;
      case 'setTimer':
        timers.set(
          data.id,
          setTimeout(() => {
            timers.delete(data.id);
            worker?.postMessage({ type: 'timer', id: data.id });
          }, data.ms),
        );
        return;
      case 'clearTimer':
        clearTimeout(timers.get(data.id));
        timers.delete(data.id);
        return;
      case 'stats':
        stats = { inputCount: data.inputCount, outputCount: data.outputCount };
        return;
      case 'probe':
        globalThis.__vistelPaintProbe?.merge(data.records);
        return;
      default:
        onEvent(data.type, data);
    }
  }

  function runInWorker(w) {
    worker = w;
    worker.onmessage = onWorkerMessage;
    worker.onerror = (e) => console.error('[Vistel] 视频 worker 错误:', e?.message ?? e);
    const offscreen = canvas.transferControlToOffscreen();
    worker.postMessage({ type: 'attach', canvas: offscreen, probe: globalThis.__vistelPaintProbe?.mode ?? null }, [offscreen]);
    post = (message, transfer = []) => worker.postMessage(message, transfer);
    client.mode = 'worker';
  }

  async function choose() {
    const page = pageCapabilities(scope);
    const asked = page.worker && page.transfer ? await askWorker() : { worker: null, capabilities: null };
    if (closed) {
      asked.worker?.terminate();
      return;
    }
    const path = choosePath(page, asked.capabilities);
    console.log('[Vistel] 视频解码位置: ' + (path === 'worker' ? 'worker' : '主线程'));
    try {
      if (path === 'worker') runInWorker(asked.worker);
    } catch (e) {
      // The canvas could not be handed over: the engine runs here instead.
      console.warn('[Vistel] 画布无法交给 worker:', e);
      worker = null;
    }
    if (client.mode !== 'worker') {
      asked.worker?.terminate();
      runHere();
    }
    for (const [message, transfer] of queue.splice(0)) post(message, transfer);
  }

  const wholeBuffer = (bytes) =>
    bytes instanceof ArrayBuffer ? bytes : bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? bytes.buffer : bytes.slice().buffer;

  Object.assign(client, {
    send(message) {
      post(message, []);
    },
    /** Moves the bytes (an ArrayBuffer or a Uint8Array) to the engine: the caller must not reuse them. */
    sendBytes(type, bytes, extra = {}) {
      const buffer = wholeBuffer(bytes);
      post({ type, bytes: buffer, ...extra }, [buffer]);
    },
    getStats() {
      return core?.decoder?.getStats() ?? stats;
    },
    close() {
      closed = true;
      for (const t of timers.values()) clearTimeout(t);
      timers.clear();
      worker?.terminate();
      worker = null;
      core?.handle({ type: 'stop' });
    },
  });

  // Engines without workers or canvas hand-over decide at once, so nothing waits there.
  const page = pageCapabilities(scope);
  if (!page.worker || !page.transfer) {
    console.log('[Vistel] 视频解码位置: 主线程');
    runHere();
  } else {
    choose();
  }
  return client;
}
