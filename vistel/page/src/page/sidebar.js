// The sidebar's configurable buttons and their saved order, the plugin list and running plugins,
// the simple buttons, and the settings popup's state.
import { reactive } from 'vue';
import { isPlaceholderSerial } from '../lib/displayName.js';
import { localText } from '../lib/i18n.js';
import {
  defaultButtons,
  fillPrompt,
  listedPlugins,
  mergeButtonConfig,
  moveEntry,
  parseButtonList,
  restoredButtons,
} from '../lib/buttons.js';
import { KEYCODE_BACK, KEYCODE_HOME, KEYCODE_RECENTS } from '../lib/keymap.js';
import { callBridge } from './bridge.js';
import { isOpen, sendCtrl } from './transport.js';
import { pressAndroidKey } from './input.js';
import { rotate } from './chrome.js';
import { services } from './services.js';
import { groupTargets, state } from './state.js';
import { takePictureSnapshot } from './stream.js';
import { openRecordingDir, toggleRecording } from './recording.js';

const PLUGIN_RETRY_MS = 1500;

export const sidebar = reactive({
  plugins: [],
  lastSaved: null,
  confirm: null, // {plugin, prompt}
  settingsOpen: false,
  help: null, // {topic, opener}
  dragIndex: -1,
  dragOverIndex: -1,
});

const pluginReq = { pending: null, timer: null, counter: 0 };

const copy = (list) => JSON.parse(JSON.stringify(list));

function merge(saved, withPlugins) {
  state.buttons = mergeButtonConfig(saved, sidebar.plugins, withPlugins);
}

// Button list -----------------------------------------------------------------------------------

export async function loadBtnConfig() {
  state.buttons = defaultButtons();
  try {
    const saved = parseButtonList(await callBridge('__goGetBtnConfig'));
    if (saved) {
      sidebar.lastSaved = saved;
      merge(saved, false);
      return;
    }
    const fallback = state.clientDefaults?.buttonConfig;
    if (Array.isArray(fallback) && fallback.length) {
      sidebar.lastSaved = copy(fallback);
      merge(fallback, false);
    }
  } catch {
    state.buttons = defaultButtons();
  }
}

export function applyButtonConfigFromDefaults(list) {
  if (!Array.isArray(list) || !list.length) return;
  sidebar.lastSaved = copy(list);
  merge(list, sidebar.plugins.length > 0);
}

export function saveButtonConfig() {
  callBridge('__goSaveBtnConfig', JSON.stringify(state.buttons))?.catch(() => {});
  sidebar.lastSaved = copy(state.buttons);
  sendCtrl({ type: 'btn_config_update', config: copy(state.buttons) });
}

function applyRelayButtonConfig(msg) {
  if (sidebar.settingsOpen) return;
  const saved = parseButtonList(typeof msg.config === 'string' ? msg.config : JSON.stringify(msg.config ?? ''));
  if (!saved) return;
  sidebar.lastSaved = saved;
  merge(saved, sidebar.plugins.length > 0);
}

export function toggleVisible(index) {
  const list = state.buttons.slice();
  list[index] = { ...list[index], visible: !list[index].visible };
  state.buttons = list;
  saveButtonConfig();
}

export function restoreDefault() {
  const defaults = state.clientDefaults?.buttonConfig;
  if (Array.isArray(defaults) && defaults.length) merge(defaults, true);
  else state.buttons = restoredButtons(sidebar.plugins);
  saveButtonConfig();
}

// Drag to reorder --------------------------------------------------------------------------------

let listEl = null;

function onDragMove(e) {
  if (sidebar.dragIndex < 0 || !listEl) return;
  const rows = [...listEl.querySelectorAll('.vt-settings-item')];
  const over = rows.findIndex((r) => {
    const b = r.getBoundingClientRect();
    return e.clientY >= b.top && e.clientY < b.bottom;
  });
  if (over < 0) {
    sidebar.dragOverIndex = -1;
    return;
  }
  if (over !== sidebar.dragIndex && over !== sidebar.dragOverIndex) {
    state.buttons = moveEntry(state.buttons, sidebar.dragIndex, over);
    sidebar.dragIndex = over;
  }
  sidebar.dragOverIndex = over;
}

function onDragEnd() {
  document.removeEventListener('mousemove', onDragMove);
  document.removeEventListener('mouseup', onDragEnd);
  const active = sidebar.dragIndex >= 0;
  sidebar.dragIndex = -1;
  sidebar.dragOverIndex = -1;
  if (active) saveButtonConfig();
}

/** Page tear-down: no plugin retry and no drag listeners outlive the page. */
export function stopSidebar() {
  clearPluginTimer();
  pluginReq.pending = null;
  document.removeEventListener('mousemove', onDragMove);
  document.removeEventListener('mouseup', onDragEnd);
  sidebar.dragIndex = -1;
  sidebar.dragOverIndex = -1;
}

export function startDrag(index, e, list) {
  if (e.button !== 0) return;
  e.preventDefault();
  listEl = list;
  sidebar.dragIndex = index;
  sidebar.dragOverIndex = -1;
  document.addEventListener('mousemove', onDragMove);
  document.addEventListener('mouseup', onDragEnd);
}

// Plugins ------------------------------------------------------------------------------------------

function clearPluginTimer() {
  clearTimeout(pluginReq.timer);
  pluginReq.timer = null;
}

export function requestPluginList() {
  clearPluginTimer();
  if (!state.serial || isPlaceholderSerial(state.serial) || !state.remoteURL) {
    pluginReq.pending = null;
    return;
  }
  if (!isOpen()) {
    pluginReq.timer = setTimeout(requestPluginList, PLUGIN_RETRY_MS);
    return;
  }
  pluginReq.counter++;
  pluginReq.pending = `vistel-plugins-${Date.now()}-${pluginReq.counter}`;
  sendCtrl({ type: 'plugin_list_req', id: pluginReq.pending, payload: { type_code: '' } });
  pluginReq.timer = setTimeout(requestPluginList, PLUGIN_RETRY_MS);
}

function showPluginList(msg) {
  if (!pluginReq.pending || msg.id !== pluginReq.pending) return;
  clearPluginTimer();
  pluginReq.pending = null;
  const payload = msg.payload ?? {};
  sidebar.plugins = listedPlugins(payload.plugins);
  merge(sidebar.lastSaved ?? state.buttons, true);
  sidebar.lastSaved = copy(state.buttons);
  callBridge('__goSaveBtnConfig', JSON.stringify(state.buttons))?.catch(() => {});
  if (payload.incomplete) pluginReq.timer = setTimeout(requestPluginList, PLUGIN_RETRY_MS);
}

export function clearPluginList() {
  clearPluginTimer();
  pluginReq.pending = null;
  sidebar.plugins = [];
}

export function clickPlugin(entryId) {
  const plugin = sidebar.plugins.find((p) => `plugin:${p.id}` === entryId);
  if (!plugin || !state.serial) return;
  const prompt = String(plugin.confirm_prompt ?? '').trim();
  if (prompt) {
    sidebar.confirm = {
      plugin,
      prompt: fillPrompt(prompt, {
        serial: state.serial,
        localKey: state.localKey,
        remark: state.remark,
        targets: groupTargets.value,
      }),
    };
    return;
  }
  runPlugin(plugin);
}

export function confirmPlugin(ok) {
  const pending = sidebar.confirm;
  sidebar.confirm = null;
  if (ok && pending) runPlugin(pending.plugin);
}

export function runPlugin(plugin) {
  const group = state.groupControl.enabled;
  if (plugin.exec_type === 'ui') {
    const data = { plugin, serial: state.serial, ws_url: state.remoteURL, group_control: group };
    callBridge('__goOpenPlugin', JSON.stringify(data))?.catch(() => {});
    return;
  }
  sendCtrl({
    type: 'plugin_execute',
    id: `vistel-plugin-${plugin.id}-${Date.now()}`,
    plugin_id: plugin.id,
    payload: { plugin_id: plugin.id, serial: state.serial, serials: [state.serial], sync: group, ws_url: state.remoteURL },
  });
}

function showPluginResult(msg) {
  const m = msg.payload && typeof msg.payload === 'object' ? msg.payload : msg;
  if (m.message) services.showToast(String(m.message));
  else services.showToast(localText(m.success === false ? 'operationFailed' : 'operationSucceeded'));
}

// Simple buttons -----------------------------------------------------------------------------------

function pngAsBase64(png) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result).slice(String(reader.result).indexOf(',') + 1));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(png);
  });
}

/** Saves the newest picture at its full resolution, whatever size it is shown at. */
export async function takeScreenshot() {
  try {
    const png = await takePictureSnapshot();
    if (!png) return;
    const base64 = await pngAsBase64(png);
    callBridge('__goSaveScreenshot', state.serial, base64)?.catch(() => {});
    services.showToast(localText('screenshotSaved'));
  } catch (e) {
    console.warn('[Vistel] 截图失败:', e);
  }
}

export function clickButton(id) {
  switch (id) {
    case 'switchPrev':
      return sendCtrl({ type: 'switch_prev' });
    case 'switchNext':
      return sendCtrl({ type: 'switch_next' });
    case 'rotate':
      return rotate();
    case 'screenshot':
      return takeScreenshot();
    case 'upload':
      return sendCtrl({ type: 'vistel_upload_request' });
    case 'record':
      return toggleRecording();
    default:
      return clickPlugin(id);
  }
}

export const ANDROID_BUTTONS = [
  { key: 'back', keyCode: KEYCODE_BACK },
  { key: 'home', keyCode: KEYCODE_HOME },
  { key: 'recentTasks', keyCode: KEYCODE_RECENTS },
];

export { pressAndroidKey };

export { openRecordingDir };

export function openScreenshotDir() {
  callBridge('__goOpenScreenshotDir', state.serial)?.catch(() => {});
}

// Popups ---------------------------------------------------------------------------------------------

export function closePopups() {
  sidebar.settingsOpen = false;
  sidebar.help = null;
  sidebar.confirm = null;
}

export const sidebarServices = {
  loadBtnConfig,
  requestPluginList,
  clearPluginList,
  closePopups,
  applyButtonConfigFromDefaults,
  applyRelayButtonConfig,
  showPluginList,
  showPluginResult,
  stopSidebar,
};
