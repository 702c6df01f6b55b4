// JSON values in the results grid: which cells hold JSON, their re-indented
// text for the viewer, and the viewer's colouring.
import { escapeHtml } from '../sql/highlight.js';

const parses = (text) => {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
};

// Whether a cell holds JSON: an object or array value always does; a text
// does when its column type names json or text, or it is shaped like an
// object or array, and it parses to an object or array. (A number or word in
// a text column is not offered as JSON.)
export function isJsonCell(value, type) {
  if (value !== null && typeof value === 'object') return true;
  if (typeof value !== 'string') return false;
  const t = value.trim();
  if (t[0] !== '{' && t[0] !== '[') return false;
  const lower = String(type ?? '').toLowerCase();
  const byType = lower.includes('json') || lower.includes('jsonb') || lower.includes('text');
  const byShape = (t.startsWith('{') && t.endsWith('}')) || (t.startsWith('[') && t.endsWith(']'));
  if (!byType && !byShape) return false;
  const p = parses(t);
  return p.ok && p.value !== null && typeof p.value === 'object';
}

// JSON text re-indented with two spaces. Works on the tokens, so numbers keep
// their exact text (a large integer is not rounded through a double).
export function prettyJson(value) {
  if (value !== null && typeof value === 'object') return JSON.stringify(value, null, 2);
  const text = String(value ?? '').trim();
  if (!parses(text).ok) return text;
  let out = '';
  let depth = 0;
  const nl = () => '\n' + '  '.repeat(depth);
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === '"') {
      let j = i + 1;
      while (j < text.length && text[j] !== '"') j += text[j] === '\\' ? 2 : 1;
      out += text.slice(i, j + 1);
      i = j;
    } else if (ch === '{' || ch === '[') {
      const close = ch === '{' ? '}' : ']';
      let j = i + 1;
      while (j < text.length && /\s/.test(text[j])) j++;
      if (text[j] === close) {
        out += ch + close;
        i = j;
      } else {
        depth++;
        out += ch + nl();
      }
    } else if (ch === '}' || ch === ']') {
      depth--;
      out += nl() + ch;
    } else if (ch === ',') {
      out += ',' + nl();
    } else if (ch === ':') {
      out += ': ';
    } else if (!/\s/.test(ch)) {
      out += ch;
    }
  }
  return out;
}

const NUMBER = /^-?\d+(\.\d+)?([eE][+-]?\d+)?/;
const WORD = /^(true|false|null)\b/;

// The viewer's coloured HTML: the text is escaped first, then object keys and
// the strings, numbers, true/false and null that follow a key's colon are
// wrapped in spans of their own class. Everything else stays escaped text.
export function colourJson(text) {
  const s = escapeHtml(text ?? '');
  let out = '';
  let afterColon = false;
  let i = 0;
  while (i < s.length) {
    const ch = s[i];
    if (ch === '"') {
      let j = i + 1;
      while (j < s.length && s[j] !== '"') j += s[j] === '\\' ? 2 : 1;
      const str = s.slice(i, Math.min(j + 1, s.length));
      let k = j + 1;
      while (k < s.length && /\s/.test(s[k])) k++;
      if (s[k] === ':' && !afterColon) out += `<span class="json-key">${str}</span>`;
      else if (afterColon) out += `<span class="json-string">${str}</span>`;
      else out += str;
      afterColon = false;
      i = j + 1;
      continue;
    }
    if (/\s/.test(ch)) {
      out += ch;
      i++;
      continue;
    }
    if (ch === ':') {
      out += ch;
      afterColon = true;
      i++;
      continue;
    }
    const rest = s.slice(i, i + 400);
    const num = /[-\d]/.test(ch) ? NUMBER.exec(rest) : null;
    const word = /[tfn]/.test(ch) ? WORD.exec(rest) : null;
    const tok = num || word;
    if (tok) {
      const cls = num ? 'json-number' : tok[1] === 'null' ? 'json-null' : 'json-boolean';
      out += afterColon ? `<span class="${cls}">${tok[0]}</span>` : tok[0];
      afterColon = false;
      i += tok[0].length;
      continue;
    }
    out += ch;
    afterColon = false;
    i++;
  }
  return out;
}
