// Routes to the device and their latency: labels and colours, probe addresses, the probes
// themselves, the high-latency detector and the network-check settings.
import { LIMITS } from './relaySchema.js';

export const PROBE_TIMEOUT_MS = 4000;
export const PROBE_REPEAT_MS = 2000;
export const PROBE_WORKERS = 4;

export function latencyClass(ms) {
  if (typeof ms !== 'number' || !Number.isFinite(ms) || ms < 0) return 'muted';
  if (ms <= 100) return 'good';
  if (ms <= 250) return 'warn';
  return 'bad';
}

export function latencyText(ms) {
  return typeof ms === 'number' && Number.isFinite(ms) && ms >= 0 ? String(Math.round(ms)) : '—';
}

/** Option 0 (automatic) with the default address, then the route lines. */
export function routeOptions(lines, defaultURL) {
  return [{ id: 0, name: '', url: defaultURL ?? '' }, ...(Array.isArray(lines) ? lines : [])];
}

export function optionLabel(option, index, translate) {
  if (option.id === 0) return translate('routeAuto');
  const name = String(option.name ?? '').trim();
  return name || translate('routeLine', { n: index });
}

/** The probe address for a route, or null when it cannot be built. */
export function buildRouteProbeURL(remoteURL, routeURL, serial, localKey) {
  let url;
  try {
    url = new URL(remoteURL);
  } catch {
    return null;
  }
  if (routeURL) {
    let route;
    try {
      route = new URL(routeURL);
    } catch {
      return null;
    }
    if (route.protocol !== 'https:' || route.username || route.password || route.search || route.hash) return null;
    if (route.pathname !== '' && route.pathname !== '/') return null;
    // A bare "?" or "#" leaves search/hash empty; the text still carries it.
    if (/[?#]/.test(routeURL)) return null;
    url.protocol = 'wss:';
    url.host = route.host;
  }
  if (url.protocol !== 'ws:' && url.protocol !== 'wss:') return null;
  url.searchParams.set('serial', serial ?? '');
  if (localKey) url.searchParams.set('local_key', localKey);
  url.searchParams.set('control_only', '1');
  url.searchParams.set('stream_type', 'jpeg');
  return url.toString();
}

let probeCounter = 0;

/**
 * Opens a socket to the probe address and times a ping. Resolves {state, ms} or null when aborted.
 * env: {WebSocket, now, setTimeout, clearTimeout} for tests.
 */
export function probeRoute(target, signal, env = globalThis) {
  if (signal?.aborted) return Promise.resolve(null);
  return new Promise((resolve) => {
    let ws = null;
    let timer = null;
    let openedAt = null;
    const id = `route-probe-${Date.now()}-${++probeCounter}`;
    const finish = (result) => {
      if (timer === 'done') return;
      env.clearTimeout(timer);
      timer = 'done';
      signal?.removeEventListener('abort', onAbort);
      if (ws) {
        ws.onopen = ws.onmessage = ws.onerror = ws.onclose = null;
        try {
          ws.close(1000, 'route_probe_finished');
        } catch {
          // already gone
        }
      }
      resolve(result);
    };
    const onAbort = () => finish(null);
    signal?.addEventListener('abort', onAbort);
    try {
      ws = new env.WebSocket(target.url);
    } catch {
      finish({ state: 'unavailable', ms: null });
      return;
    }
    timer = env.setTimeout(() => finish({ state: 'timeout', ms: null }), PROBE_TIMEOUT_MS);
    ws.onopen = () => {
      openedAt = env.performance.now();
      try {
        ws.send(JSON.stringify({ type: 'ping', id }));
      } catch {
        finish({ state: 'unavailable', ms: null });
      }
    };
    ws.onmessage = (ev) => {
      // Any answer but a short pong is not one: too long a text is not even parsed.
      if (openedAt === null || typeof ev.data !== 'string' || ev.data.length > LIMITS.message) return;
      let msg;
      try {
        msg = JSON.parse(ev.data);
      } catch {
        return;
      }
      if (msg?.type !== 'pong' || (msg.id !== undefined && msg.id !== id)) return;
      finish({ state: 'ready', ms: Math.max(1, Math.round(env.performance.now() - openedAt)) });
    };
    ws.onerror = ws.onclose = () => finish({ state: 'unavailable', ms: null });
  });
}

/**
 * Probes targets with at most four in flight, reporting (id, result); repeats the whole round
 * 2 s after it ends. Returns stop().
 */
export function startRouteProbes(targets, report, { probe = probeRoute, setTimeout: later = globalThis.setTimeout, clearTimeout: cancel = globalThis.clearTimeout } = {}) {
  let controller = null;
  let repeat = null;
  let stopped = false;
  const round = async () => {
    controller = new AbortController();
    const signal = controller.signal;
    const queue = targets.slice();
    const worker = async () => {
      while (queue.length && !signal.aborted) {
        const t = queue.shift();
        const result = await probe(t, signal);
        if (!signal.aborted && result) report(t.id, result);
      }
    };
    await Promise.all(Array.from({ length: Math.min(PROBE_WORKERS, targets.length) }, worker));
    if (!signal.aborted && !stopped) repeat = later(round, PROBE_REPEAT_MS);
  };
  round();
  return () => {
    stopped = true;
    controller?.abort();
    cancel(repeat);
  };
}

export class HighLatencyDetector {
  constructor() {
    this.highSince = null;
    this.lastSampleAt = null;
    this.cooldownUntil = 0;
  }

  reset(withCooldown = false) {
    this.highSince = null;
    this.lastSampleAt = null;
    if (withCooldown) this.cooldownUntil = 0;
  }

  /** True once the value stayed above the threshold for `duration`; then quiet for `cooldown`. */
  update(value, now, threshold, duration, cooldown) {
    if (!Number.isFinite(value) || !(value > threshold) || now < this.cooldownUntil) {
      this.reset();
      return false;
    }
    if (this.lastSampleAt !== null && now - this.lastSampleAt > 2500) this.highSince = null;
    this.lastSampleAt = now;
    if (this.highSince === null) this.highSince = now;
    if (now - this.highSince < duration) return false;
    this.cooldownUntil = now + cooldown;
    this.reset();
    return true;
  }
}

function intIn(v, lo, hi, fallback) {
  return Number.isInteger(v) && v >= lo && v <= hi ? v : fallback;
}

function httpURL(v) {
  if (typeof v !== 'string' || v.trim() === '') return '';
  try {
    const u = new URL(v.trim());
    if ((u.protocol !== 'http:' && u.protocol !== 'https:') || u.username || u.password) return '';
    return u.toString();
  } catch {
    return '';
  }
}

/** The network-check settings from an object or its JSON text; anything else counts as empty. */
export function normalizeNetworkTestConfig(value) {
  let v = value;
  if (typeof v === 'string') {
    try {
      v = JSON.parse(v);
    } catch {
      v = null;
    }
  }
  if (!v || typeof v !== 'object' || Array.isArray(v)) v = {};
  return {
    url: httpURL(v.url),
    open_mode: v.open_mode === 'internal' ? 'internal' : 'browser',
    threshold_ms: intIn(v.threshold_ms, 1, 60000, 500),
    duration_seconds: intIn(v.duration_seconds, 1, 300, 5),
    cooldown_seconds: intIn(v.cooldown_seconds, 1, 86400, 60),
  };
}
