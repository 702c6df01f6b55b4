// The CodeMirror language object of an editor's dialect (the choice itself is
// dialect.js's); apart so that only the editor's chunk loads CodeMirror.
import { MySQL, PostgreSQL, SQLite, StandardSQL } from '@codemirror/lang-sql';
import { editorLanguageName } from './dialect.js';

const LANGUAGES = { MySQL, PostgreSQL, SQLite, StandardSQL };

export const editorLanguage = (dialect) => LANGUAGES[editorLanguageName(dialect)];
