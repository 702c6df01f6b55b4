// What the status bar's administration dialogs and the server dashboard
// compute: the connection count text, host display, uptime, the connections
// gauge, the process filter and sort, the privilege labels, the remembered
// auto-refresh choice, a periodic reload that never overlaps itself, and
// fetches that keep their failure's text for the part of a screen they fill.
import { errorText } from '../bridge.js';
import { mysqlFamily } from '../sql/dialect.js';

// "N connection(s) active", in fixed English.
export const connectionsActiveText = (n) => `${n} connection${n === 1 ? '' : 's'} active`;

// The status bar's dialogs name an empty host "localhost"; the dashboard "%".
export const dialogHost = (host) => host || 'localhost';
export const dashboardHost = (host) => host || '%';

// The host CreateUser receives: MySQL and MariaDB take the field's text
// ("localhost" when emptied); every other type has no host.
export function createUserHost(type, field) {
  if (!mysqlFamily(type)) return '';
  const host = (field ?? '').trim();
  return host || 'localhost';
}

// The browser confirmation before dropping a user.
export const dropUserQuestion = (user) =>
  `Drop user "${user.name}"@"${dialogHost(user.host)}"? This cannot be undone.`;

// Which entries the "Database Management" menu holds, by the driver's features.
export function managementEntries(features) {
  const has = new Set(Array.isArray(features) ? features : []);
  return {
    users: has.has('users'),
    flush: has.has('flush'),
    processes: has.has('process_list'),
    any: has.has('users') || has.has('flush') || has.has('process_list'),
  };
}

// The update notice shows only when the record says an update is required.
export const showUpdateNotice = (info) => !!(info && info.updateRequired);

// Opens the product's download page named by the record; a record without
// one opens nothing. Returns whether something was opened.
export function openDownloadPage(info, openURL) {
  const url = info && typeof info.downloadPage === 'string' ? info.downloadPage : '';
  if (!url) return false;
  Promise.resolve(openURL(url)).catch((err) => console.error('open download page:', err));
  return true;
}

// --- uptime -------------------------------------------------------------

// The uptime texts the drivers send, read as whole seconds, or null when the
// text is none of them: "<N>" or "<N>s" (MySQL), PostgreSQL's interval
// "[N day[s] ]HH:MM:SS[.frac]" (or "N day[s]" alone), and a duration such as
// "1h2m5s" whose hours may pass 24.
export function uptimeSeconds(text) {
  const s = String(text ?? '').trim();
  if (s === '') return null;
  let m = /^(\d+)s?$/.exec(s);
  if (m) return Number(m[1]);
  m = /^(?:(\d+) days?)?(?:\s*(\d+):(\d{2}):(\d{2})(?:\.\d+)?)?$/.exec(s);
  if (m && (m[1] !== undefined || m[2] !== undefined)) {
    return (
      Number(m[1] || 0) * 86400 +
      Number(m[2] || 0) * 3600 +
      Number(m[3] || 0) * 60 +
      Number(m[4] || 0)
    );
  }
  m = /^(?:(\d+)h)?(?:(\d+)m)?(?:(\d+)(?:\.\d+)?s)?$/.exec(s);
  if (m && (m[1] !== undefined || m[2] !== undefined || m[3] !== undefined)) {
    return Number(m[1] || 0) * 3600 + Number(m[2] || 0) * 60 + Number(m[3] || 0);
  }
  return null;
}

// The uptime as the dashboard shows it: "—" for none, "Dd Hh Mm", "Hh Mm"
// or "Mm Ss"; a text of another form as it is.
export function formatUptime(text) {
  if (text === undefined || text === null || String(text).trim() === '') return '—';
  const total = uptimeSeconds(text);
  if (total === null) return String(text);
  const d = Math.floor(total / 86400);
  const h = Math.floor((total % 86400) / 3600);
  const m = Math.floor((total % 3600) / 60);
  const sec = total % 60;
  if (d > 0) return `${d}d ${h}h ${m}m`;
  if (h > 0) return `${h}h ${m}m`;
  return `${m}m ${sec}s`;
}

// --- the connections gauge ----------------------------------------------

const wholeNumber = (v) => {
  const s = String(v ?? '').trim();
  return /^\d+$/.test(s) ? Number(s) : 0;
};

// The server's maximum of connections: "max_connections", else
// "MaxConnections", else 0.
export function maxConnections(info) {
  const vars = (info && info.variables) || {};
  return wholeNumber(vars.max_connections) || wholeNumber(vars.MaxConnections) || 0;
}

// The gauge for active of max: its percentage (at most 100) and colour;
// null without a maximum.
export function gauge(active, max) {
  if (!(max > 0)) return null;
  const percent = Math.min(100, (active / max) * 100);
  const color = percent > 80 ? '#ef4444' : percent > 60 ? '#f97316' : '#22c55e';
  return { percent, color, label: `${Math.round(percent)}% used` };
}

// --- processes ----------------------------------------------------------

const PROCESS_TEXT_FIELDS = ['user', 'host', 'database', 'command', 'state', 'info'];

// The processes whose id (as text) or any of the text fields holds the
// search, in any case; all of them for a blank search.
export function filterProcesses(list, search) {
  const all = Array.isArray(list) ? list : [];
  const q = String(search ?? '')
    .trim()
    .toLowerCase();
  if (!q) return all;
  return all.filter(
    (p) =>
      String(p.id ?? '').includes(q) ||
      PROCESS_TEXT_FIELDS.some((f) =>
        String(p[f] ?? '')
          .toLowerCase()
          .includes(q),
      ),
  );
}

// A copy sorted by one column: numerically when both values are numbers,
// else by locale-aware comparison of their texts (a missing value is "").
export function sortProcesses(list, column, direction = 'asc') {
  const sign = direction === 'desc' ? -1 : 1;
  return [...(list || [])].sort((a, b) => {
    const x = a[column];
    const y = b[column];
    const c =
      typeof x === 'number' && typeof y === 'number'
        ? x - y
        : String(x ?? '').localeCompare(String(y ?? ''));
    return c * sign;
  });
}

// The sort after choosing a column: the current one flips its direction,
// another sorts ascending by it.
export const nextSort = (sort, column) =>
  sort.column === column
    ? { column, direction: sort.direction === 'asc' ? 'desc' : 'asc' }
    : { column, direction: 'asc' };

// --- users --------------------------------------------------------------

// The first six privileges as labels, and how many more there are.
export function privilegeLabels(privileges, shown = 6) {
  const all = Array.isArray(privileges) ? privileges : [];
  return { labels: all.slice(0, shown), more: Math.max(0, all.length - shown) };
}

// --- auto-refresh, remembered per connection for the page's life ---------

const autoRefresh = new Map();
export const autoRefreshFor = (id) => autoRefresh.get(id) === true;
export const rememberAutoRefresh = (id, on) => autoRefresh.set(id, !!on);
export const _forgetAutoRefresh = () => autoRefresh.clear();

// --- a periodic reload ---------------------------------------------------

// Calls load every ms milliseconds until stopped. A tick that comes while
// the previous load still runs is skipped, and nothing starts once stopped.
// run() loads now (unless a load is running) and returns its promise.
export function createPoller(load, ms, timers = globalThis) {
  let running = null;
  let stopped = false;
  let handle = null;
  function run() {
    if (stopped) return Promise.resolve();
    if (running) return running;
    running = Promise.resolve()
      .then(load)
      .catch((err) => console.error('reload failed:', err))
      .finally(() => (running = null));
    return running;
  }
  return {
    run,
    start() {
      if (stopped || handle !== null) return;
      handle = timers.setInterval(run, ms);
    },
    stop() {
      stopped = true;
      if (handle !== null) timers.clearInterval(handle);
      handle = null;
    },
    // Stops the timer but allows start() again (the dashboard's "Auto").
    pause() {
      if (handle !== null) timers.clearInterval(handle);
      handle = null;
    },
    get busy() {
      return running !== null;
    },
  };
}

// One fetch of a screen that shows whatever arrived: resolves with what the
// call brought and no error, or with fallback and the rejection's text, so
// that the part of the screen it fills can say why it is empty. Never
// rejects.
export async function settle(call, fallback) {
  try {
    return { value: await call(), error: '' };
  } catch (err) {
    return { value: fallback, error: errorText(err) };
  }
}
