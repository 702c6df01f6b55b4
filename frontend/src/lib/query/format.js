// Durations and times as the query tab shows them.
import { holdsWholeKey } from './table.js';
import { rowCount } from '../grid/store.js';

// A QueryResult's duration (nanoseconds): whole milliseconds below one
// second, else seconds with two decimals.
export function formatResultDuration(ns) {
  const ms = Number(ns) / 1e6;
  if (!Number.isFinite(ms) || ms < 0) return '0ms';
  if (ms < 1000) return `${Math.round(ms)}ms`;
  return `${(ms / 1000).toFixed(2)}s`;
}

// A history entry's duration (milliseconds): the milliseconds below 1000,
// else seconds with two decimals.
export function formatHistoryDuration(ms) {
  const n = Number(ms);
  if (!Number.isFinite(n) || n < 0) return '0ms';
  if (n < 1000) return `${Math.round(n)}ms`;
  return `${(n / 1000).toFixed(2)}s`;
}

const pad = (n) => String(n).padStart(2, '0');

// The time of a run (milliseconds since the epoch) as hh:mm:ss, local time.
export function formatRunTime(ms) {
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return '';
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// A stored time (RFC 3339 text) as short month, day, hours and minutes.
export function formatShortTime(value) {
  const d = new Date(value);
  if (value === undefined || value === null || value === '' || Number.isNaN(d.getTime())) return '';
  return `${MONTHS[d.getMonth()]} ${d.getDate()}, ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

// The parts of the active result's status line.
export function statusParts(entry) {
  if (!entry || !entry.result) return null;
  const r = entry.result;
  const rows = rowCount(r.rows);
  return {
    rows: `${rows} rows`,
    affected: `${Number(r.rowsAffected) || 0} affected`,
    duration: formatResultDuration(r.duration),
    table: entry.tableLabel || '',
    editable: holdsWholeKey(entry.tableStructure, r),
    time: formatRunTime(entry.timestamp),
  };
}
