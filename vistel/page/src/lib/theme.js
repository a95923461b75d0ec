// Theme switching: a data-theme attribute for the built-in sets plus the relay's own variables.

let appliedNames = [];

export function applyTheme(theme, variables, root = globalThis.document?.documentElement) {
  if (!root) return;
  root.setAttribute('data-theme', theme === 'light' ? 'light' : 'dark');
  for (const name of appliedNames) root.style.removeProperty(name);
  appliedNames = [];
  if (!variables || typeof variables !== 'object') return;
  for (const [name, value] of Object.entries(variables)) {
    if (!name.startsWith('--') || typeof value !== 'string') continue;
    root.style.setProperty(name, value);
    appliedNames.push(name);
  }
}

export function storedTheme(storage = globalThis.localStorage) {
  try {
    return storage?.getItem('theme') || 'dark';
  } catch {
    return 'dark';
  }
}
