import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';
import { render, screen, fireEvent, cleanup, act } from '@testing-library/svelte';

const backend = vi.hoisted(() => ({ settings: {}, refuse: new Set() }));

vi.mock('../../lib/api.js', () => ({
  GetAllSettings: vi.fn(async () => ({ ...backend.settings })),
  GetSetting: vi.fn(async () => 'en'),
  SetSetting: vi.fn(async (key, value) => {
    if (backend.refuse.has(key)) throw 'database is locked';
    backend.settings[key] = value;
  }),
  SetSecurePassword: vi.fn(async () => null),
}));

import SettingsPanel from './SettingsPanel.svelte';
import { SetSetting, SetSecurePassword } from '../../lib/api.js';

const settle = async () => {
  for (let i = 0; i < 6; i++) await act();
};
const field = (name) => document.querySelector(`[data-field=${name}]`);

beforeEach(() => {
  backend.settings = {
    theme: 'dark',
    fontSize: '14',
    pageSize: '100',
    wordWrap: 'false',
    autoComplete: 'true',
    aiEnabled: 'false',
    aiProvider: 'openai',
    aiModel: 'gpt-4o-mini',
    aiApiKey: '',
    secureMode: 'false',
    secureTimeout: '0',
    secureLostFocus: 'false',
    securePassword: '',
    ostrelSshIntegration: 'false',
    schemaLayout: 'database',
  };
  backend.refuse = new Set();
  SetSetting.mockClear();
  SetSecurePassword.mockClear();
});
afterEach(() => cleanup());

describe('the settings screen', () => {
  it('shows the stored value again at once when a write fails', async () => {
    backend.refuse = new Set(['pageSize', 'wordWrap']);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(SettingsPanel);
    await settle();
    const rows = field('pageSize');
    rows.value = '500';
    await fireEvent.change(rows);
    await settle();
    expect(SetSetting).toHaveBeenCalledWith('pageSize', '500');
    expect(rows.value).toBe('100');
    await fireEvent.click(field('wordWrap'));
    await settle();
    expect(field('wordWrap').getAttribute('aria-checked')).toBe('false');
    expect(error).toHaveBeenCalledWith('Failed to save setting', 'pageSize', 'database is locked');
    error.mockRestore();
  });

  it('shows the security block only with secure mode, and checks the passwords', async () => {
    render(SettingsPanel);
    await settle();
    expect(screen.queryByTestId('security-block')).toBeNull();
    await fireEvent.click(field('secureMode'));
    await settle();
    expect(SetSetting).toHaveBeenCalledWith('secureMode', 'true');
    expect(screen.getByTestId('password-heading').textContent.trim()).toBe('Set unlock password');
    await fireEvent.input(screen.getByPlaceholderText('New password'), { target: { value: 'a' } });
    await fireEvent.input(screen.getByPlaceholderText('Confirm password'), {
      target: { value: 'b' },
    });
    await fireEvent.click(screen.getByText('Save password'));
    await settle();
    expect(screen.getByTestId('password-error').textContent.trim()).toBe('Passwords do not match');
    expect(SetSecurePassword).not.toHaveBeenCalled();
  });
});
