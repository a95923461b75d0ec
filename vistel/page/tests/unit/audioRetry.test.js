// Sound the platform refused to start at first (no user gesture yet) starts at a later chance:
// an event in the page, focus given again, the context's own state change. The platform's audio
// output cannot run here: a stand-in context refuses until the test lets it start.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

function installAudio() {
  const platform = { allowed: false, contexts: [] };
  class AudioContext extends EventTarget {
    constructor() {
      super();
      this.state = 'suspended';
      this.destination = {};
      this.audioWorklet = { addModule: async () => {} };
      platform.contexts.push(this);
    }
    async resume() {
      if (!platform.allowed) throw new Error('not allowed to start');
      this.state = 'running';
    }
    async suspend() {
      this.state = 'suspended';
    }
    async close() {
      this.state = 'closed';
    }
  }
  class AudioWorkletNode {
    constructor() {
      this.port = { postMessage() {} };
    }
    connect() {}
    disconnect() {}
  }
  Object.assign(globalThis, { AudioContext, AudioWorkletNode });
  return platform;
}

const until = (check) => vi.waitFor(() => expect(check()).toBe(true), { timeout: 2000 });

describe('sound refused at first', () => {
  let info;
  beforeEach(() => {
    vi.resetModules();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    info = vi.spyOn(console, 'info').mockImplementation(() => {});
    globalThis.__windowID = 'w-1';
    globalThis.__serial = 'DEV1';
  });
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['a key press', () => window.dispatchEvent(new Event('keydown'))],
    ['the window focused', () => window.dispatchEvent(new Event('focus'))],
    ['the page shown', () => document.dispatchEvent(new Event('visibilitychange'))],
    ['audio focus given again', (audio) => audio.handleAudioFocusChanged()],
    ['the context changing state', (_audio, platform) => platform.contexts[0].dispatchEvent(new Event('statechange'))],
  ])('starts at %s', async (_name, chance) => {
    const platform = installAudio();
    const audio = await import('../../src/page/audio.js');
    const { state } = await import('../../src/page/state.js');
    state.audioEnabled = true;
    globalThis.__vistelAudioFocus = 'w-1';
    audio.handleAudioFocusChanged();
    await until(() => audio.audioState().player?.getContextState() === 'suspended' && platform.contexts.length === 1);
    await vi.waitFor(() => expect(console.warn).toHaveBeenCalledWith(expect.stringContaining('音频上下文未运行'), expect.anything()));
    expect(audio.audioState().player.isRunning()).toBe(false);

    platform.allowed = true;
    chance(audio, platform);
    await until(() => audio.audioState().player.isRunning());
    expect(platform.contexts[0].state).toBe('running');
    expect(info).toHaveBeenCalledWith(expect.stringContaining('source=retry'), 'state=running');
    audio.closeAudio();
  });

  it('tries no more once the page is torn down', async () => {
    const platform = installAudio();
    const audio = await import('../../src/page/audio.js');
    const { state } = await import('../../src/page/state.js');
    state.audioEnabled = true;
    globalThis.__vistelAudioFocus = 'w-1';
    audio.handleAudioFocusChanged();
    await until(() => platform.contexts.length === 1 && audio.audioState().initialized);
    const context = platform.contexts[0];
    const resume = vi.spyOn(context, 'resume');
    await vi.waitFor(() => expect(console.warn).toHaveBeenCalled());
    audio.closeAudio();
    resume.mockClear();
    platform.allowed = true;
    window.dispatchEvent(new Event('keydown'));
    await new Promise((r) => setTimeout(r, 20));
    expect(resume).not.toHaveBeenCalled();
  });
});
