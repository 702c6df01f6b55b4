import { describe, it, expect, afterEach } from 'vitest';
import { render, fireEvent, cleanup, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import ConfirmDialog from './ConfirmDialog.svelte';

afterEach(cleanup);

// Renders an open dialog and records the answers it dispatches.
function open(props = {}) {
  const answers = [];
  const r = render(ConfirmDialog, { show: true, message: 'Drop it?', ...props });
  r.component.$on('confirm', () => answers.push('confirm'));
  r.component.$on('cancel', () => answers.push('cancel'));
  return { ...r, answers };
}
const button = (name) => screen.getByRole('button', { name });

describe('the confirmation dialog', () => {
  it.each([
    ['the action', () => button('Close anyway'), ['confirm']],
    ['Cancel', () => button('Cancel'), ['cancel']],
    ['the close sign', () => button('Close'), ['cancel']],
  ])('answers once and closes on %s', async (_, target, want) => {
    const { answers } = open({ title: 'Unsaved' });
    await fireEvent.click(target());
    await tick();
    expect(answers).toEqual(want);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('answers Escape as a cancel', async () => {
    const { answers } = open();
    await fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    await tick();
    expect(answers).toEqual(['cancel']);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('stays open for an action that may fail, refuses a second run while busy, shows the failure', async () => {
    const { component, answers } = open({
      confirmLabel: 'Delete',
      busyLabel: 'Deleting…',
      closeOnConfirm: false,
      'data-testid': 'kv-delete-dialog',
    });
    await fireEvent.click(button('Delete'));
    expect(answers).toEqual(['confirm']);
    expect(screen.getByRole('dialog')).toBeTruthy();

    component.$set({ busy: true });
    await tick();
    const action = screen.getByTestId('kv-delete-dialog-confirm');
    expect(action.textContent).toBe('Deleting…');
    expect(action.disabled).toBe(true);
    await fireEvent.click(action);
    expect(answers).toEqual(['confirm']);

    component.$set({ busy: false, error: "NOPERM no 'del' command" });
    await tick();
    expect(screen.getByTestId('kv-delete-dialog-error').textContent).toBe(
      "NOPERM no 'del' command",
    );
    expect(action.disabled).toBe(false);
    expect(action.textContent).toBe('Delete');

    // Left with its failure, Escape is a cancel again.
    await fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    await tick();
    expect(answers).toEqual(['confirm', 'cancel']);
  });

  it('closed by the screen after the action ran, it answers nothing more', async () => {
    const { component, answers } = open({ closeOnConfirm: false });
    await fireEvent.click(button('Close anyway'));
    component.$set({ busy: true });
    await tick();
    component.$set({ busy: false, show: false });
    await tick();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(answers).toEqual(['confirm']);
  });

  it('holds its buttons and failure inside the body that carries the test id', () => {
    open({
      heading: 'Drop "t"?',
      error: 'refused',
      variant: 'primary',
      'data-testid': 'tree-dialog',
      'data-kind': 'dropTable',
      confirmTestid: 'dialog-confirm',
      errorTestid: 'dialog-error',
    });
    const body = screen.getByTestId('tree-dialog');
    expect(body.dataset.kind).toBe('dropTable');
    expect(body.textContent).toContain('This cannot be undone');
    expect(body.querySelector('h3').textContent).toBe('Drop "t"?');
    expect(body.querySelector('[data-testid=dialog-confirm]').className).toContain('primary');
    expect(body.querySelector('[data-testid=dialog-error]').textContent).toBe('refused');
    expect(body.querySelectorAll('button').length).toBe(2);
  });

  it('draws no warning without a heading', () => {
    open();
    expect(screen.getByTestId('confirm-message').textContent).toBe('Drop it?');
    expect(screen.queryByText('This cannot be undone')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
