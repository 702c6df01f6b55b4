import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';
import { createLockController, parseTimeout } from './lock.js';

const settings = (fields = {}) => ({
  secureMode: 'true',
  secureTimeout: '0',
  secureLostFocus: 'false',
  securePassword: '',
  ...fields,
});

// A controller over fake timers whose settings the test can change.
function setup(fields, verify = vi.fn(async () => false)) {
  let current = settings(fields);
  const readSettings = vi.fn(async () => current);
  const lock = createLockController({ readSettings, verify });
  return {
    lock,
    verify,
    readSettings,
    change: (more) => (current = { ...current, ...more }),
    locked: () => lock.get().locked,
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('the lock timeout', () => {
  it.each([
    ['30', 30],
    ['0', 0],
    ['', 0],
    ['abc', 0],
    ['12.5', 0],
    ['60s', 0],
    [undefined, 0],
    [' 120 ', 120],
    ['-5', -5],
  ])('reads %j as %j', (text, want) => expect(parseTimeout(text)).toBe(want));
});

describe('the inactivity timer', () => {
  it('locks after the time-out and ignores activity while locked', async () => {
    const t = setup({ secureTimeout: '30' });
    await t.lock.configure();
    vi.advanceTimersByTime(29_999);
    expect(t.locked()).toBe(false);
    vi.advanceTimersByTime(1);
    expect(t.locked()).toBe(true);
    t.lock.activity();
    vi.advanceTimersByTime(120_000);
    expect(t.locked()).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('restarts on every activity', async () => {
    const t = setup({ secureTimeout: '30' });
    await t.lock.configure();
    for (let i = 0; i < 5; i++) {
      vi.advanceTimersByTime(20_000);
      t.lock.activity();
    }
    expect(t.locked()).toBe(false);
    vi.advanceTimersByTime(30_000);
    expect(t.locked()).toBe(true);
  });

  it('never locks with timeout 0 and focus loss off', async () => {
    const t = setup({ secureTimeout: '0' });
    await t.lock.configure();
    t.lock.activity();
    t.lock.focusLost();
    t.lock.visibility(true);
    vi.advanceTimersByTime(3_600_000);
    t.lock.visibility(false);
    expect(t.locked()).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('does nothing while secure mode is off', async () => {
    const t = setup({ secureMode: 'false', secureTimeout: '30', secureLostFocus: 'true' });
    await t.lock.configure();
    t.lock.activity();
    t.lock.focusLost();
    vi.advanceTimersByTime(60_000);
    expect(t.locked()).toBe(false);
  });

  it.each([
    ['the time-out set to Never', { secureTimeout: '0' }],
    ['secure mode turned off', { secureMode: 'false' }],
  ])('calls off a pending lock when %s', async (_, change) => {
    const t = setup({ secureTimeout: '30' });
    await t.lock.configure();
    vi.advanceTimersByTime(20_000);
    t.change(change);
    await t.lock.configure();
    vi.advanceTimersByTime(600_000);
    expect(t.locked()).toBe(false);
  });

  it('turning secure mode off unlocks; a failed settings read changes nothing', async () => {
    const t = setup({ secureTimeout: '30' });
    await t.lock.configure();
    vi.advanceTimersByTime(30_000);
    expect(t.locked()).toBe(true);

    t.readSettings.mockRejectedValueOnce(new Error('store closed'));
    t.change({ secureMode: 'false' });
    await t.lock.configure();
    expect(t.locked()).toBe(true);

    await t.lock.configure();
    expect(t.locked()).toBe(false);
  });
});

describe('focus loss and hiding', () => {
  it('locks at once on focus loss when set; a short hide afterwards keeps the lock', async () => {
    const t = setup({ secureLostFocus: 'true' });
    await t.lock.configure();
    t.lock.focusLost();
    expect(t.locked()).toBe(true);
    t.lock.visibility(true);
    vi.advanceTimersByTime(3_000);
    t.lock.visibility(false);
    expect(t.locked()).toBe(true);
  });

  it.each([
    [61_000, true],
    [60_000, true],
    [59_000, false],
  ])('timeout 60, hidden for %i ms: locked %s', async (ms, want) => {
    const t = setup({ secureTimeout: '60' });
    await t.lock.configure();
    t.lock.visibility(true);
    // The timer may be held back while hidden: only the time hidden counts.
    vi.setSystemTime(Date.now() + ms);
    t.lock.visibility(false);
    expect(t.locked()).toBe(want);
  });

  it.each([
    [5_001, true],
    [5_000, false],
    [3_000, false],
  ])('focus loss on, hidden for %i ms: locked %s', async (ms, want) => {
    const t = setup({ secureLostFocus: 'true' });
    await t.lock.configure();
    t.lock.visibility(true);
    vi.setSystemTime(Date.now() + ms);
    t.lock.visibility(false);
    expect(t.locked()).toBe(want);
  });

  it('becoming visible without having been hidden does nothing', async () => {
    const t = setup({ secureTimeout: '1', secureLostFocus: 'true' });
    await t.lock.configure();
    t.lock.visibility(false);
    expect(t.locked()).toBe(false);
  });
});

describe('unlocking', () => {
  it('without a password unlocks at once and restarts the timer', async () => {
    const t = setup({ secureTimeout: '30' });
    await t.lock.configure();
    vi.advanceTimersByTime(30_000);
    expect(await t.lock.unlock()).toBe(true);
    expect(t.locked()).toBe(false);
    expect(t.verify).not.toHaveBeenCalled();
    vi.advanceTimersByTime(30_000);
    expect(t.locked()).toBe(true);
  });

  it('with a password checks the typed text; a wrong one keeps the text and the lock', async () => {
    const verify = vi.fn(async (p) => p === 'open sesame');
    const t = setup({ secureLostFocus: 'true', securePassword: '$2a$10$hash' }, verify);
    await t.lock.configure();
    t.lock.focusLost();

    t.lock.setPassword('guess');
    expect(await t.lock.unlock()).toBe(false);
    expect(t.lock.get()).toMatchObject({
      locked: true,
      password: 'guess',
      error: 'Incorrect password',
    });

    t.lock.setPassword('open sesame');
    expect(await t.lock.unlock()).toBe(true);
    expect(t.lock.get()).toMatchObject({ locked: false, password: '', error: '' });
    expect(verify.mock.calls.map((c) => c[0])).toEqual(['guess', 'open sesame']);
  });

  it('a failed check stays locked and says why', async () => {
    const verify = vi.fn(async () => {
      throw new Error('store closed');
    });
    const t = setup({ secureLostFocus: 'true', securePassword: 'x' }, verify);
    await t.lock.configure();
    t.lock.focusLost();
    t.lock.setPassword('pw');
    expect(await t.lock.unlock()).toBe(false);
    expect(t.lock.get()).toMatchObject({ locked: true, error: 'store closed' });
  });
});
