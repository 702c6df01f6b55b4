// The 22 languages, in the order the language prompt and the settings list
// them: code, English name, native name, and the region whose flag is shown.
export const LANGUAGES = [
  { code: 'en', name: 'English', native: 'English', region: 'us' },
  { code: 'th', name: 'Thai', native: 'ไทย', region: 'th' },
  { code: 'ja', name: 'Japanese', native: '日本語', region: 'jp' },
  { code: 'ko', name: 'Korean', native: '한국어', region: 'kr' },
  { code: 'vi', name: 'Vietnamese', native: 'Tiếng Việt', region: 'vn' },
  { code: 'zh', name: 'Chinese', native: '简体中文', region: 'cn' },
  { code: 'es', name: 'Spanish', native: 'Español', region: 'es' },
  { code: 'fr', name: 'French', native: 'Français', region: 'fr' },
  { code: 'de', name: 'German', native: 'Deutsch', region: 'de' },
  { code: 'pt', name: 'Portuguese', native: 'Português', region: 'br' },
  { code: 'ru', name: 'Russian', native: 'Русский', region: 'ru' },
  { code: 'pl', name: 'Polish', native: 'Polski', region: 'pl' },
  { code: 'nl', name: 'Dutch', native: 'Nederlands', region: 'nl' },
  { code: 'sv', name: 'Swedish', native: 'Svenska', region: 'se' },
  { code: 'no', name: 'Norwegian', native: 'Norsk', region: 'no' },
  { code: 'fi', name: 'Finnish', native: 'Suomi', region: 'fi' },
  { code: 'id', name: 'Indonesian', native: 'Bahasa Indonesia', region: 'id' },
  { code: 'ms', name: 'Malay', native: 'Bahasa Melayu', region: 'my' },
  { code: 'hi', name: 'Hindi', native: 'हिन्दी', region: 'in' },
  { code: 'lo', name: 'Lao', native: 'ພາສາລາວ', region: 'la' },
  { code: 'mn', name: 'Mongolian', native: 'Монгол', region: 'mn' },
  { code: 'km', name: 'Khmer', native: 'ភាសាខ្មែរ', region: 'kh' },
];

export const LANGUAGE_CODES = LANGUAGES.map((l) => l.code);
export const isLanguageCode = (code) => LANGUAGE_CODES.includes(code);
