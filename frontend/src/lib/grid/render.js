// The rows of a data grid that are not being edited, written straight into
// the document: a run of rows is a container whose row elements are kept
// and rewritten in place as the grid scrolls (only the cells whose value
// changed are touched), the way a plain list recycles its rows. A jump far
// down a large result then costs text writes, not new elements.
//
// Cells: null and missing values show "<NULL>", JSON values (see json.js) a
// button with a "JSON" badge for the viewer, anything else its text.
// Buttons carry data-action ("edit" or "json"); the grid handles their clicks
// for every row at once (see actionOf).
import { shownText } from './rows.js';
import { isJsonCell } from './json.js';

// What a cell shows: "null", "json" or "text", with its text.
export function cellView(value, type) {
  if (value === null || value === undefined) return { kind: 'null', text: '<NULL>' };
  if (isJsonCell(value, type)) return { kind: 'json', text: shownText(value) };
  return { kind: 'text', text: shownText(value) };
}

const el = (tag, className) => {
  const e = document.createElement(tag);
  if (className) e.className = className;
  return e;
};

function fillCell(td, view, labels) {
  if (view.kind === 'text') {
    td.textContent = view.text;
  } else if (view.kind === 'null') {
    const s = el('span', 'null');
    s.textContent = view.text;
    td.replaceChildren(s);
  } else {
    const b = el('button', 'json');
    b.type = 'button';
    b.dataset.action = 'json';
    const badge = el('span', 'badge');
    badge.title = labels.json;
    badge.textContent = 'JSON';
    const text = el('span', 'json-text');
    text.textContent = view.text;
    b.append(badge, text);
    td.replaceChildren(b);
  }
}

// The layout a run is made for: when any of it changes, its rows are made anew.
const shapeOf = (o) =>
  JSON.stringify([
    o.names,
    o.types,
    o.widths,
    o.width,
    o.actions,
    o.actionsWidth,
    o.editable,
    o.editOnHover,
    o.labels,
    o.ids,
  ]);

function makeRow(o) {
  const tr = el('tr', 'row');
  tr.setAttribute('role', 'row');
  tr.style.width = `${o.width}px`;
  if (o.ids.row) tr.dataset.testid = o.ids.row;
  if (o.actions) {
    const td = el('td', 'actions');
    td.setAttribute('role', 'cell');
    td.style.width = `${o.actionsWidth}px`;
    const b = el('button', o.editOnHover ? 'icon edit hover' : 'icon edit');
    b.dataset.action = 'edit';
    if (o.ids.edit) b.dataset.testid = o.ids.edit;
    b.disabled = !o.editable;
    const label = o.editable ? o.labels.editRow : o.labels.readOnly;
    b.title = label;
    b.setAttribute('aria-label', label);
    b.textContent = '✎';
    td.append(b);
    tr.append(td);
  }
  o.names.forEach((name, ci) => {
    const td = el('td', 'cell');
    td.setAttribute('role', 'cell');
    td.style.width = `${o.widths[ci]}px`;
    if (o.ids.cell) td.dataset.testid = o.ids.cell;
    td.dataset.column = name;
    td.dataset.ci = String(ci);
    tr.append(td);
  });
  // A blank after the cells (not laid out in the flex row) keeps the row's
  // text apart from the next row's, as with the page's other tables.
  tr.append(document.createTextNode(' '));
  return tr;
}

// Writes items ({ pos, row }) into the run container. o: { names, types,
// widths, width, actions, actionsWidth, editable, editOnHover, selected
// (a position or null when rows are not selectable), labels, ids }.
export function renderRun(container, items, o) {
  const shape = shapeOf(o);
  if (container.__shape !== shape) {
    container.replaceChildren();
    container.__shape = shape;
  }
  const rows = container.children;
  while (rows.length > items.length) container.lastElementChild.remove();
  const first = o.actions ? 1 : 0;
  for (let i = 0; i < items.length; i++) {
    const { pos, row } = items[i];
    let tr = rows[i];
    if (!tr) {
      tr = makeRow(o);
      container.append(tr);
    }
    if (tr.__pos !== pos) {
      tr.__pos = pos;
      tr.dataset.row = String(pos);
    }
    const isSelected = o.selected !== null && o.selected === pos;
    if (tr.__selected !== (o.selected === null ? null : isSelected)) {
      tr.__selected = o.selected === null ? null : isSelected;
      tr.classList.toggle('selected', isSelected);
      if (o.selected === null) tr.removeAttribute('aria-selected');
      else tr.setAttribute('aria-selected', String(isSelected));
    }
    const cells = tr.children;
    for (let ci = 0; ci < o.names.length; ci++) {
      const td = cells[first + ci];
      const v = Array.isArray(row) ? row[ci] : undefined;
      if (td.__set && td.__value === v) continue;
      const view = cellView(v, o.types[ci]);
      if (td.__set && td.__kind === view.kind && view.kind === 'text' && td.firstChild) {
        if (td.__text !== view.text) td.firstChild.data = view.text;
      } else {
        fillCell(td, view, o.labels);
      }
      td.__set = true;
      td.__value = v;
      td.__kind = view.kind;
      td.__text = view.text;
    }
  }
}

// A Svelte action over a run container: use:run={{ items, ...o }}.
export function run(node, params) {
  renderRun(node, params.items, params);
  return { update: (next) => renderRun(node, next.items, next) };
}

// What a click inside the rows asks for: { action: "edit" | "json", pos, ci }
// from the button's data-action and its row and cell, or null.
export function actionOf(target) {
  const button = target && target.closest ? target.closest('[data-action]') : null;
  if (!button) return null;
  const tr = button.closest('[data-row]');
  const td = button.closest('[data-ci]');
  return {
    action: button.dataset.action,
    pos: tr ? Number(tr.dataset.row) : null,
    ci: td ? Number(td.dataset.ci) : null,
  };
}
