// Whether this window plays its device's sound: the user's setting, the host's audio focus and
// the page's life decide; the relay is told with audio_start and audio_stop.
import { isPlaceholderSerial } from '../lib/displayName.js';
import { AudioPlayer } from '../lib/AudioPlayer.js';
import { callBridge } from './bridge.js';
import { isOpen, sendRaw } from './transport.js';
import { state } from './state.js';

const audio = {
  player: null,
  initialized: false,
  setup: null,
  playing: false,
  closing: false,
  generation: 0,
  focused: false,
};

/** For tests and diagnostics. */
export function audioState() {
  return audio;
}

export function setClosing(on) {
  audio.closing = on;
}

async function setupPlayer() {
  if (audio.initialized || audio.closing) return;
  if (audio.setup) return audio.setup;
  audio.setup = (async () => {
    const player = new AudioPlayer();
    audio.player = player;
    try {
      await player.init();
      if (audio.player !== player || audio.closing) player.close();
      else {
        audio.initialized = true;
        player.ctx.addEventListener?.('statechange', retryAudio);
      }
    } catch (e) {
      console.warn('[Audio] 初始化失败:', e?.message ?? e);
      player.close();
      if (audio.player === player) audio.player = null;
    }
  })();
  try {
    await audio.setup;
  } finally {
    audio.setup = null;
  }
}

const overtaken = (generation) => generation !== audio.generation || !audio.playing || audio.closing;

async function enableAudio(source, reset) {
  const generation = audio.generation;
  if (!audio.playing || audio.closing) return false;
  let player = null;
  try {
    await setupPlayer();
    player = audio.player;
    if (!player || overtaken(generation)) return false;
    if (reset) player.reset();
    const running = await player.setEnabled(true);
    if (overtaken(generation) || audio.player !== player) return false;
    if (running) console.info('[Audio] 音频播放已启用: source=' + source, 'state=' + player.getContextState());
    else if (source !== 'retry') console.warn('[Audio] 音频上下文未运行: source=' + source, 'state=' + player.getContextState());
    return running;
  } catch (e) {
    console.warn('[Audio] 恢复音频失败: source=' + source, 'state=' + (player?.getContextState() ?? 'uninitialized'), e);
    return false;
  }
}

// A context the platform would not start yet may start at a later event (a key, focus, the page
// shown, the context's own state change): sound that is wanted is tried again then. A try may wait
// for good (the engine holds resume until it may start), so a later one never waits for it.
const RETRY_EVENTS = ['pointerdown', 'keydown', 'focus', 'visibilitychange'];
let retryListening = false;

function retryAudio() {
  if (!audio.playing || audio.closing || !audio.player || audio.player.isRunning()) return;
  enableAudio('retry', false);
}

function listenForRetries() {
  if (retryListening || typeof globalThis.addEventListener !== 'function') return;
  retryListening = true;
  // The document's visibilitychange reaches the window too.
  for (const name of RETRY_EVENTS) globalThis.addEventListener(name, retryAudio, true);
}

function stopListeningForRetries() {
  if (!retryListening) return;
  retryListening = false;
  for (const name of RETRY_EVENTS) globalThis.removeEventListener(name, retryAudio, true);
}

export function updateAudioState(force = false) {
  const wanted = state.audioEnabled && audio.focused && !audio.closing && !isPlaceholderSerial(state.serial);
  if (!force && wanted === audio.playing) {
    if (wanted) retryAudio();
    return;
  }
  const wasPlaying = audio.playing;
  audio.playing = wanted;
  audio.generation++;
  if (wanted) {
    listenForRetries();
    enableAudio('focus', true);
    if (isOpen()) sendRaw({ type: 'audio_start', id: `as-${Date.now()}`, serial: state.serial, payload: { adpcm: true } });
    return;
  }
  audio.player?.setEnabled(false).catch(() => {});
  if (wasPlaying && isOpen()) sendRaw({ type: 'audio_stop', id: `as-${Date.now()}`, serial: state.serial });
}

/** focusHolder: the window id the host named, or undefined. */
export function takeAudioFocus(focusHolder) {
  audio.focused = String(focusHolder ?? '') === state.windowID;
}

export function handleAudioFocusChanged() {
  try {
    takeAudioFocus(globalThis.__vistelAudioFocus);
    updateAudioState();
  } catch (e) {
    console.warn('[Audio] handleAudioFocusChanged 异常:', e);
  }
}

/** A press on the picture: a user gesture lets the platform start sound it refused before. */
export function audioOnPointerDown() {
  if (!state.audioEnabled) return;
  audio.focused = true;
  if (audio.playing && !audio.player?.isRunning()) enableAudio('pointerdown', false);
  updateAudioState();
}

export function setAudioEnabled(on) {
  state.audioEnabled = on;
  updateAudioState();
  callBridge('__goSaveAudioConfig', JSON.stringify({ enabled: on }))?.catch(() => {});
}

/** Device switch: the old device's sound ends; a new decision follows the switch. */
export function muteUntilReady() {
  audio.playing = false;
  audio.generation++;
  audio.player?.setEnabled(false).catch(() => {});
  audio.closing = false;
}

/** Close button and tear-down: no sound may start any more. */
export function markClosingForAudio() {
  audio.closing = true;
  audio.generation++;
}

export function closeAudio() {
  stopListeningForRetries();
  audio.closing = true;
  audio.generation++;
  audio.player?.close();
  audio.player = null;
  audio.initialized = false;
}

export function feedAudio(type, bytes) {
  const p = audio.player;
  if (!audio.playing || !p) return;
  if (type === 0xa1) p.feedOpusPacket(bytes);
  else if (type === 0xa2) p.feedPcmPacket(bytes);
  else if (type === 0xa3) p.feedAdpcmPacket(bytes);
}

export const audioServices = {
  takeAudioFocus,
  runAudioDecision: (force) => updateAudioState(force),
  muteUntilReady,
  markClosingForAudio() {
    // A switch to a placeholder and tear-down both end sound for good until the next device.
    markClosingForAudio();
    audio.focused = false;
    updateAudioState();
  },
  isPlayingAudio: () => audio.playing,
  handleAudioFocusChanged,
  feedAudio,
};

/** The window's close button: sound ends here before the host hides the window. */
export function closeAudioForWindowClose() {
  const wasPlaying = audio.playing;
  audio.closing = true;
  audio.focused = false;
  updateAudioState();
  if (!wasPlaying) sendRaw({ type: 'audio_stop', id: `as-${Date.now()}`, serial: state.serial });
}
