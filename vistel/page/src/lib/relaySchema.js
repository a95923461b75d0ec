// The relay's text messages and the page's own, checked against the members the protocol document
// gives them before anything uses them. A table holds one schema per message type; a message that
// does not fit is refused whole, so nothing of it reaches the page's state. Lists whose entries
// stand alone (plugin records, theme variables) lose only their bad entries.

/** Limits, well above any real message; docs/relay-protocol.md states them. */
export const LIMITS = Object.freeze({
  message: 1048576, // characters of one text message, checked before it is parsed
  key: 512, // serials, identifiers, leases, names of things
  address: 4096, // addresses (ws_url, route addresses)
  text: 4000, // texts the page shows: toasts, remarks, labels, prompts
  icon: 65536, // a plugin's SVG icon
  themeValue: 4096, // one theme variable's value
  themeVariables: 1000,
  plugins: 500,
  devices: 5000, // swap and group-control lists
  routes: 200,
  buttons: 1000, // the default buttons and one for each plugin
});

class Refusal extends Error {}

const fail = (path, what) => {
  throw new Refusal(`${path || 'message'} ${what}`);
};

const absent = (v) => v === undefined || v === null;

// Checks: each takes a value and its path and gives the value to keep (or throws a Refusal).

const str =
  (max = LIMITS.key) =>
  (v, path) => {
    if (typeof v !== 'string') fail(path, 'is not a string');
    if (v.length > max) fail(path, `is longer than ${max}`);
    return v;
  };

const num = (v, path) => {
  if (typeof v !== 'number' || !Number.isFinite(v)) fail(path, 'is not a number');
  return v;
};

const positive = (v, path) => {
  if (num(v, path) <= 0) fail(path, 'is not above 0');
  return v;
};

const bool = (v, path) => {
  if (typeof v !== 'boolean') fail(path, 'is not a boolean');
  return v;
};

/** A flag the page reads as "truthy": true/false or 0/1. */
const flag = (v, path) => {
  if (typeof v !== 'boolean' && typeof v !== 'number') fail(path, 'is not a boolean');
  return v;
};

const oneOf =
  (...checks) =>
  (v, path) => {
    let last;
    for (const c of checks) {
      try {
        return c(v, path);
      } catch (e) {
        if (!(e instanceof Refusal)) throw e;
        last = e;
      }
    }
    throw last;
  };

const key = str();
const address = str(LIMITS.address);
const text = str(LIMITS.text);
const id = oneOf(key, num);

const isPlainObject = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);

/**
 * An object whose listed members, where present (null counts as missing), pass their checks;
 * names in `required` must be present. Other members stay as they are.
 */
const obj =
  (members, required = []) =>
  (v, path) => {
    if (!isPlainObject(v)) fail(path, 'is not an object');
    let out = v;
    for (const [name, check] of Object.entries(members)) {
      const at = path ? `${path}.${name}` : name;
      const value = Object.hasOwn(v, name) ? v[name] : undefined;
      if (absent(value)) {
        if (required.includes(name)) fail(at, 'is missing');
        continue;
      }
      const kept = check(value, at);
      if (kept !== value) out = out === v ? { ...v, [name]: kept } : Object.assign(out, { [name]: kept });
    }
    return out;
  };

/** Members accepted at the top level or inside `payload`. */
const either = (members, required = []) => ({ ...members, payload: obj(members, required) });

/** An array of at most max entries; with skipBad a bad entry is left out instead of refusing. */
const list =
  (entry, max, { skipBad = false, onSkip } = {}) =>
  (v, path) => {
    if (!Array.isArray(v)) fail(path, 'is not a list');
    if (v.length > max) fail(path, `has more than ${max} entries`);
    if (!skipBad) return v.map((e, i) => entry(e, `${path}[${i}]`));
    const kept = [];
    v.forEach((e, i) => {
      try {
        kept.push(entry(e, `${path}[${i}]`));
      } catch (err) {
        if (!(err instanceof Refusal)) throw err;
        onSkip?.(err.message);
      }
    });
    return kept;
  };

/** JSON text holding a value that passes the check (the parsed value is kept). */
const jsonText = (check) => (v, path) => {
  str(LIMITS.message)(v, path);
  let parsed;
  try {
    parsed = JSON.parse(v);
  } catch {
    fail(path, 'is not JSON');
  }
  return check(parsed, path);
};

// CSS that could make the engine fetch something. Escapes are undone and comments dropped first,
// so `u\72l(` or `\75rl(` count as `url(`.
const LOADS = ['url(', 'src(', 'image(', 'image-set(', 'cross-fade(', '@import'];

function unescapeCss(value) {
  return value
    .replace(/\/\*[\s\S]*?(\*\/|$)/g, '')
    .replace(/\\([0-9a-fA-F]{1,6})[ \t\n\r\f]?|\\([\s\S])/g, (_, hex, ch) => {
      if (hex) {
        const cp = parseInt(hex, 16);
        return cp > 0 && cp <= 0x10ffff ? String.fromCodePoint(cp) : '\ufffd';
      }
      return ch;
    })
    .toLowerCase();
}

/** True when a CSS value could load a resource. */
export function cssLoads(value) {
  const plain = unescapeCss(String(value)).replace(/\s+\(/g, '(');
  return LOADS.some((s) => plain.includes(s));
}

function themeValue(v, path) {
  str(LIMITS.themeValue)(v, path);
  if (cssLoads(v)) fail(path, 'could load a resource');
  return v;
}

/** Theme variables: custom property names with string values; a bad one is left out. */
function themeVariables(v, path) {
  if (!isPlainObject(v)) fail(path, 'is not an object');
  const names = Object.keys(v);
  if (names.length > LIMITS.themeVariables) fail(path, `has more than ${LIMITS.themeVariables} entries`);
  const kept = {};
  for (const name of names) {
    try {
      if (!name.startsWith('--') || name.length > LIMITS.key) fail(`${path}.${name.slice(0, 64)}`, 'is not a custom property');
      kept[name] = themeValue(v[name], `${path}.${name}`);
    } catch (e) {
      if (!(e instanceof Refusal)) throw e;
      skipped(e.message);
    }
  }
  return kept;
}

let skipped = (reason) => console.warn('[Vistel] relay entry skipped:', reason);

/** Where the notes about skipped entries go (tests listen here). */
export function setSkipLog(fn) {
  skipped = fn;
}

const pluginRecord = obj(
  {
    id,
    name: text,
    vistel_button_name: text,
    sort_order: num,
    enabled: num,
    show_in_vistel: num,
    icon: str(LIMITS.icon),
    confirm_prompt: text,
    exec_type: key,
  },
  ['id'],
);

const device = obj({ serial: key, ws_url: address });
const serials = list(key, LIMITS.devices);
// Ids are "plugin:" and the plugin's id for plugin buttons.
const buttonEntry = obj({ id: text, label: text, visible: bool, order: num });
const buttons = list(buttonEntry, LIMITS.buttons);
const routeLine = obj({ id, name: text, url: address });
const clipboardLength = { text: str(LIMITS.message) };

/** Relay to page: type → members. Types not listed are ignored by the page. */
export const RELAY_MESSAGES = {
  switch_result: obj({
    ok: bool,
    window_id: key,
    lease_id: key,
    serial: key,
    ws_url: address,
    local_key: key,
    remark: text,
    projection_id: id,
    screen_width: num,
    screen_height: num,
    initial_sized: flag,
  }),
  switch_toast: obj({ message: text }),
  swap_devices: obj({ devices: list(device, LIMITS.devices) }),
  device_swap_state: obj(either({ serial: key, ws_url: address, swap_pending: bool })),
  vistel_video_ready: obj(either({ serial: key, swap_pending: bool, playSessionId: id })),
  vistel_video_config: obj(
    either({ serial: key, playSessionId: id, maxSize: num, fps: num, bitrate: num, automatic: bool }),
  ),
  vistel_video_closed: obj({ serial: key, ws_url: address }),
  vistel_media_reconnect: obj(either({ serial: key, ws_url: address, playSessionId: id })),
  vistel_device_online: obj(either({ serial: key, playSessionId: id })),
  vistel_recovery_ready: obj(either({ serial: key, playSessionId: id })),
  device_status: obj(either({ serial: key, online: bool })),
  remote_disconnected: obj({ ws_url: address, reason: key }),
  remote_reconnected: obj({ ws_url: address }),
  projection_taken_over: obj({
    serial: key,
    ws_url: address,
    projection_id: id,
    payload: obj({ serial: key, ws_url: address, projectionId: id }),
  }),
  projection_route_failed: obj({ serial: key, lease_id: key }),
  projection_routes: obj({
    serial: key,
    ws_url: address,
    data: obj({ lines: list(routeLine, LIMITS.routes), default_url: address }),
    selected_id: id,
  }),
  remote_latency: obj({ ws_url: address, latency_ms: num, server_ip: key }),
  projection_network_test_updated: obj({
    config: obj({ threshold_ms: num, duration_seconds: num, cooldown_seconds: num }),
  }),
  quality_changed: obj(
    { presetName: key, maxSize: positive, fps: positive, bitrate: positive },
    ['maxSize', 'fps', 'bitrate'],
  ),
  auto_quality_changed: obj({ enabled: bool }),
  transition_complete: obj({}),
  plugin_list_resp: obj({
    id,
    payload: obj({
      plugins: list(pluginRecord, LIMITS.plugins, { skipBad: true, onSkip: (r) => skipped(r) }),
      incomplete: flag,
    }),
  }),
  plugin_result: obj(either({ success: bool, message: text })),
  plugin_changed: obj({}),
  btn_config_update: obj({ config: oneOf(buttons, jsonText(buttons)) }),
  group_ctrl: obj({ enabled: flag, serials }),
  app_block_notice: obj({
    serial: key,
    ws_url: address,
    payload: obj({ status: key, serial: key, local_key: key, ws_url: address, name: text, package: text }),
  }),
  remark_updated: obj({ serial: key, ws_url: address, remark: text }),
  locale: obj({ locale: key }),
  theme: obj({ theme: key, variables: themeVariables }),
  stream_created: obj(either({ serial: key, streamId: num })),
  control_clipboard_response: obj(either({ serial: key, ...clipboardLength })),
  control_focus_event: obj(either({ serial: key, focused: bool, package_name: text })),
};

const describe = (type) => (typeof type === 'string' ? type.slice(0, 64) : '(no type)');

/** The type of a text too long to parse, when it is named near the start (as relays do). */
function peekType(textData) {
  const m = /^\s*\{\s*"type"\s*:\s*"([A-Za-z0-9_]{1,64})"/.exec(textData.slice(0, 256));
  return m ? m[1] : undefined;
}

/**
 * One text message from the relay: the message to act on, or null when it is refused (then
 * `onRefuse` gets a line naming its type and why) or not for the page (unknown type).
 */
export function checkRelayText(textData, onRefuse = (line) => console.warn(line)) {
  const refuse = (type, why) => {
    onRefuse(`[Vistel] relay message refused: ${describe(type)}: ${why}`);
    return null;
  };
  if (textData.length > LIMITS.message) return refuse(peekType(textData), `longer than ${LIMITS.message} characters`);
  let msg;
  try {
    msg = JSON.parse(textData);
  } catch {
    return refuse(undefined, 'not JSON');
  }
  if (!isPlainObject(msg)) return refuse(undefined, 'not an object');
  const type = msg.type;
  if (typeof type !== 'string' || !Object.hasOwn(RELAY_MESSAGES, type)) return null;
  try {
    return RELAY_MESSAGES[type](msg, '');
  } catch (e) {
    if (!(e instanceof Refusal)) throw e;
    return refuse(type, e.message);
  }
}

// Page to relay ----------------------------------------------------------------------------------

const envelope = { window_id: key, lease_id: key };
const control = (members, required = []) => obj({ ...envelope, ...members }, required);
const groupMembers = { serial: key, sync: bool, serials };
const payloadOf = (members, required = []) => obj({ ...groupMembers, ...members }, required);
const bitrateParams = { maxSize: positive, fps: positive, bitrate: positive };

/** Page to relay: type → members, as the protocol document lists them. */
export const PAGE_MESSAGES = {
  start_all_streams: obj(
    {
      projection_id: key,
      screenOptions: obj({}),
      params: obj({ ...bitrateParams, autoQuality: bool }, ['maxSize', 'fps', 'bitrate']),
      devices: list(device, 1),
    },
    ['projection_id', 'params', 'devices'],
  ),
  screen_options_update: obj({ screenOptions: obj({}), serial: key, ws_url: address, changes: obj({}) }),
  audio_start: obj({ id: key, serial: key, payload: obj({ adpcm: bool }) }, ['id']),
  audio_stop: obj({ id: key, serial: key }, ['id']),
  control_touch: control(
    { id: key, payload: payloadOf({ action: num, x: num, y: num, pointerId: num }, ['action', 'x', 'y', 'pointerId']) },
    ['payload'],
  ),
  control_scroll: control({ id: key, payload: payloadOf({ x: num, y: num, h: num, v: num }, ['x', 'y']) }, ['payload']),
  control_keycode: control(
    { id: key, payload: payloadOf({ action: num, keyCode: num, metaState: num }, ['action', 'keyCode']) },
    ['payload'],
  ),
  control_text: control({ id: key, payload: payloadOf({ text: str(LIMITS.message / 2) }, ['text']) }, ['payload']),
  control_get_clipboard: control({ id: key, payload: payloadOf({ local_key: key, seq: num }) }, ['payload']),
  control_change_size: control({ id: key, payload: payloadOf(bitrateParams, ['maxSize', 'fps', 'bitrate']) }, [
    'payload',
  ]),
  request_h264_keyframe: control({ id: key, payload: payloadOf({}) }),
  quality_change_request: control(
    { id: key, serial: key, params: obj({ ...bitrateParams, presetName: key }, ['maxSize', 'fps', 'bitrate']) },
    ['params'],
  ),
  auto_quality_change_request: control({ id: key, serial: key, enabled: bool }, ['enabled']),
  reconnect_vistel: control({ serial: key, ws_url: address }),
  select_projection_route: control({ route_id: id, ws_url: address, serial: key }),
  plugin_list_req: control({ id: key, payload: obj({ type_code: key }) }),
  plugin_execute: control({
    id: key,
    plugin_id: id,
    payload: obj({ plugin_id: id, serial: key, serials, sync: bool, ws_url: address }),
  }),
  btn_config_update: control({ config: buttons }),
  switch_prev: control({}),
  switch_next: control({}),
  vistel_upload_request: control({}),
  group_ctrl: control({ enabled: bool, serials }),
  ping: obj({ id: key }),
};

/**
 * Why a message the page is about to send does not fit its documented members, or null when it
 * fits. Types without a schema pass; every message must fit the size limit.
 */
export function outgoingProblem(message, json) {
  if (json.length > LIMITS.message) return `longer than ${LIMITS.message} characters`;
  const type = message?.type;
  if (typeof type !== 'string' || !Object.hasOwn(PAGE_MESSAGES, type)) return null;
  try {
    PAGE_MESSAGES[type](message, '');
    return null;
  } catch (e) {
    if (!(e instanceof Refusal)) throw e;
    return e.message;
  }
}
