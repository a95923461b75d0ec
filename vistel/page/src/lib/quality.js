// Quality presets and the effective stream configuration's text form.

export const DEFAULT_PRESETS = Object.freeze([
  { name: 'smooth', size: 720, fps: 24, bitrate: 2000000, default: false },
  { name: 'hd', size: 920, fps: 30, bitrate: 2000000, default: true },
  { name: 'ultra', size: 1280, fps: 60, bitrate: 3000000, default: false },
]);

const LABEL_KEYS = { smooth: 'qualitySmooth', hd: 'qualityHd', ultra: 'qualityUltra' };

/** A preset list from an array or its JSON text; null when it is not a non-empty array. */
export function parsePresets(value) {
  let list = value;
  if (typeof list === 'string') {
    try {
      list = JSON.parse(list);
    } catch {
      return null;
    }
  }
  if (!Array.isArray(list) || list.length === 0) return null;
  return list.map((p) => ({
    name: p?.name || '',
    size: p?.size || 720,
    fps: p?.fps || 30,
    bitrate: p?.bitrate || 2000000,
    default: Boolean(p?.default),
  }));
}

/** The selected name after a new list: kept when listed, else the first default, else the first. */
export function reconcileSelection(presets, selected) {
  if (presets.some((p) => p.name === selected)) return selected;
  return (presets.find((p) => p.default) ?? presets[0]).name;
}

export function currentPreset(presets, selected) {
  return presets.find((p) => p.name === selected) ?? presets.find((p) => p.default) ?? presets[0] ?? null;
}

export function presetLabel(preset, translate) {
  if (!preset) return '';
  const key = LABEL_KEYS[preset.name];
  return key ? translate(key) : preset.name;
}

function trimDecimals(n) {
  return String(Math.round(n * 100) / 100);
}

/** "920/30fps/2M", "720/24fps/1.5M", "640/15fps/800K". */
export function formatVideoConfig({ maxSize, fps, bitrate }) {
  const rate = bitrate >= 1000000 ? `${trimDecimals(bitrate / 1000000)}M` : `${Math.round(bitrate / 1000)}K`;
  return `${maxSize}/${fps}fps/${rate}`;
}

const positive = (v) => typeof v === 'number' && Number.isFinite(v) && v > 0;

/** A reported configuration, or null when any of the three numbers is not a positive number. */
export function validVideoConfig({ maxSize, fps, bitrate, automatic }) {
  if (!positive(maxSize) || !positive(fps) || !positive(bitrate)) return null;
  return { maxSize, fps, bitrate, automatic: automatic === true };
}
