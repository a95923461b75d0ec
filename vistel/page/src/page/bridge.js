// Calls into the host's script bridge. Every function returns a promise; a function the host has
// not bound is skipped (undefined), so callers can run outside a window too.

export function hasBridge(name) {
  return typeof globalThis[name] === 'function';
}

export function callBridge(name, ...args) {
  const fn = globalThis[name];
  if (typeof fn !== 'function') return undefined;
  return Promise.resolve(fn(...args));
}

/** JSON text from the bridge as an object; null for empty or invalid text. */
export function parseBridgeJson(textValue) {
  if (typeof textValue !== 'string' || textValue.trim() === '') return null;
  try {
    const v = JSON.parse(textValue);
    return v && typeof v === 'object' ? v : null;
  } catch {
    return null;
  }
}
