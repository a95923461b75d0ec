// The device's name as the title bar and the document title show it.

export function displayName({ localKey = '', serial = '', remark = '' }) {
  const id = localKey || serial || '';
  const note = String(remark ?? '').trim();
  if (id && note) return `${note}(${id})`;
  return note || id;
}

export function windowTitle(name, titleText) {
  return name ? `${name} - ${titleText}` : titleText;
}

/** Serials of pool placeholder windows. */
export function isPlaceholderSerial(serial) {
  return typeof serial === 'string' && serial.length >= 7 && serial.startsWith('__idle_');
}
