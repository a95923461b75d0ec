import { describe, expect, it } from 'vitest';
import {
  HighLatencyDetector,
  buildRouteProbeURL,
  latencyClass,
  latencyText,
  normalizeNetworkTestConfig,
  optionLabel,
  probeRoute,
  startRouteProbes,
} from '../../src/lib/routes.js';

describe('latency display', () => {
  it.each([
    [100, 'good', '100'],
    [101, 'warn', '101'],
    [250, 'warn', '250'],
    [251, 'bad', '251'],
    [0, 'good', '0'],
    [12.6, 'good', '13'],
    [-1, 'muted', '—'],
    [NaN, 'muted', '—'],
  ])('%s ms -> %s, "%s"', (ms, cls, text) => {
    expect(latencyClass(ms)).toBe(cls);
    expect(latencyText(ms)).toBe(text);
  });

  it('labels options', () => {
    const t = (k, v) => (v ? `${k}:${v.n}` : k);
    expect(optionLabel({ id: 0 }, 0, t)).toBe('routeAuto');
    expect(optionLabel({ id: 4, name: '  East  ' }, 2, t)).toBe('East');
    expect(optionLabel({ id: 4, name: ' ' }, 2, t)).toBe('routeLine:2');
  });
});

describe('probe addresses', () => {
  const remote = 'ws://10.0.0.5:7000/device?x=1';
  it('takes the route host over wss and sets the probe query', () => {
    const url = new URL(buildRouteProbeURL(remote, 'https://edge.example.com:8443/', 'S1', 'K1'));
    expect(url.protocol).toBe('wss:');
    expect(url.host).toBe('edge.example.com:8443');
    expect(url.pathname).toBe('/device');
    expect(Object.fromEntries(url.searchParams)).toEqual({ x: '1', serial: 'S1', local_key: 'K1', control_only: '1', stream_type: 'jpeg' });
  });

  it('probes the remote itself without a route address, leaving out an empty local key', () => {
    const url = new URL(buildRouteProbeURL(remote, '', 'S1', ''));
    expect(url.host).toBe('10.0.0.5:7000');
    expect(url.searchParams.has('local_key')).toBe(false);
  });

  it.each([
    'https://edge.example.com/?a=1',
    'https://edge.example.com/#frag',
    'https://user:pw@edge.example.com/',
    'https://edge.example.com/path',
    'http://edge.example.com/',
    'not a url',
    'https://edge.example.com/?',
  ])('refuses route %s', (route) => {
    expect(buildRouteProbeURL(remote, route, 'S1', 'K1')).toBeNull();
  });

  it('refuses a remote that is not a socket address', () => {
    expect(buildRouteProbeURL('http://10.0.0.5/', '', 'S1', '')).toBeNull();
    expect(buildRouteProbeURL('', '', 'S1', '')).toBeNull();
  });
});

describe('high-latency detector', () => {
  const run = (d, samples) => samples.map(([v, t]) => d.update(v, t, 500, 5000, 60000));

  it('warns after 5 s of high samples, once, then waits out the cooldown', () => {
    const d = new HighLatencyDetector();
    const samples = Array.from({ length: 72 }, (_, i) => [600, i * 1000]);
    const warned = run(d, samples)
      .map((w, i) => (w ? i : -1))
      .filter((i) => i >= 0);
    // Quiet until 65 s, then a new 5 s of high samples.
    expect(warned).toEqual([5, 70]);
  });

  it('restarts the 5 s after a gap of more than 2.5 s', () => {
    const d = new HighLatencyDetector();
    const out = run(d, [
      [600, 0],
      [600, 1000],
      [600, 2000],
      [600, 5000],
      [600, 6000],
      [600, 7000],
      [600, 8000],
      [600, 9000],
      [600, 10000],
    ]);
    expect(out).toEqual([false, false, false, false, false, false, false, false, true]);
  });

  it('a low or missing sample starts over; reset with cooldown clears it', () => {
    const d = new HighLatencyDetector();
    const highs = (from, to) => Array.from({ length: (to - from) / 1000 + 1 }, (_, i) => [600, from + i * 1000]);
    const out = run(d, [...highs(0, 4000), [500, 4500], ...highs(5000, 9000)]);
    expect(out.every((w) => !w)).toBe(true);
    expect(d.update(600, 10000, 500, 5000, 60000)).toBe(true);
    expect(d.update(600, 20000, 500, 5000, 60000)).toBe(false);
    d.reset(true);
    expect(d.cooldownUntil).toBe(0);
    expect(d.update(NaN, 0, 500, 5000, 60000)).toBe(false);
  });
});

describe('network-check settings', () => {
  const defaults = { url: '', open_mode: 'browser', threshold_ms: 500, duration_seconds: 5, cooldown_seconds: 60 };
  it.each([
    [null, defaults],
    ['not json', defaults],
    ['{"url":"https://check.example.com/a b","open_mode":"internal","threshold_ms":300}', { ...defaults, url: 'https://check.example.com/a%20b', open_mode: 'internal', threshold_ms: 300 }],
    [{ url: 'https://u:p@check.example.com/' }, defaults],
    [{ url: 'ftp://check.example.com/' }, defaults],
    [{ url: 'javascript:alert(1)' }, defaults],
    [{ threshold_ms: 0, duration_seconds: 301, cooldown_seconds: 1.5 }, defaults],
    [{ threshold_ms: 60000, duration_seconds: 300, cooldown_seconds: 86400, open_mode: 'Internal' }, { ...defaults, threshold_ms: 60000, duration_seconds: 300, cooldown_seconds: 86400 }],
  ])('%o', (input, expected) => {
    expect(normalizeNetworkTestConfig(input)).toEqual(expected);
  });
});

// A socket stand-in: the test decides when it opens and what it receives.
function fakeEnv() {
  const sockets = [];
  const timers = [];
  let now = 0;
  class FakeSocket {
    constructor(url) {
      this.url = url;
      this.sent = [];
      this.closed = null;
      sockets.push(this);
    }
    send(t) {
      this.sent.push(JSON.parse(t));
    }
    close(code, reason) {
      this.closed = [code, reason];
    }
  }
  return {
    sockets,
    timers,
    advance: (ms) => (now += ms),
    env: {
      WebSocket: FakeSocket,
      performance: { now: () => now },
      setTimeout: (fn, ms) => timers.push({ fn, ms }) - 1,
      clearTimeout: (i) => {
        if (timers[i]) timers[i].fn = null;
      },
    },
  };
}

describe('route probes', () => {
  it('times the pong of its own ping; a pong without id counts; another id does not', async () => {
    const f = fakeEnv();
    const result = probeRoute({ url: 'wss://a/' }, null, f.env);
    const ws = f.sockets[0];
    ws.onopen();
    const id = ws.sent[0].id;
    expect(ws.sent[0]).toEqual({ type: 'ping', id });
    f.advance(42.4);
    ws.onmessage({ data: JSON.stringify({ type: 'pong', id: 'route-probe-other' }) });
    ws.onmessage({ data: 'garbage' });
    ws.onmessage({ data: JSON.stringify({ type: 'pong' }) });
    expect(await result).toEqual({ state: 'ready', ms: 42 });
    expect(ws.closed).toEqual([1000, 'route_probe_finished']);
    expect(ws.onmessage).toBeNull();
  });

  it('times out after 4 s, fails on close, and gives nothing when aborted', async () => {
    const f = fakeEnv();
    const timeout = probeRoute({ url: 'wss://a/' }, null, f.env);
    expect(f.timers[0].ms).toBe(4000);
    f.timers[0].fn();
    expect(await timeout).toEqual({ state: 'timeout', ms: null });

    const closed = probeRoute({ url: 'wss://b/' }, null, f.env);
    f.sockets[1].onclose();
    expect(await closed).toEqual({ state: 'unavailable', ms: null });

    const ac = new AbortController();
    const aborted = probeRoute({ url: 'wss://c/' }, ac.signal, f.env);
    ac.abort();
    expect(await aborted).toBeNull();
    expect(f.sockets[2].closed).toEqual([1000, 'route_probe_finished']);
  });

  it('runs at most four at once and repeats the round 2 s after it ends', async () => {
    let running = 0;
    let peak = 0;
    const waiting = [];
    const probe = () => {
      running++;
      peak = Math.max(peak, running);
      return new Promise((resolve) => waiting.push(() => resolve((running--, { state: 'ready', ms: 5 }))));
    };
    const later = [];
    const reports = [];
    const targets = Array.from({ length: 6 }, (_, i) => ({ id: i + 1, url: `wss://${i}/` }));
    const stop = startRouteProbes(targets, (id) => reports.push(id), { probe, setTimeout: (fn, ms) => later.push({ fn, ms }), clearTimeout: () => {} });
    await Promise.resolve();
    expect(running).toBe(4);
    while (waiting.length) {
      waiting.shift()();
      await new Promise((r) => setTimeout(r, 0));
    }
    expect(peak).toBe(4);
    expect(reports.sort()).toEqual([1, 2, 3, 4, 5, 6]);
    expect(later).toHaveLength(1);
    expect(later[0].ms).toBe(2000);
    stop();
  });
});
