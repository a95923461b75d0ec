// Where the picture is decoded and painted: in the video worker when the engine can decode and
// paint a 2D OffscreenCanvas there, otherwise on the page's own thread.

/** What the page can do: hand a canvas to a worker at all. */
export function pageCapabilities(scope = globalThis) {
  return {
    worker: typeof scope.Worker === 'function',
    transfer: typeof scope.HTMLCanvasElement?.prototype?.transferControlToOffscreen === 'function',
  };
}

/** What a worker can do, asked inside the worker. */
export function workerCapabilities(scope = globalThis) {
  let offscreen2d = false;
  try {
    offscreen2d = Boolean(new scope.OffscreenCanvas(1, 1).getContext('2d'));
  } catch {
    offscreen2d = false;
  }
  return {
    offscreen2d,
    videoDecoder: typeof scope.VideoDecoder === 'function' && typeof scope.EncodedVideoChunk === 'function',
    secure: Boolean(scope.isSecureContext),
    imageBitmap: typeof scope.createImageBitmap === 'function',
  };
}

/** "worker" or "main". worker is null when no worker could be asked. */
export function choosePath(page, worker) {
  if (!page.worker || !page.transfer || !worker) return 'main';
  return worker.offscreen2d && worker.videoDecoder && worker.secure && worker.imageBitmap ? 'worker' : 'main';
}
