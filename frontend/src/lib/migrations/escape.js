// String literals for the generated files. Every name, default and comment
// written into a file goes through the function of that file's literal, so
// that no text can end the literal early or break a line: whatever a table
// holds, it stays data.

const hex2 = (c) => c.charCodeAt(0).toString(16).padStart(2, '0');
const CONTROL = /[\u0000-\u001f\u007f]/;

// PHP: a single-quoted string (only \\ and \' are escapes there) unless the
// text holds control characters; then a double-quoted one, whose escapes
// cover them, with "$" escaped against interpolation.
export function phpString(text) {
  const s = String(text ?? '');
  if (!CONTROL.test(s)) return "'" + s.replace(/\\/g, '\\\\').replace(/'/g, "\\'") + "'";
  const body = s.replace(/[\\"$\u0000-\u001f\u007f]/g, (c) => {
    if (c === '\\' || c === '"' || c === '$') return '\\' + c;
    if (c === '\n') return '\\n';
    if (c === '\r') return '\\r';
    if (c === '\t') return '\\t';
    return '\\x' + hex2(c);
  });
  return '"' + body + '"';
}

// Python: a single-quoted string with backslash escapes.
export function pythonString(text) {
  const body = String(text ?? '').replace(/[\\'\u0000-\u001f\u007f\u2028\u2029\u0085]/g, (c) => {
    if (c === '\\' || c === "'") return '\\' + c;
    if (c === '\n') return '\\n';
    if (c === '\r') return '\\r';
    if (c === '\t') return '\\t';
    const code = c.charCodeAt(0);
    return code > 0xff ? '\\u' + code.toString(16).padStart(4, '0') : '\\x' + hex2(c);
  });
  return "'" + body + "'";
}

// Ruby: a single-quoted string unless the text holds control characters;
// then a double-quoted one, with "#" escaped against interpolation.
export function rubyString(text) {
  const s = String(text ?? '');
  if (!CONTROL.test(s)) return "'" + s.replace(/\\/g, '\\\\').replace(/'/g, "\\'") + "'";
  return rubyDoubleQuoted(s);
}

function rubyDoubleQuoted(s) {
  const body = s.replace(/[\\"#\u0000-\u001f\u007f]/g, (c) => {
    if (c === '\\' || c === '"' || c === '#') return '\\' + c;
    if (c === '\n') return '\\n';
    if (c === '\r') return '\\r';
    if (c === '\t') return '\\t';
    return '\\x' + hex2(c);
  });
  return '"' + body + '"';
}

// Ruby symbol: :name for a plain name, else :"…".
export function rubySymbol(name) {
  const s = String(name ?? '');
  return /^[A-Za-z_][A-Za-z0-9_]*$/.test(s) ? ':' + s : ':' + rubyDoubleQuoted(s);
}

// JavaScript and TypeScript: a single-quoted string.
export function jsString(text) {
  const body = String(text ?? '').replace(/[\\'\u0000-\u001f\u007f\u2028\u2029]/g, (c) => {
    if (c === '\\' || c === "'") return '\\' + c;
    if (c === '\n') return '\\n';
    if (c === '\r') return '\\r';
    if (c === '\t') return '\\t';
    const code = c.charCodeAt(0);
    return code > 0xff ? '\\u' + code.toString(16).padStart(4, '0') : '\\x' + hex2(c);
  });
  return "'" + body + "'";
}

// A double-quoted string with JSON escapes (JavaScript, TypeScript, C#,
// Prisma); the line separators C# counts as line breaks are escaped too.
export function jsonString(text) {
  return JSON.stringify(String(text ?? '')).replace(
    /[\u007f-\u009f\u2028\u2029]/g,
    (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'),
  );
}

// A JavaScript object key: the name itself when it is an identifier, else
// quoted.
export function jsKey(name) {
  const s = String(name ?? '');
  return /^[A-Za-z_$][A-Za-z0-9_$]*$/.test(s) ? s : jsString(s);
}

// Text inside a /* */ comment or after "#" or "//": one line, never its
// comment's end.
export function commentText(text) {
  return String(text ?? '')
    .replace(/[\u0000-\u001f\u007f\u2028\u2029\u0085]+/g, ' ')
    .replace(/\*\//g, '* /');
}
