// The row limit a query tab sends with a run.

export const DEFAULT_ROW_LIMIT = 100;

const collapse = (text) =>
  String(text ?? '')
    .replace(/\s+/g, ' ')
    .trim()
    .toUpperCase();

// Whether the text limits its own rows, in which case the back end must add
// no limit of its own.
export function limitsItself(text) {
  const t = collapse(text);
  return t.includes(' LIMIT ') || t.includes('SELECT TOP ') || t.includes(' FETCH ');
}

// The limit sent with ExecuteQuery: 0 when the text limits itself, else the
// row limit box's value; a cleared box, 0 or anything that is not a positive
// number also sends 0 (the back end then applies the "pageSize" setting).
export function limitToSend(text, rowLimit) {
  if (limitsItself(text)) return 0;
  if (rowLimit === null || rowLimit === undefined || rowLimit === '') return 0;
  const n = Number(rowLimit);
  if (!Number.isFinite(n) || n <= 0) return 0;
  return Math.floor(n);
}

// The row limit from the "pageSize" setting: the setting when it is an
// integer above 0, else the current limit.
export function rowLimitFromSetting(value, current = DEFAULT_ROW_LIMIT) {
  const text = String(value ?? '').trim();
  if (!/^\d+$/.test(text)) return current;
  const n = Number(text);
  return n > 0 && Number.isSafeInteger(n) ? n : current;
}
