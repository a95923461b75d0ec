// The screen-options record the relay keeps for this window, and the changes sent when it moves.
import { watch } from 'vue';
import { isOpen, sendRaw } from './transport.js';
import { state } from './state.js';

let snapshot = null;

export function buildScreenOptions() {
  return {
    auto_quality: state.autoQuality,
    max_size: state.requestedParams.maxSize,
    fps: state.requestedParams.fps,
    bitrate: state.requestedParams.bitrate,
    play_audio: state.audioEnabled,
    clipboard_sync: state.clipboardSync,
    auto_input_method: state.autoInputMethod,
    preset_name: state.selectedPreset || '',
    platform: 'windows',
    toolbar_buttons: state.buttons.map((b, i) => ({ id: b.id, visible: b.visible !== false, order: b.order ?? i })),
  };
}

export function takeSnapshot() {
  snapshot = JSON.parse(JSON.stringify(buildScreenOptions()));
  return snapshot;
}

export function forgetSnapshot() {
  snapshot = null;
}

/** Members whose JSON text differs from the snapshot; null when none does. */
export function diffOptions(before, after) {
  const changes = {};
  let any = false;
  for (const [k, v] of Object.entries(after)) {
    if (JSON.stringify(v) !== JSON.stringify(before[k])) {
      changes[k] = v;
      any = true;
    }
  }
  return any ? changes : null;
}

export function watchScreenOptions() {
  return watch(
    buildScreenOptions,
    (options) => {
      if (!snapshot || !isOpen()) return;
      const changes = diffOptions(snapshot, options);
      if (!changes) return;
      sendRaw({ type: 'screen_options_update', serial: state.serial, ws_url: state.remoteURL, changes });
      snapshot = JSON.parse(JSON.stringify(options));
    },
    { deep: true, flush: 'post' },
  );
}
