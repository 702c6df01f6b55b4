import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';
import { render, screen, fireEvent, cleanup, act } from '@testing-library/svelte';

const backend = vi.hoisted(() => ({
  settings: {},
  password: '',
}));

vi.mock('../../lib/api.js', () => ({
  GetAllSettings: vi.fn(async () => backend.settings),
  VerifySecurePassword: vi.fn(async (p) => backend.password === '' || p === backend.password),
}));

import LockScreen from './LockScreen.svelte';
import { VerifySecurePassword } from '../../lib/api.js';

// Lets the mocked calls and the component's updates settle.
const settle = async () => {
  for (let i = 0; i < 5; i++) await act();
};

beforeEach(() => {
  vi.useFakeTimers();
  VerifySecurePassword.mockClear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function lockAfterTimeout(fields, password = '') {
  backend.settings = {
    secureMode: 'true',
    secureTimeout: '30',
    secureLostFocus: 'false',
    securePassword: '',
    ...fields,
  };
  backend.password = password;
  const rendered = render(LockScreen);
  await settle();
  expect(screen.queryByText('Session Locked')).toBeNull();
  await act(() => vi.advanceTimersByTime(30_000));
  expect(screen.getByText('Session Locked')).toBeTruthy();
  return rendered;
}

describe('the lock overlay', () => {
  it('unlocks only with the stored password', async () => {
    await lockAfterTimeout({ securePassword: '$2a$10$stored' }, 'open sesame');
    const field = screen.getByPlaceholderText('Enter password to unlock');
    expect(field.type).toBe('password');
    expect(document.activeElement).toBe(field);

    // Moving the mouse while locked changes nothing.
    await fireEvent.mouseMove(window);
    await fireEvent.keyDown(window, { key: 'Escape' });
    await settle();
    expect(screen.getByText('Session Locked')).toBeTruthy();

    // Keys typed in the field go no further than the overlay.
    const shortcut = vi.fn();
    window.addEventListener('keydown', shortcut);
    await fireEvent.keyDown(field, { key: 'w', ctrlKey: true });
    window.removeEventListener('keydown', shortcut);
    expect(shortcut).not.toHaveBeenCalled();

    await fireEvent.input(field, { target: { value: 'wrong' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Unlock' }));
    await settle();
    expect(screen.getByText('Incorrect password')).toBeTruthy();
    expect(field.value).toBe('wrong');

    await fireEvent.input(field, { target: { value: 'open sesame' } });
    await fireEvent.keyDown(field, { key: 'Enter' });
    await settle();
    expect(screen.queryByText('Session Locked')).toBeNull();
    expect(VerifySecurePassword.mock.calls.map((c) => c[0])).toEqual(['wrong', 'open sesame']);
  });

  it('without a password shows the hint and any key unlocks', async () => {
    await lockAfterTimeout({});
    expect(screen.getByText('Click anywhere or press any key to unlock')).toBeTruthy();
    expect(screen.queryByPlaceholderText('Enter password to unlock')).toBeNull();
    const beneath = vi.fn();
    document.body.addEventListener('keydown', beneath);
    await fireEvent.keyDown(document.body, { key: 'Escape' });
    await settle();
    document.body.removeEventListener('keydown', beneath);
    expect(screen.queryByText('Session Locked')).toBeNull();
    // The key that unlocked does not reach the application.
    expect(beneath).not.toHaveBeenCalled();
    expect(VerifySecurePassword).not.toHaveBeenCalled();

    // Locks again after the next time-out; a click on the overlay unlocks.
    await act(() => vi.advanceTimersByTime(30_000));
    await fireEvent.click(screen.getByTestId('lock-screen'));
    await settle();
    expect(screen.queryByText('Session Locked')).toBeNull();
  });

  it('locks at once when the window loses focus with focus loss on', async () => {
    backend.settings = {
      secureMode: 'true',
      secureTimeout: '0',
      secureLostFocus: 'true',
      securePassword: '',
    };
    render(LockScreen);
    await settle();
    await fireEvent.blur(window);
    expect(screen.getByText('Session Locked')).toBeTruthy();
  });

  it('reads the settings again on configure: secure mode off unlocks', async () => {
    const { component } = await lockAfterTimeout({ securePassword: 'x' }, 'pw');
    backend.settings = { ...backend.settings, secureMode: 'false' };
    await act(() => component.configure());
    await settle();
    expect(screen.queryByText('Session Locked')).toBeNull();
  });
});
