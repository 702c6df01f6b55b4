import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';
import { render, screen, fireEvent, cleanup, act } from '@testing-library/svelte';

// What each bound call answers; a text in refuse makes that call reject
// with it.
const { backend, answer } = vi.hoisted(() => {
  const backend = { refuse: {}, features: [] };
  const answer = (name, value) => async () => {
    if (backend.refuse[name]) throw backend.refuse[name];
    return typeof value === 'function' ? value() : value;
  };
  return { backend, answer };
});

vi.mock('../../lib/api.js', () => ({
  GetDriverFeatures: vi.fn(answer('GetDriverFeatures', () => backend.features)),
  GetServerInfo: vi.fn(
    answer('GetServerInfo', { version: '10.11.6-MariaDB', type: 'mariadb', uptime: '61s' }),
  ),
  GetProcesses: vi.fn(
    answer('GetProcesses', () => [{ id: 7, user: 'app', host: 'h', command: 'Sleep', time: 3 }]),
  ),
  ListUsers: vi.fn(
    answer('ListUsers', [{ name: 'app', host: '%', privileges: ['SELECT'], locked: false }]),
  ),
  FlushPrivileges: vi.fn(answer('FlushPrivileges', null)),
  KillProcess: vi.fn(answer('KillProcess', null)),
  ListConnections: vi.fn(async () => []),
}));

import ServerDashboard from './ServerDashboard.svelte';

const settle = async () => {
  for (let i = 0; i < 8; i++) await act();
};
const tab = { id: 't1', type: 'server', connectionID: 'c1', title: 'Server' };
const textOf = (id) => screen.queryByTestId(id)?.textContent.trim() ?? null;

beforeEach(() => {
  backend.refuse = {};
  backend.features = ['users', 'process_list', 'flush'];
});
afterEach(() => cleanup());

describe('the server dashboard', () => {
  // Each failed fetch says why in the part it would have filled; the other
  // parts show what arrived.
  it.each([
    ['the information', 'GetServerInfo', 'info-error'],
    ['the processes', 'GetProcesses', 'processes-error'],
    ['the users', 'ListUsers', 'users-error'],
  ])('shows why %s could not be read, where they would be', async (_, call, where) => {
    backend.refuse[call] = `${call} refused: access denied`;
    render(ServerDashboard, { tab });
    await settle();
    expect(textOf(where)).toBe(`${call} refused: access denied`);
    const others = ['info-error', 'processes-error', 'users-error'].filter((w) => w !== where);
    for (const w of others) expect(screen.queryByTestId(w)).toBeNull();
    if (call !== 'GetServerInfo') {
      expect(screen.getByTestId('server-info').textContent).toContain('10.11.6-MariaDB');
    }
    if (call === 'GetProcesses') {
      expect(screen.queryByText('No processes found')).toBeNull();
    }
  });

  it('shows a failure of the processes in the count without a process list', async () => {
    backend.features = ['users'];
    backend.refuse.GetProcesses = 'not connected to database';
    render(ServerDashboard, { tab });
    await settle();
    expect(screen.queryByTestId('process-list')).toBeNull();
    expect(textOf('processes-error')).toBe('not connected to database');
  });

  it('shows a failure of the features as the load error, with Retry', async () => {
    backend.refuse.GetDriverFeatures = 'connection not found: c1';
    render(ServerDashboard, { tab });
    await settle();
    const line = screen.getByText(/connection not found: c1/);
    expect(line.querySelector('button').textContent).toBe('Retry');
    delete backend.refuse.GetDriverFeatures;
    await fireEvent.click(line.querySelector('button'));
    await settle();
    expect(screen.queryByText(/connection not found/)).toBeNull();
    expect(screen.getByTestId('process-list')).toBeTruthy();
  });

  it('keeps a process whose kill failed and says why; a refresh that reads clears it', async () => {
    backend.refuse.GetServerInfo = 'Lost connection to server during query';
    render(ServerDashboard, { tab });
    await settle();
    backend.refuse.KillProcess = 'Unknown thread id: 7';
    const row = screen.getByTestId('dash-process-row');
    await fireEvent.click(row.querySelector('button[title="Kill process"]'));
    await fireEvent.click(screen.getByText('Kill?'));
    await settle();
    expect(textOf('kill-error')).toBe('Unknown thread id: 7');
    expect(screen.getAllByTestId('dash-process-row')).toHaveLength(1);
    backend.refuse = {};
    await fireEvent.click(screen.getByTitle('Refresh'));
    await settle();
    for (const w of ['kill-error', 'info-error', 'processes-error', 'users-error']) {
      expect(screen.queryByTestId(w)).toBeNull();
    }
    expect(screen.getByTestId('server-info').textContent).toContain('10.11.6-MariaDB');
  });
});
