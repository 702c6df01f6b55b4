// What the settings screen offers and computes: the choices of each
// selector, the AI models of each provider, the page zoom of a font size,
// and the value a switch writes.

export const FONT_SIZES = [12, 13, 14, 15, 16, 18, 20];
export const ROWS_PER_PAGE = [25, 50, 100, 250, 500, 1000];
export const SCHEMA_LAYOUTS = [
  ['database', 'Database view'],
  ['table', 'Table view'],
];
export const PROVIDERS = [
  ['openai', 'OpenAI (ChatGPT)'],
  ['anthropic', 'Anthropic (Claude)'],
];
export const MODELS = {
  openai: [
    ['gpt-4o-mini', 'GPT-4o Mini'],
    ['gpt-4o', 'GPT-4o'],
    ['gpt-4-turbo', 'GPT-4 Turbo'],
  ],
  anthropic: [
    ['claude-opus-4-7', 'Claude Opus 4.7'],
    ['claude-sonnet-4-6', 'Claude Sonnet 4.6'],
    ['claude-haiku-4-5-20251001', 'Claude Haiku 4.5'],
  ],
};
export const LOCK_TIMEOUTS = [
  ['0', 'Never'],
  ['30', '30 seconds'],
  ['60', '1 minute'],
  ['120', '2 minutes'],
  ['300', '5 minutes'],
  ['600', '10 minutes'],
  ['1800', '30 minutes'],
];
export const ANTHROPIC_CONSOLE = 'https://console.anthropic.com';

// The provider as the screen treats it: "anthropic", or else "openai".
export const providerOf = (value) => (value === 'anthropic' ? 'anthropic' : 'openai');

// The model a provider change writes: the provider's default.
export const defaultModel = (provider) =>
  provider === 'anthropic' ? 'claude-sonnet-4-6' : 'gpt-4o-mini';

// The beginning of the vendor's key format, as the key field's placeholder.
export const keyPlaceholder = (provider) => (provider === 'anthropic' ? 'sk-ant-...' : 'sk-...');

// The value a switch writes: "false" when it holds exactly "true", else "true".
export const flipped = (value) => (value === 'true' ? 'false' : 'true');

// The page zoom (percent) of a font size in pixels, 14 px being 100 %.
export const zoomForFontSize = (px) => Math.round((Number(px) / 14) * 100);
