// The audio context rests while no sound comes and wakes on the first packet without losing it.
// The platform's audio output cannot run here: a stand-in context records what the player asks.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AudioPlayer, REST_AFTER_ENABLE_MS, REST_AFTER_MS } from '../../src/lib/AudioPlayer.js';

function fakeAudio({ resumes = true } = {}) {
  const posted = [];
  const calls = [];
  const gates = [];
  class AudioContext {
    constructor() {
      this.state = 'suspended';
      this.destination = {};
      this.audioWorklet = { addModule: async () => {} };
    }
    // Resolves when the test opens the gate (hold = true) or at once.
    resume() {
      calls.push('resume');
      const done = () => {
        if (resumes) this.state = 'running';
      };
      if (!env.holdResume) {
        done();
        return Promise.resolve();
      }
      return new Promise((resolve) => gates.push(() => (done(), resolve())));
    }
    suspend() {
      calls.push('suspend');
      this.state = 'suspended';
      return Promise.resolve();
    }
    close() {
      this.state = 'closed';
      return Promise.resolve();
    }
  }
  class AudioWorkletNode {
    constructor() {
      this.port = { postMessage: (m) => posted.push(m) };
    }
    connect() {}
    disconnect() {}
  }
  const env = {
    AudioContext,
    AudioWorkletNode,
    holdResume: false,
    setTimeout: (...a) => globalThis.setTimeout(...a),
    clearTimeout: (id) => globalThis.clearTimeout(id),
    performance: { now: () => Date.now() },
  };
  // Sound in the worklet: each post's first left sample, null for a clear.
  const sounds = () => posted.filter((m) => m !== null).map((m) => m[0][0]);
  const openGates = async () => {
    for (const open of gates.splice(0)) open();
    await vi.advanceTimersByTimeAsync(0);
  };
  return { env, calls, sounds, openGates };
}

// A PCM packet of one frame whose left sample tells it apart.
const pcm = (n) => {
  const b = new Uint8Array(4);
  new DataView(b.buffer).setInt16(0, n * 1024, true);
  return b;
};
const tag = (n) => (n * 1024) / 32768;

async function enabledPlayer(opts) {
  const audio = fakeAudio(opts);
  const player = new AudioPlayer(audio.env);
  await player.init();
  expect(await player.setEnabled(true)).toBe(true);
  return { player, ...audio };
}

describe('audio context at rest', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('rests soon when turned on without sound, and stays ready for it', async () => {
    const { player, calls } = await enabledPlayer();
    expect(player.getContextState()).toBe('running');
    await vi.advanceTimersByTimeAsync(REST_AFTER_ENABLE_MS - 10);
    expect(calls.filter((c) => c === 'suspend')).toEqual([]);
    await vi.advanceTimersByTimeAsync(20);
    expect(player.getContextState()).toBe('suspended');
    // A press on the picture must not try to start it again: it rests, it is not refused.
    expect(player.isRunning()).toBe(true);
  });

  it('keeps running while sound comes and rests once it stops', async () => {
    const { player, calls } = await enabledPlayer();
    for (let i = 0; i < 250; i++) {
      player.feedPcmPacket(pcm(1));
      await vi.advanceTimersByTimeAsync(20);
    }
    expect(calls.filter((c) => c === 'suspend')).toEqual([]);
    expect(player.getContextState()).toBe('running');
    await vi.advanceTimersByTimeAsync(REST_AFTER_MS - 30);
    expect(player.getContextState()).toBe('running');
    await vi.advanceTimersByTimeAsync(40);
    expect(player.getContextState()).toBe('suspended');
  });

  it('wakes on the first packet and plays what came while it woke, in order', async () => {
    const { player, env, sounds, openGates } = await enabledPlayer();
    await vi.advanceTimersByTimeAsync(REST_AFTER_MS + 10);
    env.holdResume = true;
    player.feedPcmPacket(pcm(1));
    player.feedAdpcmPacket(Uint8Array.from([1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0]));
    player.feedPcmPacket(pcm(3));
    expect(sounds()).toEqual([]);
    await openGates();
    expect(player.getContextState()).toBe('running');
    expect(sounds()).toEqual([tag(1), 0, tag(3)]);
    player.feedPcmPacket(pcm(4));
    expect(sounds()).toEqual([tag(1), 0, tag(3), tag(4)]);
  });

  it('keeps sound that came while it was being turned on', async () => {
    const audio = fakeAudio();
    const player = new AudioPlayer(audio.env);
    await player.init();
    audio.env.holdResume = true;
    const enabled = player.setEnabled(true);
    player.feedPcmPacket(pcm(1));
    await audio.openGates();
    expect(await enabled).toBe(true);
    await vi.advanceTimersByTimeAsync(REST_AFTER_MS - 30);
    expect(player.getContextState()).toBe('running');
    expect(audio.sounds()).toEqual([tag(1)]);
    await vi.advanceTimersByTimeAsync(40);
    expect(player.getContextState()).toBe('suspended');
  });

  it.each([
    ['sound turned off while waking', (p) => p.setEnabled(false)],
    ['player closed while waking', (p) => p.close()],
  ])('drops the held sound when %s', async (_name, stop) => {
    const { player, env, sounds, openGates } = await enabledPlayer();
    await vi.advanceTimersByTimeAsync(REST_AFTER_MS + 10);
    env.holdResume = true;
    player.feedPcmPacket(pcm(1));
    await stop(player);
    await openGates();
    expect(sounds()).toEqual([]);
    expect(player.isRunning()).toBe(false);
  });

  it('turns sound off when the context cannot start again', async () => {
    const { player, sounds, openGates } = await enabledPlayer();
    await vi.advanceTimersByTimeAsync(REST_AFTER_MS + 10);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    player.ctx.resume = () => Promise.reject(new Error('refused'));
    player.feedPcmPacket(pcm(1));
    await openGates();
    expect(sounds()).toEqual([]);
    expect(player.isRunning()).toBe(false);
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('无法恢复'));
    warn.mockRestore();
  });
});
