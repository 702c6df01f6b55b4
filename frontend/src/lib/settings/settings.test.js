import { describe, it, expect, vi } from 'vitest';
import {
  zoomForFontSize,
  flipped,
  defaultModel,
  providerOf,
  keyPlaceholder,
  MODELS,
} from './panel.js';
import { createEditorSettings, editorSettingsOf } from '../stores/editor-settings.js';
import { get } from 'svelte/store';

describe('the settings screen', () => {
  it.each([
    [12, 86],
    [13, 93],
    [14, 100],
    [16, 114],
    [18, 129],
    [20, 143],
  ])('font size %i px zooms to %i %%', (px, pct) => expect(zoomForFontSize(px)).toBe(pct));

  it.each([
    ['true', 'false'],
    ['false', 'true'],
    ['', 'true'],
    ['TRUE', 'true'],
  ])('a switch holding %j writes %j', (held, written) => expect(flipped(held)).toBe(written));

  it('resets the model with the provider', () => {
    expect(defaultModel('anthropic')).toBe('claude-sonnet-4-6');
    expect(defaultModel('openai')).toBe('gpt-4o-mini');
    expect(providerOf('')).toBe('openai');
    expect(MODELS.anthropic.map(([v]) => v)).toContain(defaultModel('anthropic'));
    expect(keyPlaceholder('anthropic').startsWith('sk-ant-')).toBe(true);
  });
});

describe("the editor's settings", () => {
  it('read wordWrap and autoComplete, keeping the last on a failed read', async () => {
    expect(editorSettingsOf(null)).toEqual({ wordWrap: false, autoComplete: true });
    expect(editorSettingsOf({ wordWrap: 'true', autoComplete: 'false' })).toEqual({
      wordWrap: true,
      autoComplete: false,
    });
    const GetAllSettings = vi.fn(async () => ({ wordWrap: 'true', autoComplete: 'true' }));
    const s = createEditorSettings({ GetAllSettings });
    await s.load();
    expect(get(s)).toEqual({ wordWrap: true, autoComplete: true });
    GetAllSettings.mockRejectedValueOnce('store closed');
    await s.load();
    expect(get(s)).toEqual({ wordWrap: true, autoComplete: true });
  });
});
