import { describe, it, expect, vi, afterEach } from 'vitest';
import { render, screen, fireEvent, cleanup, act } from '@testing-library/svelte';

const backend = vi.hoisted(() => ({ deleteError: '' }));

vi.mock('../../lib/api.js', () => ({
  GetKeyValue: vi.fn(async () => ({ key: 'k', keyType: 'string', ttl: -1, value: 'v' })),
  DeleteRow: vi.fn(async () => {
    if (backend.deleteError) throw backend.deleteError;
    return null;
  }),
  ExecuteRedisCommand: vi.fn(async () => ({ rows: [] })),
  UpdateRow: vi.fn(async () => null),
  GetSetting: vi.fn(async () => 'en'),
  SetSetting: vi.fn(async () => null),
}));

import KeyViewer from './KeyViewer.svelte';
import { DeleteRow, GetKeyValue } from '../../lib/api.js';

const settle = async () => {
  for (let i = 0; i < 6; i++) await act();
};
const tab = { id: 't1', type: 'keyViewer', connectionID: 'r1', database: 'db0', table: 'k' };

afterEach(() => cleanup());

describe('the key viewer', () => {
  // The delete confirmation is where the user asked: a refusal stays there,
  // and a later delete that goes through closes it.
  it('keeps the delete confirmation open with the reason when the delete fails', async () => {
    backend.deleteError = "NOPERM this user has no permissions to run the 'del' command";
    render(KeyViewer, { tab });
    await settle();
    await fireEvent.click(screen.getByTestId('kv-delete'));
    await settle();
    await fireEvent.click(screen.getByTestId('kv-delete-confirm'));
    await settle();
    expect(DeleteRow).toHaveBeenCalledWith('r1', 'db0', 'k', {});
    const dialog = screen.getByRole('dialog');
    expect(dialog.querySelector('[data-testid=kv-delete-error]').textContent).toBe(
      backend.deleteError,
    );
    expect(screen.getByTestId('kv-delete-confirm').disabled).toBe(false);
    expect(screen.queryByTestId('kv-banner')).toBeNull();

    backend.deleteError = '';
    const reads = GetKeyValue.mock.calls.length;
    await fireEvent.click(screen.getByTestId('kv-delete-confirm'));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(GetKeyValue.mock.calls.length).toBe(reads + 1);
  });
});
