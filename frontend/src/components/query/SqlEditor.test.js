import { describe, it, expect, vi, afterEach } from 'vitest';
import { render, cleanup, fireEvent } from '@testing-library/svelte';
import { tick } from 'svelte';
import { EditorView } from '@codemirror/view';
import { startCompletion, completionStatus, currentCompletions } from '@codemirror/autocomplete';
import { language } from '@codemirror/language';
import { MySQL, PostgreSQL, StandardSQL } from '@codemirror/lang-sql';
import SqlEditor from './SqlEditor.svelte';
import { theme } from '../../lib/stores/theme.js';

// CodeMirror measures text with ranges; jsdom has no layout, so give ranges
// empty rectangles.
if (typeof Range !== 'undefined' && !Range.prototype.getClientRects) {
  Range.prototype.getClientRects = () => ({
    length: 0,
    item: () => null,
    [Symbol.iterator]: [][Symbol.iterator],
  });
  Range.prototype.getBoundingClientRect = () => ({
    x: 0,
    y: 0,
    left: 0,
    top: 0,
    right: 0,
    bottom: 0,
    width: 0,
    height: 0,
  });
}

function mount(props = {}) {
  const r = render(SqlEditor, { props });
  const content = r.container.querySelector('.cm-content');
  const view = EditorView.findFromDOM(r.container.querySelector('.cm-editor'));
  return { ...r, content, view };
}

const key = (target, init) =>
  target.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('SqlEditor', () => {
  it('starts with the value and reports a typed change as "input" with the whole text', async () => {
    const { view, component } = mount({ value: 'SELECT 1' });
    expect(view.state.doc.toString()).toBe('SELECT 1');
    const seen = [];
    component.$on('input', (e) => seen.push(e.detail));
    view.dispatch({
      changes: { from: 8, insert: ', 2' },
      selection: { anchor: 11 },
      userEvent: 'input.type',
    });
    expect(seen).toEqual(['SELECT 1, 2']);
  });

  it('replaces the document with a new value from outside, and not with its own text handed back', async () => {
    const { view, component } = mount({ value: 'SELECT 1' });
    const seen = [];
    component.$on('input', (e) => seen.push(e.detail));
    // The owner hands back exactly what the editor reported: the cursor stays.
    view.dispatch({ changes: { from: 8, insert: ' AS one' }, selection: { anchor: 10 } });
    component.$set({ value: 'SELECT 1 AS one' });
    await tick();
    expect(view.state.selection.main.head).toBe(10);
    // A different value replaces the whole document, without an echo.
    component.$set({ value: 'SELECT 2' });
    await tick();
    expect(view.state.doc.toString()).toBe('SELECT 2');
    expect(seen).toEqual(['SELECT 1 AS one']);
  });

  it('emits "execute" on Mod-Enter without inserting a line', () => {
    const { view, content, component } = mount({ value: 'SELECT 1' });
    const run = vi.fn();
    component.$on('execute', run);
    key(content, { key: 'Enter', code: 'Enter', keyCode: 13, ctrlKey: true });
    expect(run).toHaveBeenCalledTimes(1);
    expect(view.state.doc.toString()).toBe('SELECT 1');
  });

  it('formats on Mod-Shift-f and reports the formatted text', () => {
    const { view, content, component } = mount({ value: 'select a from t', dialect: 'sqlite' });
    const seen = [];
    component.$on('input', (e) => seen.push(e.detail));
    key(content, { key: 'F', code: 'KeyF', keyCode: 70, ctrlKey: true, shiftKey: true });
    expect(view.state.doc.toString()).toBe('SELECT\n  a\nFROM\n  t');
    expect(seen).toEqual(['SELECT\n  a\nFROM\n  t']);
  });

  it('formatQuery keeps a text it cannot parse; getQuery gives the selection or everything', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { view, component } = mount({ value: "SELECT 'open" });
    component.formatQuery();
    expect(view.state.doc.toString()).toBe("SELECT 'open");
    expect(component.getQuery()).toBe("SELECT 'open");
    view.dispatch({ selection: { anchor: 0, head: 6 } });
    expect(component.getQuery()).toBe('SELECT');
  });

  it('Tab indents and Shift-Tab outdents when no completion is open', () => {
    const { view, content } = mount({ value: 'x' });
    view.dispatch({ selection: { anchor: 0 } });
    key(content, { key: 'Tab', code: 'Tab', keyCode: 9 });
    expect(view.state.doc.toString()).toMatch(/^\s+x$/);
    key(content, { key: 'Tab', code: 'Tab', keyCode: 9, shiftKey: true });
    expect(view.state.doc.toString()).toBe('x');
  });

  it('switches the SQL language when the dialect changes', async () => {
    const { view, component } = mount({ dialect: 'mysql' });
    expect(view.state.facet(language)).toBe(MySQL.language);
    component.$set({ dialect: 'postgresql' });
    await tick();
    expect(view.state.facet(language)).toBe(PostgreSQL.language);
    component.$set({ dialect: 'oracle' });
    await tick();
    expect(view.state.facet(language)).toBe(StandardSQL.language);
  });

  it('follows the page theme', async () => {
    theme.set('light');
    const { view } = mount();
    expect(view.state.facet(EditorView.darkTheme)).toBe(false);
    theme.set('dark');
    await tick();
    expect(view.state.facet(EditorView.darkTheme)).toBe(true);
  });

  it('completes from its own source only; Tab accepts the completion', async () => {
    const schema = { databases: [], tables: { shop: ['sellers'] }, columns: {} };
    const { view, content } = mount({ value: 'sel', schema, database: 'shop' });
    view.dispatch({ selection: { anchor: 3 } });
    startCompletion(view);
    await vi.waitFor(() => expect(completionStatus(view.state)).toBe('active'));
    expect(currentCompletions(view.state).map((o) => o.label)).toEqual(['SELECT', 'sellers']);
    // CodeMirror ignores an accept key within its interaction delay (75 ms)
    // after the list opens.
    await new Promise((r) => setTimeout(r, 100));
    key(content, { key: 'Tab', code: 'Tab', keyCode: 9 });
    expect(view.state.doc.toString()).toBe('SELECT ');
  });

  it('takes a new schema and database for completion', async () => {
    const { view, component } = mount({
      value: 'o',
      schema: { tables: { shop: ['orders'] } },
      database: 'shop',
    });
    view.dispatch({ selection: { anchor: 1 } });
    component.$set({ schema: { tables: { shop: ['orders'], hr: ['offices'] } }, database: 'hr' });
    await tick();
    startCompletion(view);
    await vi.waitFor(() => expect(completionStatus(view.state)).toBe('active'));
    expect(
      currentCompletions(view.state)
        .filter((o) => o.type === 'class')
        .map((o) => o.label),
    ).toEqual(['offices']);
  });

  it('offers Copy, Cut, Paste and Select All on right click; Copy without a selection copies everything', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', {
      value: { writeText, readText: vi.fn() },
      configurable: true,
    });
    const { container, getByText, queryByTestId } = mount({ value: 'SELECT 1' });
    await fireEvent.contextMenu(container.querySelector('.cm-content'), {
      clientX: 10,
      clientY: 10,
    });
    await tick();
    await tick();
    const menu = queryByTestId('context-menu');
    expect([...menu.querySelectorAll('button')].map((b) => b.textContent)).toEqual([
      'Copy',
      'Cut',
      'Paste',
      'Select All',
    ]);
    expect(menu.querySelectorAll('[role="separator"]').length).toBe(1);
    await fireEvent.click(getByText('Copy'));
    expect(writeText).toHaveBeenCalledWith('SELECT 1');
  });

  it('Cut removes the selection only once the clipboard took it', async () => {
    const writeText = vi
      .fn()
      .mockRejectedValueOnce(new Error('denied'))
      .mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', {
      value: { writeText, readText: vi.fn() },
      configurable: true,
    });
    const { container, view, getByText } = mount({ value: 'SELECT 1' });
    const cutOnce = async () => {
      view.dispatch({ selection: { anchor: 6, head: 8 } });
      await fireEvent.contextMenu(container.querySelector('.cm-content'), {
        clientX: 10,
        clientY: 10,
      });
      await tick();
      await tick();
      await fireEvent.click(getByText('Cut'));
      await vi.waitFor(() => expect(writeText).toHaveBeenCalled());
      await tick();
    };
    await cutOnce();
    expect(view.state.doc.toString()).toBe('SELECT 1');
    writeText.mockClear();
    await cutOnce();
    expect(writeText).toHaveBeenCalledWith(' 1');
    await vi.waitFor(() => expect(view.state.doc.toString()).toBe('SELECT'));
  });

  it('Paste replaces the selection with the clipboard text; a refused clipboard changes nothing', async () => {
    const readText = vi.fn().mockRejectedValueOnce(new Error('denied')).mockResolvedValue('2');
    Object.defineProperty(navigator, 'clipboard', {
      value: { writeText: vi.fn(), readText },
      configurable: true,
    });
    const { container, view, getByText } = mount({ value: 'SELECT 1' });
    const pasteOnce = async () => {
      view.dispatch({ selection: { anchor: 7, head: 8 } });
      await fireEvent.contextMenu(container.querySelector('.cm-content'), {
        clientX: 10,
        clientY: 10,
      });
      await tick();
      await tick();
      await fireEvent.click(getByText('Paste'));
      await vi.waitFor(() => expect(readText).toHaveBeenCalled());
      await tick();
    };
    await pasteOnce();
    expect(view.state.doc.toString()).toBe('SELECT 1');
    readText.mockClear();
    await pasteOnce();
    await vi.waitFor(() => expect(view.state.doc.toString()).toBe('SELECT 2'));
  });
});
