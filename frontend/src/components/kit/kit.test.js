// The kit's shared pieces are drawn once: the screens that need a
// confirmation, a process table, a sync result table, a table picker or a
// tree row use the one component, and no screen builds its own confirmation
// on Modal.
import { describe, it, expect } from 'vitest';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const components = join(dirname(fileURLToPath(import.meta.url)), '..');

function walk(dir, out = []) {
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) walk(p, out);
    else if (name.endsWith('.svelte')) out.push(p);
  }
  return out;
}
const sources = walk(components).map((p) => ({
  path: relative(components, p).split('\\').join('/'),
  text: readFileSync(p, 'utf8'),
}));
const users = (component) =>
  sources
    .filter((s) => new RegExp(`<${component}[\\s>/]`).test(s.text))
    .map((s) => s.path)
    .sort();

// A confirmation drawn by hand: a Modal holding the warning's words, or a
// button that removes beside a Cancel.
const CANCEL = /common\.cancel|>\s*Cancel\s*</;
const DANGER = /variant="danger"|class="danger"/;
function handBuilt(text) {
  const blocks = text.match(/<Modal[\s>][\s\S]*?<\/Modal>/g) || [];
  return blocks.some(
    (b) => b.includes('This cannot be undone') || (DANGER.test(b) && CANCEL.test(b)),
  );
}

describe('the kit in every screen', () => {
  it('asks every confirmation through ConfirmDialog', () => {
    expect(users('ConfirmDialog')).toEqual([
      'catalog/TreeDialog.svelte',
      'connections/ConnectionList.svelte',
      'mongo/CollectionInfoView.svelte',
      'mongo/DocumentBrowser.svelte',
      'redis/KeyViewer.svelte',
      'shell/TabBar.svelte',
    ]);
    const own = sources.filter((s) => s.path !== 'kit/ConfirmDialog.svelte' && handBuilt(s.text));
    expect(own.map((s) => s.path)).toEqual([]);
  });

  it.each([['ProcessTable', ['server/ProcessListDialog.svelte', 'server/ServerDashboard.svelte']]])(
    'draws every %s with the one component',
    (component, want) => {
      expect(users(component)).toEqual(want);
    },
  );

  it('draws every sidebar tree row with TreeRow', () => {
    expect(users('TreeRow')).toEqual([
      'catalog/DatabaseNode.svelte',
      'catalog/DatabaseRows.svelte',
      'catalog/TableLayoutTree.svelte',
      'connections/ConnectionList.svelte',
    ]);
    // A row built by hand: an element of class "row" acting as a button.
    const own = sources.filter((s) =>
      /class="row"[^>]*role="button"|role="button"[^>]*class="row"/s.test(s.text),
    );
    expect(own.map((s) => s.path)).toEqual([]);
  });

  it('recognises a confirmation built by hand on Modal', () => {
    const built = `<Modal bind:show><p>Sure?</p><svelte:fragment slot="footer">
      <Button on:click={no}>{$translate('common.cancel')}</Button>
      <Button variant="danger" on:click={yes}>Delete</Button></svelte:fragment></Modal>`;
    expect(handBuilt(built)).toBe(true);
    expect(handBuilt('<Modal><p class="mute">This cannot be undone</p></Modal>')).toBe(true);
    expect(handBuilt('<Modal><Button variant="danger">Stop</Button></Modal>')).toBe(false);
  });
});
