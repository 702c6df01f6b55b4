// The page's zoom: a whole percentage from 70 to 150 in steps of 10, applied
// as the font size of the document's root element (the page is laid out in
// rem) and remembered in local storage under "ostrel-font-size".
import { writable, get } from 'svelte/store';

export const ZOOM_MIN = 70;
export const ZOOM_MAX = 150;
export const ZOOM_STEP = 10;
export const ZOOM_KEY = 'ostrel-font-size';

export function clampZoom(value) {
  const n = Math.round(Number(value));
  if (!Number.isFinite(n)) return 100;
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, n));
}

export const zoomIn = (z) => clampZoom(z + ZOOM_STEP);
export const zoomOut = (z) => clampZoom(z - ZOOM_STEP);

// The zoom at start: the stored percentage, else the setting "fontSize"
// (pixels, 14 being 100 %), else 100.
export async function initialZoom(storage, getAllSettings) {
  let saved = null;
  try {
    saved = storage ? storage.getItem(ZOOM_KEY) : null;
  } catch {
    saved = null;
  }
  if (saved !== null && saved !== '' && Number.isFinite(Number(saved))) return clampZoom(saved);
  try {
    const all = await getAllSettings();
    const px =
      all && all.fontSize !== undefined && all.fontSize !== '' ? Number(all.fontSize) : NaN;
    if (Number.isFinite(px) && px > 0) return clampZoom((px / 14) * 100);
  } catch {
    // no settings: the default
  }
  return 100;
}

export function createZoom(storage, root) {
  const store = writable(100);
  function apply(value) {
    const z = clampZoom(value);
    store.set(z);
    if (root) root.style.fontSize = z + '%';
    try {
      if (storage) storage.setItem(ZOOM_KEY, String(z));
    } catch {
      // storage full or refused: the zoom still applies
    }
    return z;
  }
  return {
    subscribe: store.subscribe,
    apply,
    in: () => apply(zoomIn(get(store))),
    out: () => apply(zoomOut(get(store))),
    reset: () => apply(100),
    async restore(getAllSettings) {
      return apply(await initialZoom(storage, getAllSettings));
    },
  };
}

// Which key press is a zoom key: "in", "out", "reset" or null.
export function zoomKeyAction(e, isApple = false) {
  const mod = isApple ? e.metaKey : e.ctrlKey;
  if (!mod) return null;
  if (e.key === '+' || e.key === '=' || e.code === 'Equal' || e.code === 'NumpadAdd') return 'in';
  if (e.key === '-' || e.code === 'Minus' || e.code === 'NumpadSubtract') return 'out';
  if (e.key === '0' || e.code === 'Digit0' || e.code === 'Numpad0') return 'reset';
  return null;
}
