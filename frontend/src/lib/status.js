// Loaded on demand: proves that the page's script chunks are served too.
export function describe(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return `${value.length} item(s)`;
  return typeof value === 'object' ? JSON.stringify(value) : String(value);
}
