// Quality presets, the automatic-quality switch and the effective configuration the relay reports.
import { localText } from '../lib/i18n.js';
import { formatVideoConfig, parsePresets, reconcileSelection, validVideoConfig } from '../lib/quality.js';
import { sendCtrl } from './transport.js';
import { services } from './services.js';
import { state } from './state.js';
import { sendChangeSize } from './stream.js';

const PRESET_STORAGE_KEY = 'vistel_cast_preset';
const DOWNGRADE_TOAST_MS = 3500;

export function storePresetName(name) {
  try {
    globalThis.localStorage?.setItem(PRESET_STORAGE_KEY, name);
  } catch {
    // not saved; the page never reads it back anyway
  }
}

export function applyCastPresets(value) {
  const presets = parsePresets(value);
  if (!presets) return;
  state.presets = presets;
  state.selectedPreset = reconcileSelection(presets, state.selectedPreset);
}

function setRequested({ maxSize, fps, bitrate }) {
  state.requestedParams = { maxSize, fps, bitrate };
  state.actualVideoConfig = { maxSize, fps, bitrate, automatic: false };
}

export function choosePreset(preset) {
  state.selectedPreset = preset.name;
  state.qualityMenuOpen = false;
  storePresetName(preset.name);
  setRequested({ maxSize: preset.size, fps: preset.fps, bitrate: preset.bitrate });
  state.lastQualityChange = Date.now();
  const ms = Date.now();
  sendCtrl({
    type: 'quality_change_request',
    id: `qcr-${ms}`,
    serial: state.serial,
    params: { maxSize: preset.size, fps: preset.fps, bitrate: preset.bitrate, presetName: preset.name },
  });
}

export function onQualityChanged(msg) {
  const { presetName, maxSize, fps, bitrate } = msg;
  console.log('[Vistel] 收到 quality_changed:', presetName, maxSize, fps, bitrate);
  state.selectedPreset = presetName || '';
  setRequested({ maxSize, fps, bitrate });
  state.lastQualityChange = Date.now();
  storePresetName(presetName || '');
  sendChangeSize();
}

export function onAutoQualityChanged(msg) {
  state.autoQuality = msg.enabled !== false;
}

export function setAutoQuality(enabled) {
  state.autoQuality = enabled;
  sendCtrl({ type: 'auto_quality_change_request', id: `aqcr-${Date.now()}`, serial: state.serial, enabled });
}

/** Applies a reported configuration; a vistel_video_config that went automatic shows a toast. */
export function applyReportedConfig(report, fromVideoConfig = false) {
  const config = validVideoConfig(report);
  if (!config) return;
  state.actualVideoConfig = config;
  if (fromVideoConfig && config.automatic) {
    services.showToast(localText('autoDowngraded', { config: formatVideoConfig(config) }), DOWNGRADE_TOAST_MS);
  }
}

/** Applies a parameters record from the host; false when it carries no stream parameters. */
export function applyStreamParams(p) {
  if (!p || !p.maxSize) return false;
  setRequested({ maxSize: p.maxSize, fps: p.fps, bitrate: p.bitrate });
  if (p.presetName) {
    state.selectedPreset = p.presetName;
    storePresetName(p.presetName);
  }
  return true;
}
