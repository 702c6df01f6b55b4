import { describe, it, expect, vi, beforeEach } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

vi.mock('../api.js', () => ({
  SaveFileAs: vi.fn(async () => {}),
  SaveBinaryFileAs: vi.fn(async () => {}),
}));

import { SaveFileAs, SaveBinaryFileAs } from '../api.js';
import {
  exportResult,
  bodyText,
  resultCsv,
  resultCsvBody,
  resultJson,
  resultJsonBody,
  resultWorkbookBase64,
} from './result.js';
import { PIECE_BYTES } from './writer.js';

const cols = (...names) => names.map((name) => ({ name, type: '' }));

beforeEach(() => {
  SaveFileAs.mockReset();
  SaveBinaryFileAs.mockReset();
});

describe('CSV', () => {
  it.each([
    [
      'quotes a comma and doubles a quote; null is empty',
      [
        [1, 'a, b'],
        [2, '5"'],
        [3, null],
      ],
      'id,note\n1,"a, b"\n2,"5"""\n3,',
    ],
    ['no rows: the header and one line feed', [], 'id,note\n'],
    [
      'a line feed is quoted, a lone carriage return is not',
      [
        [1, 'x\ny'],
        [2, 'x\ry'],
      ],
      'id,note\n1,"x\ny"\n2,x\ry',
    ],
    [
      'objects and arrays as their JSON text',
      [
        [1, { a: 1 }],
        [2, [1, 'b']],
      ],
      'id,note\n1,"{""a"":1}"\n2,"[1,""b""]"',
    ],
    [
      'numbers, booleans, absent cells and decimal text',
      [[1.5, true], [false], ['9007199254740993', 1e21]],
      'id,note\n1.5,true\nfalse,\n9007199254740993,1e+21',
    ],
  ])('%s', (_, rows, text) => {
    expect(resultCsv(cols('id', 'note'), rows)).toBe(text);
  });

  it('treats a column name as a cell', () => {
    expect(resultCsv(cols('a,b', 'say "hi"'), [])).toBe('"a,b","say ""hi"""\n');
  });
});

describe('JSON', () => {
  it.each([
    ['no rows', cols('id'), [], '[]'],
    [
      'values keep their types',
      cols('id', 'note', 'ok'),
      [[1, null, true]],
      '[\n  {\n    "id": 1,\n    "note": null,\n    "ok": true\n  }\n]',
    ],
    [
      'two columns named id keep the later value',
      cols('id', 'id'),
      [[1, 2]],
      '[\n  {\n    "id": 2\n  }\n]',
    ],
    [
      'a column named __proto__ is an ordinary key',
      cols('__proto__'),
      [[{ a: 1 }]],
      '[\n  {\n    "__proto__": {\n      "a": 1\n    }\n  }\n]',
    ],
  ])('%s', (_, columns, rows, text) => {
    expect(resultJson(columns, rows)).toBe(text);
  });
});

describe('a result of many pieces', () => {
  // The texts as they were made in one go, the reference for the pieces.
  const whole = {
    csv: (columns, rows) => {
      const text = (v) =>
        v === null || v === undefined ? '' : typeof v === 'object' ? JSON.stringify(v) : String(v);
      const field = (v) => {
        const t = text(v);
        return /[",\n]/.test(t) ? '"' + t.replace(/"/g, '""') + '"' : t;
      };
      const header = columns.map((c) => c.name);
      const lines = rows.map((row) => header.map((_, i) => field(row[i])).join(','));
      return header.map(field).join(',') + '\n' + lines.join('\n');
    },
    json: (columns, rows) =>
      JSON.stringify(
        rows.map((row) => {
          const o = Object.create(null);
          columns.forEach((c, i) => (o[c.name] = row[i] === undefined ? null : row[i]));
          return o;
        }),
        null,
        2,
      ),
  };
  // Columns whose first value chooses a formatter that later values do not
  // fit, names an object orders first, and every kind of value.
  const columns = cols('id', 'note', '10', '2', 'mixed', 'id');
  const kinds = [
    null,
    'a,"b"\n',
    7.5,
    true,
    { a: [1, { b: 'x\ny' }] },
    [],
    '9007199254740993',
    'é 😀 \udc00 \u0001\\\t',
  ];
  const rows = [];
  for (let r = 0; r < 60000; r++) {
    rows.push([r, kinds[r % 8], kinds[(r + 3) % 8], -r / 3, kinds[(r * 5) % 8], undefined]);
  }
  rows.push([NaN, Infinity, -0, 1e21, 'end']);

  it.each([
    ['csv', resultCsvBody],
    ['json', resultJsonBody],
  ])('%s pieces are the text made whole as a body, each about a piece long', (format, make) => {
    const pieces = [...make(columns, rows)];
    expect(pieces.length).toBeGreaterThan(2);
    for (const piece of pieces.slice(0, -1)) {
      expect(piece.length).toBeGreaterThanOrEqual(PIECE_BYTES);
      expect(piece.length).toBeLessThan(PIECE_BYTES + 1000);
    }
    const text = whole[format](columns, rows);
    expect(bodyText(pieces)).toBe(text);
    // The bytes are exactly those of the escaped text.
    const bytes = Buffer.concat(pieces.map((p) => Buffer.from(p)));
    expect(bytes.equals(Buffer.from(JSON.stringify(text).slice(1, -1)))).toBe(true);
  });

  it('is saved as its pieces', async () => {
    await exportResult('csv', columns, rows, 'big');
    const content = SaveFileAs.mock.calls[0][3];
    expect(typeof content).not.toBe('string');
    expect(bodyText(content)).toBe(resultCsv(columns, rows));
  });

  it('rows without columns', () => {
    expect(resultJson([], [[], []])).toBe(JSON.stringify([{}, {}], null, 2));
    expect(resultCsv([], [[], []])).toBe('\n\n');
  });
});

describe('exportResult', () => {
  it.each([
    ['csv', 'Track', 'Track.csv', 'CSV Files (*.csv)', '*.csv', 'id,note\n1,a'],
    [
      'json',
      undefined,
      'export.json',
      'JSON Files (*.json)',
      '*.json',
      '[\n  {\n    "id": 1,\n    "note": "a"\n  }\n]',
    ],
  ])(
    '%s is saved as text through SaveFileAs',
    async (format, base, name, filter, pattern, text) => {
      await exportResult(format, cols('id', 'note'), [[1, 'a']], base);
      const [n, fl, p, content] = SaveFileAs.mock.calls[0];
      expect([n, fl, p, bodyText(content)]).toEqual([name, filter, pattern, text]);
      expect(SaveBinaryFileAs).not.toHaveBeenCalled();
    },
  );

  it('excel is saved as Base64 bytes through SaveBinaryFileAs', async () => {
    await exportResult('excel', cols('id'), [[1]], 'result');
    expect(SaveFileAs).not.toHaveBeenCalled();
    const [name, filter, pattern, content] = SaveBinaryFileAs.mock.calls[0];
    expect([name, filter, pattern]).toEqual(['result.xlsx', 'Excel Files (*.xlsx)', '*.xlsx']);
    // A ZIP archive: "PK" at the start.
    expect(Buffer.from(bodyText(content), 'base64').subarray(0, 2).toString()).toBe('PK');
  });

  it('does nothing for an unknown format and passes a rejection on', async () => {
    await exportResult('pdf', cols('id'), [[1]], 'x');
    expect(SaveFileAs).not.toHaveBeenCalled();
    expect(SaveBinaryFileAs).not.toHaveBeenCalled();
    SaveFileAs.mockRejectedValueOnce(new Error('disk full'));
    await expect(exportResult('csv', cols('id'), [[1]], 'x')).rejects.toThrow('disk full');
  });
});

describe('XLSX read back by openpyxl', () => {
  it('has the sheet Data with numbers, texts and empty texts for null', async () => {
    const content = await resultWorkbookBase64(cols('n', 's', 'z', 'big', 'obj'), [
      [5, '5', null, '9007199254740993', { a: 1 }],
      [1.25, 'x', true, undefined, [1]],
    ]);
    const dir = mkdtempSync(join(tmpdir(), 'ostrel-xlsx-'));
    try {
      const file = join(dir, 'r.xlsx');
      writeFileSync(file, Buffer.from(content, 'base64'));
      const script =
        'import json, sys, openpyxl\n' +
        'wb = openpyxl.load_workbook(sys.argv[1])\n' +
        'ws = wb["Data"]\n' +
        'print(json.dumps({"sheets": wb.sheetnames, "rows": [[[type(c.value).__name__, c.value]' +
        ' for c in r] for r in ws.iter_rows()]}))\n';
      // Debian's python3, which python3-openpyxl installs into.
      const read = execFileSync('/usr/bin/python3', ['-c', script, file], { encoding: 'utf8' });
      const out = JSON.parse(read);
      expect(out.sheets).toEqual(['Data']);
      expect(out.rows).toEqual([
        [
          ['str', 'n'],
          ['str', 's'],
          ['str', 'z'],
          ['str', 'big'],
          ['str', 'obj'],
        ],
        [
          ['int', 5],
          ['str', '5'],
          ['str', ''],
          ['str', '9007199254740993'],
          ['str', '{"a":1}'],
        ],
        [
          ['float', 1.25],
          ['str', 'x'],
          ['bool', true],
          ['str', ''],
          ['str', '[1]'],
        ],
      ]);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
