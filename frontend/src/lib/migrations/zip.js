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

function toBase64(bytes) {
  let text = '';
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK)
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK));
  return btoa(text);
}

export const zipFileName = (database) => database + '_migrations.zip';
