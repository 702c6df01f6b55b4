// DejaVu Sans for the dictionary's PDF, taken at build time from Debian's
// fonts-dejavu-core and fetched from the page's own files only when a text
// needs it.
import normalUrl from '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf?url';
import boldUrl from '/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf?url';
import { base64 } from './document.js';

const cache = new Map();

export function loadDejaVu(style) {
  const url = style === 'bold' ? boldUrl : normalUrl;
  if (!cache.has(url)) {
    const p = fetch(url)
      .then((r) => {
        if (!r.ok) throw new Error('font not found: ' + url);
        return r.arrayBuffer();
      })
      .then(base64);
    p.catch(() => cache.delete(url));
    cache.set(url, p);
  }
  return cache.get(url);
}
