// The screens that fill tabs come in a chunk of their own, fetched as soon
// as the page starts; the root waits for it before it shows the shell. The
// page's test hook records that it arrived.
export const tabScreen = import('./TabScreen.svelte').then((m) => {
  if (typeof window !== 'undefined' && window.__ostrel) window.__ostrel.chunk = 'loaded';
  return m.default;
});
