// The sidebar's configurable buttons: the default list, plugin buttons, merging a saved list and
// what is shown. Entries are {id, label, visible, order}.

// New ids go at the end: a saved list keeps its order and gains them after its own entries.
export const DEFAULT_IDS = ['switchPrev', 'switchNext', 'rotate', 'screenshot', 'upload', 'record'];
const PLUGIN_PREFIX = 'plugin:';
const LABEL_KEYS = { switchPrev: 'previousDevice', switchNext: 'nextDevice', rotate: 'rotate', screenshot: 'screenshot', upload: 'upload', record: 'record' };

export function defaultButtons() {
  return DEFAULT_IDS.map((id, order) => ({ id, label: id, visible: true, order }));
}

export const isPluginButton = (id) => String(id).startsWith(PLUGIN_PREFIX);
export const pluginButtonId = (plugin) => PLUGIN_PREFIX + plugin.id;

/** Only enabled plugins meant for this window. */
export function listedPlugins(plugins) {
  return Array.isArray(plugins) ? plugins.filter((p) => p && p.enabled === 1 && p.show_in_vistel === 1) : [];
}

export function pluginButtons(plugins) {
  return plugins
    .map((p, i) => ({ p, i }))
    .sort((a, b) => (Number(a.p.sort_order) || 0) - (Number(b.p.sort_order) || 0) || a.i - b.i)
    .map(({ p }, i) => ({ id: pluginButtonId(p), label: p.vistel_button_name || p.name || '', visible: true, order: 5 + i }));
}

const renumber = (list) => list.map((e, order) => ({ ...e, order }));

/** Saved entries in their saved order, then every known entry the saved list lacks. */
export function mergeButtonConfig(saved, plugins, withPlugins) {
  const known = [...defaultButtons(), ...(withPlugins ? pluginButtons(plugins) : [])];
  const byId = new Map(known.map((e) => [e.id, e]));
  const out = [];
  const seen = new Set();
  for (const s of Array.isArray(saved) ? saved : []) {
    const k = s && byId.get(s.id);
    if (!k || seen.has(k.id)) continue;
    seen.add(k.id);
    out.push({ ...k, visible: s.visible !== false, order: Number.isFinite(s.order) ? s.order : out.length });
  }
  for (const k of known) if (!seen.has(k.id)) out.push({ ...k, order: out.length });
  return renumber(out);
}

/** The default list followed by the plugin buttons, numbered by position. */
export function restoredButtons(plugins) {
  return renumber([...defaultButtons(), ...pluginButtons(plugins)]);
}

export function moveEntry(list, from, to) {
  const out = list.slice();
  const [e] = out.splice(from, 1);
  out.splice(to, 0, e);
  return renumber(out);
}

export function pluginFor(entry, plugins) {
  return plugins.find((p) => pluginButtonId(p) === entry.id) ?? null;
}

/** Visible entries whose plugin (if any) is listed, by order. */
export function shownButtons(list, plugins) {
  return list
    .filter((e) => e.visible && (!isPluginButton(e.id) || pluginFor(e, plugins)))
    .slice()
    .sort((a, b) => a.order - b.order);
}

export function buttonLabel(entry, plugins, translate) {
  if (Object.hasOwn(LABEL_KEYS, entry.id)) return translate(LABEL_KEYS[entry.id]);
  if (isPluginButton(entry.id)) {
    const p = pluginFor(entry, plugins);
    return p?.vistel_button_name || p?.name || entry.label;
  }
  return entry.label;
}

/** The confirmation text with every placeholder filled. */
export function fillPrompt(prompt, { serial, localKey, remark, targets }) {
  return String(prompt)
    .split('{serial}')
    .join(serial)
    .split('{local_key}')
    .join(localKey)
    .split('{remark}')
    .join(remark)
    .split('{count}')
    .join(String(targets.length))
    .split('{devices}')
    .join(targets.join(', '));
}

/** The saved text parsed into an array, or null. */
export function parseButtonList(text) {
  if (typeof text !== 'string' || text.trim() === '') return null;
  try {
    const v = JSON.parse(text);
    return Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}
