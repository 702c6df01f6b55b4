import { describe, it, expect, vi, afterEach } from 'vitest';
import { render, screen, cleanup, act, fireEvent } from '@testing-library/svelte';

vi.mock('../../lib/api.js', () => ({
  ListConnections: vi.fn(async () => [
    { id: 'm', name: 'Docs', type: 'mongodb' },
    { id: 'p', name: 'Shop', type: 'postgresql' },
  ]),
  Connect: vi.fn(async () => null),
  GetDatabases: vi.fn(async () => ['shop']),
  GetTables: vi.fn(async () => [{ name: 'a' }, { name: 'b' }]),
  GetTableStructure: vi.fn(async () => {
    throw new Error('table vanished');
  }),
  SaveBinaryFileAs: vi.fn(async () => null),
}));

import MigrationGenerator from './MigrationGenerator.svelte';
import { connectionStore } from '../../lib/stores/connections.js';

const settle = async () => {
  for (let i = 0; i < 8; i++) await act();
};

afterEach(cleanup);

describe('MigrationGenerator', () => {
  it('offers no MongoDB or Redis connection, then a failed structure read keeps the choices', async () => {
    // The store as the connection list leaves it: a MongoDB connection connected.
    await connectionStore.load();
    await connectionStore.connect('m');
    render(MigrationGenerator);
    await settle();
    expect(screen.getByTestId('migrations-no-connections').textContent).toBe(
      'No connected databases',
    );
    expect(screen.getByText('Select connection first')).toBeTruthy();

    await connectionStore.connect('p');
    await settle();
    expect(screen.getByTestId('migrations-connection').textContent).toBe('Shop (postgresql)');
    expect(screen.getByTestId('migrations-heading').textContent).toBe('Tables (2/2)');

    await fireEvent.click(screen.getByTestId('migrations-generate'));
    await settle();
    expect(screen.getByTestId('migrations-error').textContent).toBe(
      'Failed to generate migrations: table vanished',
    );
    expect(screen.queryByTestId('migrations-results')).toBeNull();
    expect(screen.getByTestId('migrations-heading').textContent).toBe('Tables (2/2)');
  });
});
