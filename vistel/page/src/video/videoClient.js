// The page's side of the picture engine: starts the video worker and hands it the canvas, or runs
// the engine on this thread where the engine cannot work in a worker. Commands sent before the
// choice is made wait in order; picture bytes are moved to the worker, never copied. Every
// command and event carries the stream epoch, so nothing of an older stream acts on a newer one.
import { choosePath, pageCapabilities } from './capabilities.js';
import { createVideoCore } from './videoCore.js';

const WORKER_ANSWER_MS = 2000;
// A worker that has answered nothing this long after it was sent work has stopped.
const WORKER_SILENT_MS = 1000;
// Events that belong to one stream: those of an older one are dropped.
const STREAM_EVENTS = new Set(['size', 'fps', 'needsKeyFrame', 'preview', 'error', 'stats']);

async function startInlineWorker() {
  const { default: VideoWorker } = await import('./videoWorker.js?worker&inline');
  return new VideoWorker();
}

/**
 * canvas: the picture's canvas element; onEvent(type, data): the engine's events (fps, error,
 * needsKeyFrame, size, preview, canvas, snapshot). renewCanvas(): a promise of a fresh canvas
 * element in place of the old one, for when the old one is lost to a worker that stopped (without
 * it such a worker is only dropped). scope, startWorker: the engine's globals and the worker's
 * start, for tests.
 */
export function createVideoClient({
  canvas,
  onEvent,
  renewCanvas = null,
  scope = globalThis,
  startWorker = startInlineWorker,
  answerMs = WORKER_ANSWER_MS,
  silentMs = WORKER_SILENT_MS,
}) {
  let queue = [];
  const timers = new Map();
  let epoch = 0;
  let display = null;
  let visibility = null; // the last visible command: a new engine starts hidden too
  let core = null;
  let worker = null;
  let closed = false;
  let restarting = false;
  // Counted here in the worker path: a worker that stops answering cannot report its own input.
  let sentUnits = 0;
  let workerOutput = 0;
  let unheardSince = null;
  let faulted = false;
  const client = { mode: 'pending' };

  function deliver(type, data) {
    if (STREAM_EVENTS.has(type) && data?.epoch < epoch) return;
    onEvent(type, data);
  }

  let post = (message, transfer) => queue.push([message, transfer]);

  function runHere(target) {
    core = createVideoCore({ canvas: target, emit: deliver });
    post = (message) => core.handle(message);
    client.mode = 'main';
  }

  function onWorkerMessage({ data }) {
    unheardSince = null;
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
        if (data.epoch === epoch) workerOutput = data.outputCount;
        return;
      case 'probe':
        globalThis.__vistelPaintProbe?.merge(data.records);
        return;
      default:
        deliver(data.type, data);
    }
  }

  function onWorkerFault(what, e) {
    e?.preventDefault?.();
    console.error('[Vistel] 视频 worker ' + what + ':', e?.message ?? e);
    // The stall watchdog's next rebuild starts a new engine instead of asking this one.
    faulted = true;
  }

  function postToWorker(message, transfer = []) {
    // Every unit makes a live worker report its counts: silence after units means it has stopped.
    if (message.type === 'video') {
      sentUnits++;
      unheardSince ??= performance.now();
    }
    worker.postMessage(message, transfer);
  }

  function listen(w) {
    w.onmessage = onWorkerMessage;
    w.onerror = (e) => onWorkerFault('错误', e);
    w.onmessageerror = (e) => onWorkerFault('消息无法读取', e);
  }

  /** Hands the canvas to the worker; false when the engine must run here (on the canvas given back). */
  function runInWorker(w) {
    let offscreen;
    try {
      offscreen = canvas.transferControlToOffscreen();
    } catch (e) {
      console.warn('[Vistel] 画布无法交给 worker:', e);
      return { ok: false, target: canvas };
    }
    try {
      const probe = globalThis.__vistelPaintProbe;
      w.postMessage({ type: 'attach', canvas: offscreen, probe: probe?.mode ?? null, probeSlowMs: probe?.slowMs ?? 0 }, [offscreen]);
    } catch (e) {
      // Nothing moved when posting throws: the engine paints the handed-over canvas from here.
      console.warn('[Vistel] 画布无法交给 worker:', e);
      return { ok: false, target: offscreen };
    }
    worker = w;
    listen(w);
    faulted = false;
    unheardSince = null;
    post = postToWorker;
    client.mode = 'worker';
    return { ok: true };
  }

  /** Asks a fresh worker what it can do; null capabilities when it cannot start or does not answer
   * in time. A late answer that allows the worker still moves the engine there (onLate). */
  async function askWorker(onLate) {
    let w;
    try {
      w = await startWorker();
    } catch (e) {
      console.warn('[Vistel] 视频 worker 无法启动:', e);
      return { worker: null, capabilities: null, late: false };
    }
    let late = false;
    const capabilities = await new Promise((resolve) => {
      const timer = setTimeout(() => {
        late = true;
        resolve(null);
      }, answerMs);
      w.onerror = (e) => {
        e?.preventDefault?.();
        clearTimeout(timer);
        resolve(null);
      };
      w.onmessage = ({ data }) => {
        if (data?.type !== 'capabilities') return;
        clearTimeout(timer);
        if (!late) resolve(data);
        else onLate(w, data);
      };
      try {
        w.postMessage({ type: 'probe' });
      } catch {
        clearTimeout(timer);
        resolve(null);
      }
    });
    return { worker: w, capabilities, late };
  }

  function usable(target) {
    try {
      return Boolean(target?.getContext('2d'));
    } catch {
      return false;
    }
  }

  /** Picks the engine's place and sends it everything that waited, in order. */
  async function choose() {
    const page = pageCapabilities(scope);
    const asked = page.worker && page.transfer ? await askWorker(onLateAnswer) : { worker: null, capabilities: null, late: false };
    if (closed) {
      asked.worker?.terminate();
      return;
    }
    const path = choosePath(page, asked.capabilities);
    let target = canvas;
    if (path === 'worker') {
      const result = runInWorker(asked.worker);
      if (!result.ok) target = result.target;
    }
    if (client.mode !== 'worker') {
      // A worker still to answer is kept for a later move; a refusal or a failed hand-over is not.
      if (!asked.late) asked.worker?.terminate();
      if (!usable(target)) target = await freshCanvas();
      if (closed) return;
      runHere(target);
    }
    console.log('[Vistel] 视频解码位置: ' + (client.mode === 'worker' ? 'worker' : '主线程'));
    flush();
  }

  function flush() {
    const waiting = queue;
    queue = [];
    for (const [message, transfer] of waiting) post(message, transfer);
  }

  async function freshCanvas() {
    const next = renewCanvas ? await renewCanvas() : null;
    if (next) canvas = next;
    return next ?? canvas;
  }

  /** The engine starts again: a new worker (or this thread) on a fresh canvas, at the current stream. */
  async function restart(why) {
    if (restarting || closed) return;
    restarting = true;
    console.warn('[Vistel] 视频 worker ' + why + '，重建视频引擎');
    dropEngine();
    post = (message, transfer) => queue.push([message, transfer]);
    client.mode = 'pending';
    // The new engine picks the stream up where the page is: a cleared canvas, a decoder that waits
    // for the next key frame, the shown size.
    queue.unshift([{ type: 'reset', epoch }, []], ...(display ? [[display, []]] : []), ...(visibility ? [[visibility, []]] : []));
    try {
      await freshCanvas();
      if (!closed) await choose();
    } finally {
      restarting = false;
    }
  }

  function dropEngine() {
    for (const t of timers.values()) clearTimeout(t);
    timers.clear();
    worker?.terminate();
    worker = null;
    core?.handle({ type: 'stop' });
    core = null;
    sentUnits = 0;
    workerOutput = 0;
    unheardSince = null;
    faulted = false;
  }

  /** A worker that answered only after the engine started here: the engine moves to it. */
  async function onLateAnswer(w, capabilities) {
    if (closed || client.mode !== 'main' || choosePath(pageCapabilities(scope), capabilities) !== 'worker' || !renewCanvas) {
      w.terminate();
      return;
    }
    console.log('[Vistel] 视频 worker 迟到的回答，解码移到 worker');
    core.handle({ type: 'stop' });
    core = null;
    post = (message, transfer) => queue.push([message, transfer]);
    client.mode = 'pending';
    queue.unshift([{ type: 'reset', epoch }, []], ...(display ? [[display, []]] : []), ...(visibility ? [[visibility, []]] : []));
    await freshCanvas();
    if (closed) return w.terminate();
    const result = runInWorker(w);
    if (!result.ok) {
      w.terminate();
      runHere(usable(result.target) ? result.target : await freshCanvas());
    }
    console.log('[Vistel] 视频解码位置: ' + (client.mode === 'worker' ? 'worker' : '主线程'));
    flush();
    // The picture is gone with the old canvas: the next key frame brings it back.
    onEvent('needsKeyFrame', { epoch });
  }

  const silent = () => unheardSince !== null && performance.now() - unheardSince > silentMs;

  const wholeBuffer = (bytes) =>
    bytes instanceof ArrayBuffer ? bytes : bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? bytes.buffer : bytes.slice().buffer;

  Object.assign(client, {
    send(message) {
      if (message.type === 'reset') {
        epoch = message.epoch;
        sentUnits = 0;
        workerOutput = 0;
      }
      if (message.type === 'display') display = message;
      if (message.type === 'visible') visibility = message;
      if (message.type === 'start' || message.type === 'recover') {
        sentUnits = 0;
        workerOutput = 0;
      }
      if (message.type === 'recover' && client.mode === 'worker' && renewCanvas && (faulted || silent())) {
        restart(faulted ? '出错' : '没有回应');
        return;
      }
      post({ ...message, epoch: message.epoch ?? epoch }, []);
    },
    /** Moves the bytes (an ArrayBuffer or a Uint8Array) to the engine: the caller must not reuse them. */
    sendBytes(type, bytes, extra = {}) {
      const buffer = wholeBuffer(bytes);
      post({ type, bytes: buffer, epoch, ...extra }, [buffer]);
    },
    getStats() {
      if (core) return core.decoder?.getStats() ?? { inputCount: 0, outputCount: 0 };
      return { inputCount: sentUnits, outputCount: workerOutput };
    },
    close() {
      closed = true;
      dropEngine();
      queue = [];
    },
  });

  // Engines without workers or canvas hand-over decide at once, so nothing waits there.
  const page = pageCapabilities(scope);
  if (!page.worker || !page.transfer) {
    console.log('[Vistel] 视频解码位置: 主线程');
    runHere(canvas);
  } else {
    choose().catch((e) => {
      // Whatever failed, the picture still needs an engine: this thread, on a canvas it can use.
      console.error('[Vistel] 视频引擎启动失败:', e);
      if (closed || client.mode !== 'pending') return;
      freshCanvas()
        .then((target) => {
          if (closed) return;
          runHere(usable(target) ? target : canvas);
          flush();
        })
        .catch((e2) => console.error('[Vistel] 视频引擎启动失败:', e2));
    });
  }
  return client;
}
