// The open rows of a data grid: for each row being edited (by its position
// in the grid's rows) the loaded and current value of every column, and the
// errors by column. A grid edits one row at a time or several at once; the
// order rows were opened in is kept, since "save all" follows it.
import { loadRow, changedColumns, hashArguments } from './edit.js';
import { errorText } from '../bridge.js';
import { rowSource } from './store.js';

export class OpenRows {
  // multiple: several rows may be open at once.
  constructor({ multiple = false } = {}) {
    this.multiple = multiple;
    this.byPos = new Map();
    this.order = [];
  }

  get size() {
    return this.order.length;
  }
  has(pos) {
    return this.byPos.has(pos);
  }
  get(pos) {
    return this.byPos.get(pos);
  }
  // The single open row's position, or null (the first opened when several).
  get first() {
    return this.order.length ? this.order[0] : null;
  }

  // Opens row pos with the values of row (an array in column order). An open
  // row stays as it is. In single mode the other open row is closed first.
  open(pos, names, row) {
    if (this.byPos.has(pos)) return false;
    if (!this.multiple) this.clear();
    const { current, loaded } = loadRow(names, row);
    this.byPos.set(pos, { current, loaded, errors: {} });
    this.order.push(pos);
    return true;
  }

  close(pos) {
    if (!this.byPos.delete(pos)) return false;
    this.order = this.order.filter((p) => p !== pos);
    return true;
  }

  clear() {
    this.byPos.clear();
    this.order = [];
  }

  // Sets a column's value; error is that value's validation error ('' when
  // valid), which replaces the column's old one.
  set(pos, name, value, error = '') {
    const o = this.byPos.get(pos);
    if (!o) return false;
    o.current[name] = value;
    const errors = { ...o.errors };
    if (error) errors[name] = error;
    else delete errors[name];
    o.errors = errors;
    return true;
  }

  // Adds errors (by column) to an open row, keeping the others.
  addErrors(pos, errors) {
    const o = this.byPos.get(pos);
    if (o) o.errors = { ...o.errors, ...errors };
  }

  // The changed columns of an open row, in column order ([] when not open).
  changed(pos, names) {
    const o = this.byPos.get(pos);
    return o ? changedColumns(names, o.current, o.loaded) : [];
  }

  hasErrors(pos) {
    const o = this.byPos.get(pos);
    return !!o && Object.keys(o.errors).length > 0;
  }
  anyErrors() {
    return this.order.some((p) => this.hasErrors(p));
  }
  // How many open rows have a change.
  changedCount(names) {
    return this.order.filter((p) => this.changed(p, names).length > 0).length;
  }
}

// What starting to edit row pos does in single mode: "none" when the row is
// open already, "save" when another open row has changes (that row is saved
// instead and pos is not opened), else "open".
export function startAction(open, pos, names) {
  if (open.has(pos)) return 'none';
  if (!open.multiple && open.size > 0 && open.changed(open.first, names).length > 0) return 'save';
  return 'open';
}

// What a key pressed while rows are open does: "cancel" for Escape; "save"
// for Enter without Shift (and not while an input method composes) when the
// focus is in an open row or the edit bar and not on a button or list, which
// do their own thing with Enter; otherwise null.
//   focus: { inEditor, tag } of the focused element.
export function keyAction({ key, shiftKey = false, isComposing = false }, focus) {
  if (key === 'Escape') return 'cancel';
  if (key !== 'Enter' || shiftKey || isComposing) return null;
  if (!focus || !focus.inEditor) return null;
  const tag = String(focus.tag || '').toUpperCase();
  if (tag === 'BUTTON' || tag === 'SELECT') return null;
  return 'save';
}

// The editing of one grid, as a store (subscribe gives the session itself
// after every change): the open rows, saving one or all of them through the
// owner's save callback, the message a save leaves, and the hash menu.
// setup() takes the grid's current names, rows and callbacks:
//   validate(name, value) → error text or ''
//   save({ pos, row, current, loaded, changed }) → changes written into row
//   hash(value, algorithm, cost, prefix) → hashed text
//   onMessage(text, pos) the message line and the row it belongs to ('' clears)
//   onSaved(pos, changes) after a row was written
export class EditSession {
  constructor({ multiple = false } = {}) {
    this.open = new OpenRows({ multiple });
    this.saving = false;
    this.hashing = false;
    this.menu = null; // { pos, column, x, y }
    this.version = 0; // bumped when a saved row changes in place
    this.messagePos = null;
    this.names = [];
    this.rows = [];
    this.callbacks = {};
    this.subscribers = new Set();
  }

  subscribe(fn) {
    this.subscribers.add(fn);
    fn(this);
    return () => this.subscribers.delete(fn);
  }
  changed() {
    for (const fn of this.subscribers) fn(this);
  }

  setup({ names, rows, validate, save, hash, onMessage, onSaved, fixBeforeSave }) {
    this.names = names;
    this.rows = rows;
    this.callbacks = { validate, save, hash, onMessage, onSaved, fixBeforeSave };
  }
  message(text, pos = null) {
    this.messagePos = text ? pos : null;
    if (this.callbacks.onMessage) this.callbacks.onMessage(text, text ? pos : null);
  }
  validate(name, value) {
    return this.callbacks.validate ? this.callbacks.validate(name, value) || '' : '';
  }

  // Starts editing row pos: "open" when it opened, "save" when the open row
  // was saved instead (single mode), "none" when nothing happened.
  start(pos) {
    const action = startAction(this.open, pos, this.names);
    if (action === 'save') this.saveOne(this.open.first);
    if (action !== 'open') return action;
    if (!this.open.multiple) this.message('');
    this.menu = null;
    this.open.open(pos, this.names, rowSource(this.rows).row(pos));
    this.changed();
    return 'open';
  }
  close(pos) {
    if (!this.open.close(pos)) return;
    if (this.messagePos === pos) this.message('');
    if (this.menu && this.menu.pos === pos) this.menu = null;
    this.changed();
  }
  closeAll() {
    this.open.clear();
    this.menu = null;
    this.message('');
    this.changed();
  }
  setValue(pos, name, value) {
    if (this.open.set(pos, name, value, this.validate(name, value))) this.changed();
  }

  // Saves one open row; resolves false when it leaves a message.
  async saveRow(pos) {
    const o = this.open.get(pos);
    if (!o) return true;
    const changed = this.open.changed(pos, this.names);
    if (!changed.length) {
      this.close(pos);
      return true;
    }
    const failing = {};
    for (const n of changed) {
      const e = this.validate(n, o.current[n]);
      if (e) failing[n] = e;
    }
    if (Object.keys(failing).length) {
      this.open.addErrors(pos, failing);
      this.message(this.callbacks.fixBeforeSave, pos);
      this.changed();
      return false;
    }
    const source = rowSource(this.rows);
    const row = source.row(pos);
    let changes;
    try {
      changes = await this.callbacks.save({
        pos,
        row,
        current: o.current,
        loaded: o.loaded,
        changed,
      });
    } catch (err) {
      if (this.open.get(pos) === o) this.message(errorText(err), pos);
      return false;
    }
    if (Array.isArray(row) && changes) {
      this.names.forEach((n, i) => {
        if (Object.prototype.hasOwnProperty.call(changes, n)) source.set(pos, i, changes[n]);
      });
    }
    this.version++;
    if (this.callbacks.onSaved) this.callbacks.onSaved(pos, changes);
    if (this.open.get(pos) === o) this.close(pos);
    this.changed();
    return true;
  }
  // Saves one row, or every open row in the order they were opened until one
  // leaves a message; one save runs at a time.
  async saveOne(pos) {
    if (pos === null) return;
    await this.saving_(() => this.saveRow(pos));
  }
  async saveAll() {
    await this.saving_(async () => {
      for (const pos of [...this.open.order]) if (!(await this.saveRow(pos))) break;
    });
  }
  async saving_(run) {
    if (this.saving || !this.callbacks.save) return;
    this.saving = true;
    this.message('');
    this.changed();
    try {
      await run();
    } finally {
      this.saving = false;
      this.changed();
    }
  }

  // The hash menu of column name in row pos, under the button's rectangle;
  // the same button again closes it.
  toggleMenu(pos, name, rect) {
    const same = this.menu && this.menu.pos === pos && this.menu.column === name;
    this.menu = same ? null : { pos, column: name, x: rect.left, y: rect.bottom + 2 };
    this.changed();
  }
  closeMenu() {
    this.menu = null;
    this.changed();
  }
  // Hashes the menu's column with the entry's algorithm (bcrypt with its
  // rounds and prefix); the hash replaces the value and clears its error.
  async chooseHash(entry, rounds = 10, prefix = '2a') {
    const m = this.menu;
    this.menu = null;
    this.changed();
    const o = m && this.open.get(m.pos);
    if (!o || !this.callbacks.hash) return;
    const args = hashArguments(o.current[m.column], entry, rounds, prefix);
    if (!args) return;
    this.hashing = true;
    this.changed();
    try {
      const hashed = await this.callbacks.hash(args.value, args.algorithm, args.cost, args.prefix);
      if (this.open.get(m.pos) === o) this.open.set(m.pos, m.column, hashed, '');
    } catch (err) {
      if (this.open.get(m.pos) === o) this.open.addErrors(m.pos, { [m.column]: errorText(err) });
    } finally {
      this.hashing = false;
      this.changed();
    }
  }
}
