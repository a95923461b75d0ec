// The page's shared state. Every part of the page reads and changes this one reactive record;
// views render from it.
import { computed, reactive } from 'vue';
import { DEFAULT_PRESETS } from '../lib/quality.js';

const text = (v) => (typeof v === 'string' ? v : v == null ? '' : String(v));

function initialDeviceSize(params) {
  if (params && params.initial_sized && params.screen_width && params.screen_height) {
    return { width: Number(params.screen_width), height: Number(params.screen_height) };
  }
  return null;
}

export function newProjectionId() {
  return `pc-ui-${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

export function createState(g = globalThis) {
  const state = reactive({
    // identity (injected by the host, then moved by device switches)
    windowID: text(g.__windowID),
    lease: text(g.__leaseID),
    serial: text(g.__serial),
    localKey: text(g.__localKey),
    remark: text(g.__remark),
    relayURL: text(g.__wsURL),
    remoteURL: text(g.__remoteURL),

    // connection
    wsConnected: false,
    takenOver: false,
    disconnected: false,
    disconnectReason: '',
    reconnecting: false,
    retrying: false,
    deviceOffline: false,
    swapPending: false,
    swapList: [],
    projectionId: newProjectionId(),
    playSessionId: '',

    // picture
    h264Active: false,
    loading: true,
    videoSize: { width: 720, height: 1280 },
    deviceScreenSize: initialDeviceSize(g.__params),
    firstPictureSized: false,
    streamEpoch: 0,
    fpsShown: 0,
    rotation: 0,
    canvasHidden: false,
    // Raised when the video engine needs a fresh canvas element (its old one went to a worker).
    canvasGeneration: 0,
    webCodecs: 'available',

    // quality
    requestedParams: { maxSize: 920, fps: 30, bitrate: 2000000 },
    actualVideoConfig: { maxSize: 920, fps: 30, bitrate: 2000000, automatic: false },
    presets: DEFAULT_PRESETS.map((p) => ({ ...p })),
    selectedPreset: '',
    autoQuality: true,
    lastQualityChange: 0,
    qualityMenuOpen: false,

    // settings
    audioEnabled: true,
    clipboardSync: true,
    autoInputMethod: true,
    autoInputMethodUserOwned: false,
    clientDefaults: null,
    networkTestConfig: null,
    buttons: [],
    groupControl: { enabled: false, serials: [] },

    // route badge (routes and latency live elsewhere; the connection clears these)
    latencyMs: -1,
    serverAddress: '',

    toast: null,
  });
  return state;
}

export const state = createState();

/** Serials the group-control payload speaks for. */
export const groupTargets = computed(() =>
  state.groupControl.enabled && state.groupControl.serials.length ? state.groupControl.serials.slice() : [state.serial],
);

export const swapBlocked = computed(
  () => state.swapPending || state.swapList.some((d) => d?.serial === state.serial && d?.ws_url === state.remoteURL),
);

/** {serial, ...members}, with sync first when group control speaks for several devices. */
export function groupPayload(members = {}) {
  if (state.groupControl.enabled && groupTargets.value.length > 1) return { sync: true, serial: state.serial, ...members };
  return { serial: state.serial, ...members };
}
