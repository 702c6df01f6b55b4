import { describe, it, expect, vi, afterEach } from 'vitest';
import {
  connectionsActiveText,
  dialogHost,
  dashboardHost,
  createUserHost,
  dropUserQuestion,
  managementEntries,
  showUpdateNotice,
  openDownloadPage,
  formatUptime,
  maxConnections,
  gauge,
  filterProcesses,
  sortProcesses,
  nextSort,
  privilegeLabels,
  autoRefreshFor,
  rememberAutoRefresh,
  createPoller,
} from './admin.js';

describe('uptime', () => {
  it.each([
    ['86400s', '1d 0h 0m'],
    ['90061', '1d 1h 1m'],
    ['3700', '1h 1m'],
    ['59s', '0m 59s'],
    ['2 days 03:04:05', '2d 3h 4m'],
    ['1 day 00:00:01', '1d 0h 0m'],
    ['03:04:05', '3h 4m'],
    ['00:00:07.25', '0m 7s'],
    ['3 days', '3d 0h 0m'],
    ['1h2m5s', '1h 2m'],
    ['50h0m0s', '2d 2h 0m'],
    ['2m5s', '2m 5s'],
    ['', '—'],
    [undefined, '—'],
    ['n/a', 'n/a'],
    ['12 parsecs', '12 parsecs'],
  ])('%j shows %j', (text, shown) => {
    expect(formatUptime(text)).toBe(shown);
  });
});

describe('the connections gauge', () => {
  it.each([
    [85, '#ef4444', '85% used'],
    [81, '#ef4444', '81% used'],
    [80, '#f97316', '80% used'],
    [61, '#f97316', '61% used'],
    [60, '#22c55e', '60% used'],
  ])('%i of 100', (active, color, label) => {
    const g = gauge(active, 100);
    expect(g.percent).toBe(active);
    expect(g.color).toBe(color);
    expect(g.label).toBe(label);
  });
  it('is full at most, and absent without a maximum', () => {
    expect(gauge(250, 200).percent).toBe(100);
    expect(gauge(5, 0)).toBeNull();
    expect(maxConnections({ variables: {} })).toBe(0);
    expect(maxConnections({ version: '1' })).toBe(0);
    expect(maxConnections(null)).toBe(0);
  });
  it('reads max_connections, else MaxConnections', () => {
    expect(maxConnections({ variables: { max_connections: '151' } })).toBe(151);
    expect(maxConnections({ variables: { MaxConnections: '32767' } })).toBe(32767);
    expect(maxConnections({ variables: { max_connections: 'lots', MaxConnections: '9' } })).toBe(9);
  });
});

describe('the process list', () => {
  const list = [
    { id: 10, user: 'app', host: 'h1', database: 'shop', command: 'Query', time: 10, state: '' },
    { id: 9, user: 'ROOT', host: 'h2', database: '', command: 'Sleep', time: 9, state: '' },
    { id: 123, user: 'x', host: 'rooted-box', command: 'Sleep', time: 2 },
    { id: 4, user: 'x', host: 'h', database: 'root_db', command: 'Sleep', time: 1 },
    { id: 5, user: 'x', host: 'h', command: 'Root', time: 1 },
    { id: 6, user: 'x', host: 'h', command: 'Query', state: 'rooting', time: 1 },
    { id: 7, user: 'x', host: 'h', command: 'Query', info: 'select * from Root', time: 1 },
  ];
  it('filters "root" over every text field, in any case', () => {
    expect(filterProcesses(list, 'root').map((p) => p.id)).toEqual([9, 123, 4, 5, 6, 7]);
    expect(filterProcesses(list, '  ').length).toBe(list.length);
  });
  it('matches the id as text', () => {
    expect(filterProcesses(list, '12').map((p) => p.id)).toEqual([123]);
  });
  it('sorts Time(s) numerically, reversed on the second click', () => {
    let sort = nextSort({ column: 'id', direction: 'asc' }, 'time');
    expect(sort).toEqual({ column: 'time', direction: 'asc' });
    const two = [list[0], list[1]];
    expect(sortProcesses(two, sort.column, sort.direction).map((p) => p.time)).toEqual([9, 10]);
    sort = nextSort(sort, 'time');
    expect(sort.direction).toBe('desc');
    expect(sortProcesses(two, sort.column, sort.direction).map((p) => p.time)).toEqual([10, 9]);
  });
  it('sorts texts by locale, a missing value as empty', () => {
    expect(sortProcesses(list.slice(0, 3), 'database').map((p) => p.id)).toEqual([9, 123, 10]);
  });
});

describe('the users', () => {
  it('shows six privilege labels and the number of the others', () => {
    const eight = ['SELECT', 'INSERT', 'UPDATE', 'DELETE', 'CREATE', 'DROP', 'ALTER', 'INDEX'];
    expect(privilegeLabels(eight)).toEqual({ labels: eight.slice(0, 6), more: 2 });
    expect(privilegeLabels(eight.slice(0, 6)).more).toBe(0);
    expect(privilegeLabels(undefined)).toEqual({ labels: [], more: 0 });
  });
  it('names empty hosts "localhost" in the dialogs and "%" on the dashboard', () => {
    expect(dialogHost('')).toBe('localhost');
    expect(dialogHost('%')).toBe('%');
    expect(dashboardHost('')).toBe('%');
    expect(dashboardHost('10.0.0.1')).toBe('10.0.0.1');
    expect(dropUserQuestion({ name: "o'brien", host: '' })).toBe(
      `Drop user "o'brien"@"localhost"? This cannot be undone.`,
    );
  });
  it.each([
    ['mysql', 'localhost', 'localhost'],
    ['mariadb', '', 'localhost'],
    ['mariadb', '%', '%'],
    ['postgresql', 'localhost', ''],
    ['mssql', 'anything', ''],
  ])('%s with host field %j creates at %j', (type, field, host) => {
    expect(createUserHost(type, field)).toBe(host);
  });
});

describe('the status bar', () => {
  it.each([
    [0, '0 connections active'],
    [1, '1 connection active'],
    [2, '2 connections active'],
  ])('%i', (n, text) => expect(connectionsActiveText(n)).toBe(text));

  it('offers the entries the features allow', () => {
    expect(managementEntries(['sql'])).toEqual({
      users: false,
      flush: false,
      processes: false,
      any: false,
    });
    expect(managementEntries(['key_value', 'flush'])).toEqual({
      users: false,
      flush: true,
      processes: false,
      any: true,
    });
    expect(managementEntries(null).any).toBe(false);
  });

  it('shows the update notice only with updateRequired', () => {
    expect(showUpdateNotice({ isBeta: true, updateRequired: true })).toBe(true);
    expect(showUpdateNotice({ isBeta: true, updateRequired: false, latestVersion: 'v2' })).toBe(
      false,
    );
    expect(showUpdateNotice(null)).toBe(false);
  });

  it('opens the download page only when the record names one', () => {
    const open = vi.fn(async () => null);
    expect(openDownloadPage({ updateRequired: true }, open)).toBe(false);
    expect(open).not.toHaveBeenCalled();
    expect(openDownloadPage({ downloadPage: 'https://example.test/download' }, open)).toBe(true);
    expect(open).toHaveBeenCalledWith('https://example.test/download');
  });
});

describe('auto-refresh memory', () => {
  it('keeps the choice per connection across reopening, off for another', () => {
    expect(autoRefreshFor('c1')).toBe(false);
    rememberAutoRefresh('c1', true);
    expect(autoRefreshFor('c1')).toBe(true);
    expect(autoRefreshFor('c2')).toBe(false);
    rememberAutoRefresh('c1', false);
    expect(autoRefreshFor('c1')).toBe(false);
  });
});

describe('a periodic reload', () => {
  afterEach(() => vi.useRealTimers());

  it('starts no second load while a slow one runs, and none once stopped', async () => {
    vi.useFakeTimers();
    let finish;
    const load = vi.fn(() => new Promise((r) => (finish = r)));
    const poller = createPoller(load, 5000);
    poller.run();
    poller.start();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(load).toHaveBeenCalledTimes(1);
    finish();
    await vi.advanceTimersByTimeAsync(5000);
    expect(load).toHaveBeenCalledTimes(2);
    finish();
    poller.stop();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(load).toHaveBeenCalledTimes(2);
    await poller.run();
    expect(load).toHaveBeenCalledTimes(2);
  });

  it('loads once per period when each load is quick', async () => {
    vi.useFakeTimers();
    const load = vi.fn(async () => {});
    const poller = createPoller(load, 3000);
    poller.start();
    await vi.advanceTimersByTimeAsync(9000);
    expect(load).toHaveBeenCalledTimes(3);
    poller.pause();
    await vi.advanceTimersByTimeAsync(9000);
    expect(load).toHaveBeenCalledTimes(3);
    poller.start();
    await vi.advanceTimersByTimeAsync(3000);
    expect(load).toHaveBeenCalledTimes(4);
    poller.stop();
  });
});
