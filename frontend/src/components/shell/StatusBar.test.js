import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';
import { render, screen, fireEvent, cleanup, act } from '@testing-library/svelte';

const backend = vi.hoisted(() => ({ connections: [], features: {} }));

vi.mock('../../lib/api.js', () => ({
  ListConnections: vi.fn(async () => backend.connections),
  Connect: vi.fn(async () => null),
  Disconnect: vi.fn(async () => null),
  GetDriverFeatures: vi.fn(async (id) => backend.features[id] ?? null),
  ListUsers: vi.fn(async () => []),
  CreateUser: vi.fn(async () => null),
  DropUser: vi.fn(async () => null),
  ChangePassword: vi.fn(async () => null),
  FlushPrivileges: vi.fn(async () => {
    throw 'operation not supported by this driver';
  }),
  GetProcesses: vi.fn(async () => []),
  KillProcess: vi.fn(async () => null),
  GetSetting: vi.fn(async () => 'en'),
  SetSetting: vi.fn(async () => null),
}));
vi.mock('../../lib/bridge.js', async (orig) => ({
  ...(await orig()),
  openURL: vi.fn(async () => null),
}));

import StatusBar from './StatusBar.svelte';
import { connectionStore } from '../../lib/stores/connections.js';
import { openURL } from '../../lib/bridge.js';
import { FlushPrivileges, ListUsers, CreateUser, ChangePassword } from '../../lib/api.js';

const settle = async () => {
  for (let i = 0; i < 6; i++) await act();
};

// Makes the store hold these connections and connects the named ones; the
// last connected becomes active.
async function withConnections(list, connected) {
  backend.connections = list;
  await connectionStore.load();
  for (const id of [...connectionStore.state.connectedIds]) await connectionStore.disconnect(id);
  connectionStore.setActive(null);
  for (const id of connected) await connectionStore.connect(id);
}

beforeEach(() => {
  openURL.mockClear();
  FlushPrivileges.mockClear();
});
afterEach(() => cleanup());

describe('the status bar', () => {
  it('shows a SQLite connection without a chevron, and a click opens nothing', async () => {
    backend.features = { s1: ['sql', 'transactions', 'views', 'pragma'] };
    await withConnections([{ id: 's1', name: 'Chinook', type: 'sqlite' }], ['s1']);
    render(StatusBar);
    await settle();
    const button = screen.getByTestId('status-connection');
    expect(button.textContent.trim()).toBe('Chinook (sqlite)');
    expect(button.querySelector('.chevron')).toBeNull();
    await fireEvent.click(button);
    await settle();
    expect(screen.queryByTestId('status-menu')).toBeNull();
    expect(screen.getByTestId('status-count').textContent).toBe('1 connection active');
  });

  it('on Redis offers only Flush Privileges, and a refused flush alerts the reason', async () => {
    backend.features = { r1: ['key_value', 'pubsub', 'streams', 'flush'] };
    await withConnections(
      [
        { id: 'm1', name: 'Main', type: 'mysql' },
        { id: 'r1', name: 'Cache', type: 'redis' },
      ],
      ['m1', 'r1'],
    );
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    render(StatusBar);
    await settle();
    expect(screen.getByTestId('status-count').textContent).toBe('2 connections active');
    await fireEvent.click(screen.getByTestId('status-connection'));
    await settle();
    const menu = screen.getByTestId('status-menu');
    expect([...menu.querySelectorAll('button')].map((b) => b.textContent)).toEqual([
      'Flush Privileges',
    ]);
    await fireEvent.click(menu.querySelector('button'));
    await settle();
    expect(screen.queryByTestId('status-menu')).toBeNull();
    const dialog = screen.getByTestId('flush-dialog');
    expect(dialog.textContent).toContain('FLUSH PRIVILEGES');
    await fireEvent.click([...dialog.querySelectorAll('button')].at(-1));
    await settle();
    expect(FlushPrivileges).toHaveBeenCalledWith('r1');
    expect(alert).toHaveBeenCalledWith(
      'Flush privileges failed: operation not supported by this driver',
    );
    expect(screen.getByTestId('flush-dialog')).toBeTruthy();
    alert.mockRestore();
  });

  it('closes the menu on a click outside it', async () => {
    backend.features = { m1: ['users', 'flush', 'process_list'] };
    await withConnections([{ id: 'm1', name: 'Main', type: 'mysql' }], ['m1']);
    render(StatusBar);
    await settle();
    await fireEvent.click(screen.getByTestId('status-connection'));
    await settle();
    expect(screen.getByTestId('status-menu').textContent).toContain('Server Processes');
    await fireEvent.click(document.body);
    await settle();
    expect(screen.queryByTestId('status-menu')).toBeNull();
  });

  it('says "Not connected" when the active connection is not connected', async () => {
    await withConnections([{ id: 'm1', name: 'Main', type: 'mysql' }], []);
    connectionStore.setActive('m1');
    render(StatusBar);
    await settle();
    expect(screen.getByTestId('status-connection').textContent).toBe('Not connected');
    expect(screen.getByTestId('status-count').textContent).toBe('0 connections active');
  });

  it('shows the update notice only with updateRequired; click and Enter open the page', async () => {
    await withConnections([], []);
    const { component } = render(StatusBar, {
      betaInfo: { isBeta: true, updateRequired: false, latestVersion: 'v1.0.0-beta.14' },
    });
    await settle();
    expect(screen.queryByTestId('update-notice')).toBeNull();
    component.$set({
      betaInfo: {
        isBeta: true,
        updateRequired: true,
        downloadPage: 'https://ostreldb.example/download',
      },
    });
    await settle();
    const notice = screen.getByTestId('update-notice');
    expect(notice.textContent).toBe('↑ Update available');
    expect(notice.tabIndex).toBe(0);
    await fireEvent.click(notice);
    await fireEvent.keyDown(notice, { key: 'Enter' });
    expect(openURL.mock.calls).toEqual([
      ['https://ostreldb.example/download'],
      ['https://ostreldb.example/download'],
    ]);
    component.$set({ betaInfo: { isBeta: true, updateRequired: true } });
    await settle();
    await fireEvent.click(screen.getByTestId('update-notice'));
    expect(openURL).toHaveBeenCalledTimes(2);
  });

  // The users dialogs show a refusal where it happened and stay open: the
  // list's in the list's body, the create's and the password's in theirs.
  it('shows each refused users call in its own dialog', async () => {
    backend.features = { m1: ['users'] };
    await withConnections([{ id: 'm1', name: 'Main', type: 'mysql' }], ['m1']);
    const open = async () => {
      await fireEvent.click(screen.getByTestId('status-connection'));
      await settle();
      await fireEvent.click(screen.getByText('Manage Users'));
      await settle();
    };
    render(StatusBar);
    await settle();

    ListUsers.mockRejectedValueOnce("SELECT command denied to user 'low'@'%' for table `user`");
    await open();
    expect(screen.getByTestId('users-error').textContent).toBe(
      "SELECT command denied to user 'low'@'%' for table `user`",
    );
    expect(screen.queryByText('No users found')).toBeNull();

    ListUsers.mockResolvedValueOnce([{ name: 'app', host: '%', locked: false }]);
    await fireEvent.click(screen.getByText('Close'));
    await open();
    await fireEvent.click(screen.getByText('+ New User'));
    await settle();
    const form = screen.getByTestId('create-user-dialog');
    await fireEvent.input(form.querySelector('[data-field=name]'), { target: { value: 'x' } });
    await fireEvent.input(form.querySelector('[data-field=password]'), { target: { value: 'y' } });
    CreateUser.mockRejectedValueOnce("Operation CREATE USER failed for 'x'@'localhost'");
    await fireEvent.submit(form);
    await settle();
    expect(screen.getByTestId('create-error').textContent).toBe(
      "Operation CREATE USER failed for 'x'@'localhost'",
    );
    expect(screen.getByTestId('create-user-dialog')).toBeTruthy();
    await fireEvent.click(form.querySelector('button[type=button]'));
    await settle();

    await fireEvent.click(screen.getByText('Password'));
    await settle();
    const pw = screen.getByTestId('password-dialog');
    await fireEvent.input(pw.querySelector('[data-field=new-password]'), {
      target: { value: 'z' },
    });
    ChangePassword.mockRejectedValueOnce('Access denied; you need the CREATE USER privilege');
    await fireEvent.submit(pw);
    await settle();
    expect(screen.getByTestId('password-error').textContent).toBe(
      'Access denied; you need the CREATE USER privilege',
    );
    expect(screen.getByTestId('password-dialog')).toBeTruthy();
  });
});
