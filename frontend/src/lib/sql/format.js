// Formatting of the editor's document with sql-formatter.
import { format } from 'sql-formatter';
import { formatterLanguage } from './dialect.js';

export const FORMAT_OPTIONS = Object.freeze({
  tabWidth: 2,
  keywordCase: 'upper',
  linesBetweenQueries: 2,
});

// The text formatted in the dialect's formatter language. A text the
// formatter cannot parse comes back unchanged (the error goes to the console),
// so a failed format never loses what the user wrote.
export function formatSql(text, dialect) {
  try {
    return format(text, { ...FORMAT_OPTIONS, language: formatterLanguage(dialect) });
  } catch (err) {
    console.error('Format error:', err);
    return text;
  }
}
