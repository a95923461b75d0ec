// Start parameters: what the host injected (__params) and what /api/params answers.
import { callBridge } from './bridge.js';
import { applyCastPresets, applyStreamParams } from './quality.js';
import { services } from './services.js';
import { state } from './state.js';

const QUALITY_CHANGE_HOLD_MS = 5000;

async function getParams() {
  const res = await fetch('/api/params');
  return res.json();
}

function parseMaybeJson(value) {
  if (typeof value !== 'string') return value;
  try {
    return JSON.parse(value);
  } catch {
    return null;
  }
}

function applyNetworkTest(value) {
  const config = parseMaybeJson(value);
  if (config && typeof config === 'object') services.applyNetworkTestConfig(config);
}

export function applyClientDefaults(defaults) {
  const large = defaults && typeof defaults === 'object' ? defaults.largeScreen : null;
  if (!large || typeof large !== 'object') return;
  state.clientDefaults = large;
  if (!state.autoInputMethodUserOwned) state.autoInputMethod = large.autoInputMethod !== false;
  // The saved settings files win over the client's defaults; ask for them without holding the caller up.
  callBridge('__goHasAudioConfig')
    ?.then((has) => {
      if (!has && typeof large.audioEnabled === 'boolean') state.audioEnabled = large.audioEnabled;
    })
    .catch(() => {});
  callBridge('__goHasClipboardConfig')
    ?.then((has) => {
      if (!has && typeof large.clipboardSync === 'boolean') state.clipboardSync = large.clipboardSync;
    })
    .catch(() => {});
  callBridge('__goGetBtnConfig')
    ?.then((saved) => {
      if ((typeof saved !== 'string' || saved.trim() === '') && Array.isArray(large.buttonConfig)) {
        services.applyButtonConfigFromDefaults(large.buttonConfig);
      }
    })
    .catch(() => {});
}

/** Everything but the stream parameters and automatic quality, read once at start. */
export async function loadParams() {
  try {
    const p = await getParams();
    if (!p || typeof p !== 'object') return;
    if (p.presetName) state.selectedPreset = p.presetName;
    applyCastPresets(p.castPresets);
    applyClientDefaults(p.clientDefaults);
    applyNetworkTest(p.projectionNetworkTest);
  } catch {
    // keep the defaults
  }
}

function applyFull(p) {
  applyStreamParams(p);
  applyCastPresets(p.castPresets);
  applyClientDefaults(p.clientDefaults);
  applyNetworkTest(p.projectionNetworkTest);
  state.autoQuality = p.autoQuality !== false;
}

/** Stream parameters for a new connection or device: injected ones once, then the host's. */
export async function fetchParams(g = globalThis) {
  if (state.lastQualityChange && Date.now() - state.lastQualityChange < QUALITY_CHANGE_HOLD_MS) {
    console.log('[Vistel] 跳过 fetchParams：quality_changed 刚更新过参数', { ...state.requestedParams });
    return;
  }
  const injected = g.__params;
  if (injected && injected.maxSize) {
    applyFull(injected);
    console.log('[Vistel] 使用客户端参数:', { ...state.requestedParams }, 'preset:', state.selectedPreset);
    delete g.__params;
    return;
  }
  try {
    const p = await getParams();
    if (p && p.maxSize) applyFull(p);
    console.log('[Vistel] 使用服务端参数:', { ...state.requestedParams }, 'preset:', state.selectedPreset);
  } catch {
    // the host could not answer; keep what we have
  }
}
