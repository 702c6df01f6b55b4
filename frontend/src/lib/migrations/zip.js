// The ZIP archive of the generated files: one folder "migrations" holding
// each file under a name that cannot leave it.
import JSZip from 'jszip';

// Only A–Z a–z 0–9 _ . - remain, with no leading "."; a name taken before is
// numbered (name_2.ext, name_3.ext, …), so that no file is lost.
export function archiveNames(names) {
  const taken = new Set();
  return names.map((raw) => {
    let s = String(raw ?? '')
      .replace(/[^A-Za-z0-9_.-]/g, '')
      .replace(/^\.+/, '');
    if (s === '') s = 'file';
    let name = s;
    const dot = s.lastIndexOf('.');
    const [base, ext] = dot > 0 ? [s.slice(0, dot), s.slice(dot)] : [s, ''];
    for (let n = 2; taken.has(name.toLowerCase()); n++) name = `${base}_${n}${ext}`;
    taken.add(name.toLowerCase());
    return name;
  });
}

// The archive as Base64. The texts go in as UTF-8 bytes and the archive comes
// out as bytes, encoded by the platform's own coders: JSZip's script coders
// take several times longer.
export async function zipFiles(files) {
  const zip = new JSZip();
  const folder = zip.folder('migrations');
  const names = archiveNames(files.map((f) => f.name));
  const utf8 = new TextEncoder();
  files.forEach((f, i) => folder.file(names[i], utf8.encode(f.content), { binary: true }));
  return toBase64(await zip.generateAsync({ type: 'uint8array' }));
}

// Base64 of bytes, written as ASCII bytes and read as one string: no
// string of every byte is made on the way.
const ALPHABET = new TextEncoder().encode(
  'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/',
);
export function toBase64(bytes) {
  const n = bytes.length;
  const out = new Uint8Array(Math.ceil(n / 3) * 4);
  let o = 0;
  let i = 0;
  for (; i + 2 < n; i += 3) {
    const v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out[o++] = ALPHABET[v >> 18];
    out[o++] = ALPHABET[(v >> 12) & 63];
    out[o++] = ALPHABET[(v >> 6) & 63];
    out[o++] = ALPHABET[v & 63];
  }
  if (i < n) {
    const two = i + 1 < n;
    const v = (bytes[i] << 16) | (two ? bytes[i + 1] << 8 : 0);
    out[o++] = ALPHABET[v >> 18];
    out[o++] = ALPHABET[(v >> 12) & 63];
    out[o++] = two ? ALPHABET[(v >> 6) & 63] : 61;
    out[o++] = 61;
  }
  return new TextDecoder().decode(out);
}

export const zipFileName = (database) => database + '_migrations.zip';
