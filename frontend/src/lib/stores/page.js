// The page's zoom, bound to the document's root element and local storage.
import { createZoom } from './zoom.js';

const storage = (() => {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
})();

export const zoom = createZoom(
  storage,
  typeof document !== 'undefined' ? document.documentElement : null,
);
