import { describe, it, expect, vi, beforeEach } from 'vitest';
import { get } from 'svelte/store';
import { createSidebarStore, clampSidebarWidth } from './sidebar.js';
import { createZoom, initialZoom, clampZoom, zoomKeyAction, ZOOM_KEY } from './zoom.js';
import { createConnectionStore, newConnectionRecord } from './connections.js';

function memoryStorage(init = {}) {
  const m = new Map(Object.entries(init));
  return {
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => m.set(k, String(v)),
    m,
  };
}

describe('sidebar', () => {
  it.each([
    [100, 180],
    [180, 180],
    [333, 333],
    [500, 500],
    [900, 500],
    ['x', 180],
  ])('width %j → %d', (px, want) => {
    const s = createSidebarStore();
    s.setWidth(px);
    expect(get(s).width).toBe(want);
    expect(clampSidebarWidth(px)).toBe(want);
  });
  it('starts 260 wide, expanded; toggle flips', () => {
    const s = createSidebarStore();
    expect(get(s)).toEqual({ width: 260, collapsed: false });
    s.toggle();
    expect(get(s).collapsed).toBe(true);
  });
});

describe('zoom', () => {
  it('steps by 10 within 70..150', () => {
    const storage = memoryStorage();
    const root = { style: {} };
    const z = createZoom(storage, root);
    z.apply(140);
    expect(z.in()).toBe(150);
    expect(z.in()).toBe(150);
    z.apply(70);
    expect(z.out()).toBe(70);
    expect(z.reset()).toBe(100);
    expect(root.style.fontSize).toBe('100%');
    expect(storage.getItem(ZOOM_KEY)).toBe('100');
    expect(clampZoom(10)).toBe(70);
  });

  it.each([
    ['a stored zoom wins', { [ZOOM_KEY]: '130' }, { fontSize: '16' }, 130],
    ['a stored zoom is clamped', { [ZOOM_KEY]: '400' }, {}, 150],
    ['fontSize 16 without a stored zoom gives 114', {}, { fontSize: '16' }, 114],
    ['no fontSize gives 100', {}, {}, 100],
    ['null settings give 100', {}, null, 100],
    ['tiny fontSize is clamped', {}, { fontSize: '4' }, 70],
  ])('%s', async (_name, stored, settings, want) => {
    expect(await initialZoom(memoryStorage(stored), async () => settings)).toBe(want);
  });

  it('a failing settings read gives 100', async () => {
    expect(
      await initialZoom(memoryStorage(), async () => {
        throw 'down';
      }),
    ).toBe(100);
  });

  it.each([
    [{ ctrlKey: true, key: '=' }, 'in'],
    [{ ctrlKey: true, key: '+' }, 'in'],
    [{ ctrlKey: true, key: 'x', code: 'NumpadAdd' }, 'in'],
    [{ ctrlKey: true, key: '-' }, 'out'],
    [{ ctrlKey: true, key: '0' }, 'reset'],
    [{ ctrlKey: false, key: '=' }, null],
    [{ ctrlKey: true, key: 't' }, null],
  ])('key %j → %s', (e, want) => expect(zoomKeyAction(e)).toBe(want));
});

describe('theme', () => {
  beforeEach(() => {
    vi.resetModules();
    document.documentElement.className = '';
  });
  async function load(getSetting, setSetting = async () => null) {
    vi.doMock('../api.js', () => ({
      GetSetting: vi.fn(getSetting),
      SetSetting: vi.fn(setSetting),
    }));
    const mod = await import('./theme.js');
    const api = await import('../api.js');
    return { theme: mod.theme, api };
  }
  it.each([
    ['light', 'light'],
    ['dark', 'dark'],
    ['', 'dark'],
    ['purple', 'dark'],
  ])('setting %j → %s', async (stored, want) => {
    const { theme } = await load(async () => stored);
    await theme.init();
    expect(get(theme)).toBe(want);
    expect(document.documentElement.classList.contains('theme-' + want)).toBe(true);
    expect(
      document.documentElement.classList.contains('theme-' + (want === 'dark' ? 'light' : 'dark')),
    ).toBe(false);
  });
  it('a failing read applies dark; toggle stores, set does not, a failed store is ignored', async () => {
    const { theme, api } = await load(
      async () => {
        throw 'no store';
      },
      async () => {
        throw 'ro';
      },
    );
    await theme.init();
    expect(get(theme)).toBe('dark');
    theme.toggle();
    await new Promise((r) => setTimeout(r, 0));
    expect(get(theme)).toBe('light');
    expect(document.documentElement.className).toBe('theme-light');
    expect(api.SetSetting).toHaveBeenCalledWith('theme', 'light');
    theme.set('dark');
    expect(api.SetSetting).toHaveBeenCalledTimes(1);
    expect(document.documentElement.className).toBe('theme-dark');
  });
});

describe('connectionStore', () => {
  function fake(list) {
    let stored = list.map((c) => ({ ...c }));
    return {
      ListConnections: vi.fn(async () => (stored.length ? stored.map((c) => ({ ...c })) : null)),
      SaveConnection: vi.fn(async (rec) => {
        stored = stored.map((c) => (c.id === rec.id ? { ...rec } : c));
        return rec.id;
      }),
      DeleteConnection: vi.fn(async (id) => {
        stored = stored.filter((c) => c.id !== id);
      }),
      Connect: vi.fn(async (id) => {
        if (id === 'bad') throw 'connection failed: refused';
      }),
      Disconnect: vi.fn(async () => null),
      TestConnection: vi.fn(async () => null),
      get stored() {
        return stored;
      },
    };
  }

  it('a null list or a failing load gives the empty list', async () => {
    const s = createConnectionStore(fake([]));
    expect(await s.load()).toEqual([]);
    const failing = createConnectionStore({
      ListConnections: async () => {
        throw 'x';
      },
    });
    expect(await failing.load()).toEqual([]);
  });

  it('re-ordering saves only moved connections, each whole: passwords stay exactly as stored', async () => {
    const b = fake([
      { id: 'a', name: 'A', password: 'pa', sshPassword: 'spa', sortOrder: 0, useSSH: true },
      { id: 'b', name: 'B', password: 'pb', sshPassword: 'spb', sortOrder: 1 },
      { id: 'c', name: 'C', sortOrder: 2, sshPassword: 's c' },
    ]);
    const s = createConnectionStore(b);
    await s.load();
    await s.updateSortOrder(['b', 'a', 'c', 'gone']);
    expect(b.SaveConnection).toHaveBeenCalledTimes(2);
    expect(b.stored).toEqual([
      { id: 'a', name: 'A', password: 'pa', sshPassword: 'spa', sortOrder: 1, useSSH: true },
      { id: 'b', name: 'B', password: 'pb', sshPassword: 'spb', sortOrder: 0 },
      { id: 'c', name: 'C', sortOrder: 2, sshPassword: 's c' },
    ]);
    expect(get(s).connections.map((c) => c.sortOrder)).toEqual([1, 0, 2]);
  });

  it('connect makes active and connected; disconnect keeps active; remove clears both', async () => {
    const b = fake([
      { id: 'a', name: 'A' },
      { id: 'b', name: 'B' },
    ]);
    const s = createConnectionStore(b);
    await s.load();
    await s.connect('a');
    expect(get(s.isConnected)('a')).toBe(true);
    expect(get(s.activeConnection).name).toBe('A');
    await s.disconnect('a');
    expect(get(s.isConnected)('a')).toBe(false);
    expect(get(s).activeConnectionId).toBe('a');
    await s.connect('a');
    await s.remove('a');
    expect(get(s).activeConnectionId).toBe(null);
    expect(get(s.isConnected)('a')).toBe(false);
    expect(get(s).connections.map((c) => c.id)).toEqual(['b']);
  });

  it('a failed connect passes the rejection on and changes nothing', async () => {
    const s = createConnectionStore(fake([{ id: 'bad' }]));
    await s.load();
    await expect(s.connect('bad')).rejects.toBe('connection failed: refused');
    expect(get(s).activeConnectionId).toBe(null);
    expect(get(s).connectedIds.size).toBe(0);
  });

  it.each([
    ['mysql', 3306],
    ['postgresql', 5432],
    ['redis', 6379],
    ['mongodb', 27017],
    ['sqlite', 3306],
  ])('a new %s connection uses port %d', (type, port) => {
    expect(newConnectionRecord(type)).toMatchObject({
      type,
      port,
      host: '127.0.0.1',
      username: 'root',
      sshPort: 22,
      id: '',
    });
  });
});
