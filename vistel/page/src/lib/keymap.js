// Browser keys as Android key codes, and the modifier flags Android expects with them.

function range(codes, first) {
  return Object.fromEntries(codes.map((c, i) => [c, first + i]));
}

const LETTERS = Array.from({ length: 26 }, (_, i) => `Key${String.fromCharCode(65 + i)}`);
const DIGITS = Array.from({ length: 10 }, (_, i) => `Digit${i}`);
const PAD_DIGITS = Array.from({ length: 10 }, (_, i) => `Numpad${i}`);
const FKEYS = Array.from({ length: 12 }, (_, i) => `F${i + 1}`);

export const KEY_TABLE = Object.freeze({
  ...range(LETTERS, 29),
  ...range(DIGITS, 7),
  ...range(PAD_DIGITS, 7),
  ...range(FKEYS, 131),
  ArrowUp: 19,
  ArrowDown: 20,
  ArrowLeft: 21,
  ArrowRight: 22,
  Enter: 66,
  NumpadEnter: 66,
  Backspace: 67,
  Tab: 61,
  Escape: 111,
  Delete: 112,
  Insert: 124,
  Home: 122,
  End: 123,
  PageUp: 92,
  PageDown: 93,
  CapsLock: 115,
  NumLock: 143,
  ScrollLock: 116,
  ContextMenu: 82,
  PrintScreen: 188,
  Pause: 121,
  ShiftLeft: 59,
  ShiftRight: 60,
  ControlLeft: 113,
  ControlRight: 114,
  AltLeft: 57,
  AltRight: 58,
  MetaLeft: 117,
  MetaRight: 118,
  Space: 62,
  Backquote: 68,
  Minus: 69,
  Equal: 70,
  BracketLeft: 71,
  BracketRight: 72,
  Backslash: 73,
  Semicolon: 74,
  Quote: 75,
  Comma: 55,
  Period: 56,
  Slash: 76,
  NumpadDecimal: 56,
  NumpadEqual: 70,
  NumpadAdd: 157,
  NumpadSubtract: 156,
  NumpadMultiply: 155,
  NumpadDivide: 154,
});

export const KEYCODE_BACK = 4;
export const KEYCODE_HOME = 3;
export const KEYCODE_RECENTS = 187;
export const KEYCODE_V = 50;

/**
 * The Android key code for a key event, or undefined. Keypad keys with Num Lock off report what
 * they do (ArrowUp, Home, …), so those are looked up by their key value.
 */
export function lookupKeyCode(code, key) {
  let name = code;
  if (/^Numpad[0-9]$/.test(code) && !/^[0-9]$/.test(key)) name = key;
  else if (code === 'NumpadDecimal' && key !== '.') name = key;
  return Object.hasOwn(KEY_TABLE, name) ? KEY_TABLE[name] : undefined;
}

/** Android's left-Shift, left-Alt, Ctrl and left-Meta flags. */
export function metaState(e) {
  return (e.shiftKey ? 0x40 : 0) | (e.altKey ? 0x10 : 0) | (e.ctrlKey ? 0x1000 : 0) | (e.metaKey ? 0x20000 : 0);
}

const SHORTCUT_CODES = new Set(['KeyW', 'KeyR', 'KeyT', 'KeyN', 'KeyL', 'KeyP', 'Tab']);

/** Keys the web view keeps for itself. */
export function isBrowserShortcut(e) {
  return Boolean(e.ctrlKey) && SHORTCUT_CODES.has(e.code);
}

export function isAltAlone(e) {
  return e.key === 'Alt' && !e.ctrlKey && !e.shiftKey && !e.metaKey;
}

export function isPlainCtrl(e, code) {
  return Boolean(e.ctrlKey) && !e.shiftKey && !e.altKey && !e.metaKey && e.code === code;
}

/** Ctrl+Alt+R: starts or stops a recording (never sent to the device). */
export function isRecordShortcut(e) {
  return Boolean(e.ctrlKey) && Boolean(e.altKey) && !e.shiftKey && !e.metaKey && e.code === 'KeyR';
}

/** A key that produces one character (one code point) without Ctrl, Meta or Alt. */
export function typedCharacter(e) {
  if (e.ctrlKey || e.metaKey || e.altKey) return null;
  const k = String(e.key ?? '');
  return k.length > 0 && [...k].length === 1 ? k : null;
}
