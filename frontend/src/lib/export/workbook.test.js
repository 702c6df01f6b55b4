import { describe, it, expect } from 'vitest';
import { createHash } from 'node:crypto';
import * as XLSX from 'xlsx';
import { ResultStore } from '../grid/store.js';
import { workbookBase64, resultSheetRows, STEP } from './workbook.js';
import { answerExport } from './job.js';
import { rowsMessage, exportBody } from './export-client.js';
import { bodyText, resultCsv, resultJson } from './result.js';

const cols = (...names) => names.map((name) => ({ name }));

// The workbook as it was made in one piece on the page's main thread: every
// row into an array of arrays, one sheet from it, then the workbook.
// (Compared by digest: a difference prints two lines, not two files.)
const digest = (base64) => createHash('sha256').update(base64).digest('hex');
function wholeWorkbook(columns, rows) {
  const sheet = XLSX.utils.aoa_to_sheet(resultSheetRows(columns, rows));
  const book = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(book, sheet, 'Data');
  return digest(
    XLSX.write(book, { bookType: 'xlsx', type: 'base64', compression: true, bookSST: true }),
  );
}

// Rows of every kind a result holds: integers, fractions, texts with
// quotes and line feeds, non-Latin text, empty text, null, booleans, dates,
// date-times with and without offsets, objects, arrays and big integers
// as text; n of them, each a little different.
function mixedRows(n) {
  const out = [];
  for (let r = 0; r < n; r++) {
    out.push([
      r,
      r % 7 === 0 ? null : r / 8,
      r % 5 === 0 ? '' : `name "${r}"\nline, ${'ü'.repeat(r % 3)}数`,
      r % 2 === 0,
      r % 11 === 0 ? null : `2024-0${1 + (r % 9)}-1${r % 10}`,
      `2024-03-0${1 + (r % 9)}T12:34:5${r % 10}${r % 3 === 0 ? '.25' : ''}${r % 4 === 0 ? 'Z' : ''}`,
      r % 13 === 0 ? { a: r, b: [1, 'x'] } : r % 17 === 0 ? [r] : '9007199254740993',
    ]);
  }
  return out;
}
const COLUMNS = cols('id', 'ratio', 'label', 'flag', 'day', 'at', 'extra');
const storeOf = (rows) => new ResultStore(COLUMNS.length).append(rows).finish();

describe('the workbook built in steps', () => {
  const n = 2 * STEP + 345;
  const rows = mixedRows(n);
  const edited = storeOf(rows);
  edited.set(3, 2, 'edited');
  edited.set(STEP + 1, 0, { kept: true });

  it.each([
    ['rows as arrays', rows],
    ['a result kept by column', storeOf(rows)],
    ['a result kept by column with edited cells', edited],
    ['no rows', []],
    ['one row', rows.slice(0, 1)],
  ])('has the bytes the one-piece workbook had: %s', (_, source) => {
    expect(digest(workbookBase64(XLSX, COLUMNS, source))).toBe(wholeWorkbook(COLUMNS, source));
  });

  it('has the bytes the one-piece workbook had without columns', () => {
    expect(digest(workbookBase64(XLSX, [], [[1, 2]]))).toBe(wholeWorkbook([], [[1, 2]]));
  });

  it('tells how many rows are in after each step', () => {
    const heard = [];
    workbookBase64(XLSX, COLUMNS, rows, (done, total) => heard.push([done, total]));
    expect(heard).toEqual([
      [STEP, n],
      [2 * STEP, n],
      [n, n],
    ]);
    const none = [];
    workbookBase64(XLSX, COLUMNS, [], (done, total) => none.push([done, total]));
    expect(none).toEqual([[0, 0]]);
  });

  it('is the same after the rows travel to the worker as a copy', () => {
    for (const source of [edited, rows]) {
      const message = structuredClone({
        format: 'excel',
        columns: COLUMNS,
        rows: rowsMessage(source),
      });
      const out = [];
      answerExport(XLSX, message, (m) => out.push(m));
      expect(digest(bodyText(out.at(-1).done))).toBe(wholeWorkbook(COLUMNS, source));
      expect(out.slice(0, -1).map((m) => m.progress)).toEqual([
        [STEP, n],
        [2 * STEP, n],
        [n, n],
      ]);
    }
    // The store the grid shows keeps its cells.
    expect(edited.cell(3, 2)).toBe('edited');
    expect(edited.cell(n - 1, 0)).toBe(n - 1);
  });

  it('passes a failure on as text', () => {
    const out = [];
    answerExport(
      {
        utils: {
          aoa_to_sheet: () => {
            throw new Error('no room');
          },
        },
      },
      { format: 'excel', columns: COLUMNS, rows: { rows } },
      (m) => out.push(m),
    );
    expect(out).toEqual([{ error: 'no room' }]);
  });

  it('is built on this thread where no worker starts, with its progress', async () => {
    const heard = [];
    const body = await exportBody('excel', COLUMNS, rows.slice(0, 10), (d, t) =>
      heard.push([d, t]),
    );
    expect(digest(bodyText(body))).toBe(wholeWorkbook(COLUMNS, rows.slice(0, 10)));
    expect(heard).toEqual([[10, 10]]);
  });

  it.each([
    ['csv', resultCsv],
    ['json', resultJson],
  ])('makes the same %s text after the rows travel to the worker', (format, text) => {
    for (const source of [edited, rows]) {
      const message = structuredClone({ format, columns: COLUMNS, rows: rowsMessage(source) });
      const out = [];
      answerExport(XLSX, message, (m, transfer) => out.push([m, transfer]));
      const [[done, transfer]] = out;
      expect(bodyText(done.done)).toBe(text(COLUMNS, source));
      expect(transfer).toEqual(done.done.map((p) => p.buffer));
    }
  });
});
