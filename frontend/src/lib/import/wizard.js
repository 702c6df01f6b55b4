// What the import wizard decides, apart from its view: the automatic
// mapping, the rows the preview shows and how a cell's text is cut.

export const STEPS = ['select', 'preview', 'mapping', 'importing', 'done'];
// The step bar's stages and the step each stands for.
export const STAGES = [
  { step: 'select', key: 'import.step_select' },
  { step: 'preview', key: 'import.step_preview' },
  { step: 'mapping', key: 'import.step_mapping' },
  { step: 'importing', key: 'import.step_import' },
];
export const PREVIEW_ROWS = 10;
export const CELL_CHARS = 100;

// The part of a path after its last "/", or the whole path.
export function fileName(path) {
  const s = String(path || '');
  const i = s.lastIndexOf('/');
  return i < 0 ? s : s.slice(i + 1);
}

// The table's column names from its structure (none without one).
export function tableColumns(structure) {
  const cols = structure && Array.isArray(structure.columns) ? structure.columns : [];
  return cols.map((c) => String((c && c.name) ?? ''));
}

// Each file column mapped to the table column of the same name ignoring
// letter case, the others to "" (skipped).
export function autoMapping(preview, columns) {
  const mapping = {};
  const fileColumns = preview && Array.isArray(preview.columns) ? preview.columns : [];
  for (const c of fileColumns) {
    const name = String(c.name ?? '');
    const match = columns.find((t) => t.toLowerCase() === name.toLowerCase());
    mapping[name] = match ?? '';
  }
  return mapping;
}

export const mappedCount = (mapping) =>
  Object.values(mapping || {}).filter((v) => v !== '' && v != null).length;

// A value as the preview shows it: null stays null (the grid marks it), a
// text of more than 100 characters is cut to 100 and "...".
export function previewCell(value) {
  if (value === null || value === undefined) return null;
  const text = typeof value === 'string' ? value : JSON.stringify(value);
  return text.length > CELL_CHARS ? text.slice(0, CELL_CHARS) + '...' : text;
}

export function previewGrid(preview) {
  const cols = preview && Array.isArray(preview.columns) ? preview.columns : [];
  const rows = preview && Array.isArray(preview.rows) ? preview.rows : [];
  return {
    columns: cols.map((c) => ({ name: String(c.name ?? ''), type: String(c.type ?? '') })),
    rows: rows.slice(0, PREVIEW_ROWS).map((r) => cols.map((_, i) => previewCell(r[i]))),
    more: rows.length > PREVIEW_ROWS,
  };
}

// The stage's state in the step bar for the current step.
export function stageState(stage, step) {
  const at = STEPS.indexOf(step);
  const of = STEPS.indexOf(stage);
  if (step === 'done' || of < at) return 'done';
  return of === at ? 'current' : 'todo';
}
