// @vitest-environment node
import { describe, it, expect } from 'vitest';
import {
  boxWidth,
  boxHeight,
  applyGrid,
  parseLayout,
  placeBoxes,
  layoutKey,
  layoutText,
  relationPath,
  crowsFoot,
  zoomIn,
  zoomOut,
  wheelZoom,
  zoomPercent,
} from './geometry.js';

const col = (name, type) => ({ name, type });
const box = (x, y, width = 180, height = 84, name = 't') => ({ name, x, y, width, height });

describe('box sizes', () => {
  it.each([
    ['users', [col('id', 'int'), col('name', 'varchar(255)')], 180, 84],
    ['t', [col('c'.repeat(40), 'int')], 300, 64],
    ['t', [], 180, 44],
    ['x'.repeat(500), [col('id', 'int')], 300, 64],
    ['x'.repeat(25), [col('id', 'int')], 216, 64],
    ['t', [col('name', 'varchar(20)')], 180, 64],
    ['t', [col('description', 'character varying(12)')], 259, 64],
  ])('%s', (name, columns, w, h) => {
    expect(boxWidth(name, columns)).toBe(w);
    expect(boxHeight(columns)).toBe(h);
  });
});

describe('grid', () => {
  it('places nine boxes in a 3 × 3 grid from (50, 50), steps 280 and 200', () => {
    const got = applyGrid(Array.from({ length: 9 }, () => box(0, 0))).map(({ x, y }) => ({ x, y }));
    const want = [];
    for (const y of [50, 250, 450]) for (const x of [50, 330, 610]) want.push({ x, y });
    expect(got).toEqual(want);
  });
  it.each([
    [1, 1],
    [2, 2],
    [10, 4],
    [16, 4],
    [17, 5],
  ])('%i boxes run in rows of %i', (n, c) => {
    const boxes = applyGrid(Array.from({ length: n }, () => box(0, 0)));
    expect(boxes.filter((b) => b.y === 50)).toHaveLength(c);
    const last = n - 1;
    expect(boxes[last]).toMatchObject({
      x: 50 + 280 * (last % c),
      y: 50 + 200 * Math.floor(last / c),
    });
  });
});

// No two boxes share a point inside both.
function overlaps(boxes) {
  const out = [];
  boxes.forEach((a, i) =>
    boxes.slice(i + 1).forEach((b) => {
      if (
        a.x < b.x + b.width &&
        b.x < a.x + a.width &&
        a.y < b.y + b.height &&
        b.y < a.y + a.height
      )
        out.push(`${a.name} covers ${b.name}`);
    }),
  );
  return out;
}

describe('boxes never cover each other', () => {
  const sized = (name, columns, width = 180) =>
    box(0, 0, width, boxHeight(new Array(columns)), name);
  // Chinook's tables in the listing order, by their number of columns.
  const CHINOOK = [
    ['Album', 3],
    ['Artist', 2],
    ['Customer', 13],
    ['Employee', 15],
    ['Genre', 2],
    ['Invoice', 9],
    ['InvoiceLine', 5],
    ['MediaType', 2],
    ['Playlist', 2],
    ['PlaylistTrack', 2],
    ['Track', 9],
  ];

  it.each([
    ['Chinook', CHINOOK.map(([n, c]) => sized(n, c))],
    [
      'one tall box above short ones',
      [sized('tall', 40), sized('b', 1), sized('c', 1), sized('d', 1)],
    ],
    [
      'wide boxes',
      [sized('a', 2, 300), sized('b', 2, 300), sized('c', 2, 300), sized('d', 2, 300)],
    ],
    [
      'boxes of every size',
      Array.from({ length: 30 }, (_, i) => sized('t' + i, (i * 7) % 23, 180 + ((i * 37) % 121))),
    ],
  ])('on the grid: %s', (_, boxes) => {
    applyGrid(boxes);
    expect(overlaps(boxes)).toEqual([]);
    // Each row below the foot of the tallest box above it, with the gap.
    for (const a of boxes)
      for (const b of boxes)
        if (b.y > a.y)
          expect(b.y, `${b.name} under ${a.name}`).toBeGreaterThanOrEqual(a.y + a.height + 40);
  });

  it('keeps the even steps where the boxes fit and widens only the rows and columns that need it', () => {
    const even = applyGrid([sized('a', 2), sized('b', 2), sized('c', 1), sized('d', 1)]);
    expect(even.map((b) => [b.x, b.y])).toEqual([
      [50, 50],
      [330, 50],
      [50, 250],
      [330, 250],
    ]);
    // Employee-sized: 28 + 20 × 15 + 16 = 344 tall, so the next row is
    // 344 + 40 below; a box 300 wide puts the next column 300 + 40 right.
    const boxes = applyGrid([sized('a', 15), sized('b', 2), sized('c', 1, 300), sized('d', 1)]);
    expect(boxes.map((b) => [b.name, b.x, b.y])).toEqual([
      ['a', 50, 50],
      ['b', 390, 50],
      ['c', 50, 434],
      ['d', 390, 434],
    ]);
  });

  it('in the column of boxes missing from a stored layout', () => {
    const boxes = [box(0, 0, 180, 84, 'a'), sized('new1', 15), sized('new2', 2), sized('new3', 2)];
    placeBoxes(boxes, parseLayout('[{"name":"a","x":100,"y":60}]'));
    expect(boxes.map((b) => [b.name, b.x, b.y])).toEqual([
      ['a', 100, 60],
      ['new1', 400, 50],
      ['new2', 400, 434],
      ['new3', 400, 634],
    ]);
    expect(overlaps(boxes)).toEqual([]);
  });
});

describe('stored layout', () => {
  it('keys per connection and database', () => {
    expect(layoutKey('c1', 'chinook')).toBe('erd-layout-c1-chinook');
  });
  it('round-trips', () => {
    const boxes = [box(10, 20, 180, 84, 'a'), box(30.5, 40, 180, 84, '__proto__')];
    const m = parseLayout(layoutText(boxes));
    expect([...m]).toEqual([
      ['a', { x: 10, y: 20 }],
      ['__proto__', { x: 30.5, y: 40 }],
    ]);
  });
  it.each([
    ['not JSON', '{nope', null],
    ['not an array', '{"name":"a","x":1,"y":2}', null],
    ['a number', '5', null],
    ['null', 'null', null],
    ['absent', null, null],
    ['empty array', '[]', []],
    [
      'entries without finite numbers',
      '[{"name":"a","x":"1","y":2},{"name":"b","x":null,"y":2},{"name":"c","x":1e400,"y":2},{"x":1,"y":2},5,null,{"name":"d","x":7,"y":8}]',
      [['d', { x: 7, y: 8 }]],
    ],
  ])('%s', (_, text, want) => {
    const m = parseLayout(text);
    if (want === null) expect(m).toBeNull();
    else expect([...m]).toEqual(want);
  });
  it('puts boxes missing from the layout right of the stored ones', () => {
    const boxes = ['a', 'b', 'new1', 'new2', 'zero'].map((n) => box(0, 0, 180, 84, n));
    const stored = parseLayout(
      JSON.stringify([
        { name: 'a', x: 100, y: 60 },
        { name: 'b', x: 700, y: 400 },
        { name: 'zero', x: 0, y: 0 },
        { name: 'gone', x: 5000, y: 5 },
      ]),
    );
    placeBoxes(boxes, stored);
    expect(boxes.map((b) => [b.name, b.x, b.y])).toEqual([
      ['a', 100, 60],
      ['b', 700, 400],
      ['new1', 1000, 50],
      ['new2', 1000, 250],
      ['zero', 1000, 450],
    ]);
  });
  it('takes the grid when no layout is stored, and x 300 when the stored one places nothing', () => {
    const grid = placeBoxes([box(0, 0), box(0, 0)], null);
    expect(grid.map((b) => [b.x, b.y])).toEqual([
      [50, 50],
      [330, 50],
    ]);
    const none = placeBoxes([box(0, 0), box(0, 0)], parseLayout('[]'));
    expect(none.map((b) => [b.x, b.y])).toEqual([
      [300, 50],
      [300, 250],
    ]);
  });
});

describe('relation curves', () => {
  it.each([
    ['side by side', box(50, 50), box(330, 50), 'M 230 92 C 280 92, 280 92, 330 92'],
    ['target to the left', box(330, 50), box(50, 50), 'M 330 92 C 280 92, 280 92, 230 92'],
    ['target below', box(50, 50), box(50, 250), 'M 140 134 C 140 192, 140 192, 140 250'],
    [
      'target above, a little aside',
      box(100, 300),
      box(50, 50),
      'M 190 300 C 190 217, 140 217, 140 134',
    ],
    [
      'uneven heights',
      box(0, 0, 180, 100),
      box(400, 40, 200, 40),
      'M 180 50 C 290 50, 290 60, 400 60',
    ],
  ])('%s', (_, a, b, d) => {
    expect(relationPath(a, b)).toBe(d);
  });
  it('draws the crow’s foot at the start, turned toward the end', () => {
    expect(crowsFoot(box(50, 50), box(330, 50))).toEqual([
      { x1: 230, y1: 92, x2: 220, y2: 86 },
      { x1: 230, y1: 92, x2: 220, y2: 98 },
      { x1: 230, y1: 92, x2: 220, y2: 92 },
    ]);
    // Pointing down: (−10, −6) turned by 90° is (6, −10).
    expect(crowsFoot(box(50, 50), box(50, 250))[0]).toEqual({ x1: 140, y1: 134, x2: 146, y2: 124 });
  });
});

describe('zoom', () => {
  const repeat = (f, z, n) => {
    for (let i = 0; i < n; i++) z = f(z);
    return z;
  };
  it.each([
    ['zoom out stops at 10 %', () => repeat(zoomOut, 1, 30), 0.1],
    ['zoom in stops at 500 %', () => repeat(zoomIn, 1, 30), 5],
    ['wheel down stops at 10 %', () => repeat((z) => wheelZoom(z, 100), 1, 60), 0.1],
    ['wheel up stops at 500 %', () => repeat((z) => wheelZoom(z, -100), 1, 60), 5],
    ['one step in', () => zoomIn(1), 1.25],
    ['one step out', () => zoomOut(1), 0.8],
    ['one wheel step up', () => wheelZoom(1, -1), 1.1],
    ['a sideways wheel', () => wheelZoom(2, 0), 2],
  ])('%s', (_, f, want) => {
    expect(f()).toBeCloseTo(want, 10);
  });
  it('shows the zoom in percent', () => {
    expect([1, 0.1, 5, 1 / 1.1].map(zoomPercent)).toEqual(['100%', '10%', '500%', '91%']);
  });
});

describe('what is drawn', async () => {
  const { viewRect, contains, boxesIn, relationsIn } = await import('./view.js');
  const { curveEnds } = await import('./geometry.js');
  it('takes the area in view, moved by the pan and scaled by the zoom', () => {
    expect(viewRect({ x: 0, y: 0 }, 1, 1400, 900)).toEqual({
      minX: 0,
      minY: 0,
      maxX: 1400,
      maxY: 900,
    });
    expect(viewRect({ x: -100, y: 50 }, 0.5, 1400, 900, 0.5)).toEqual({
      minX: -1200,
      minY: -1000,
      maxX: 4400,
      maxY: 2600,
    });
  });
  it('tells a view inside the drawn one', () => {
    const drawn = viewRect({ x: 0, y: 0 }, 1, 100, 100, 0.5);
    expect(contains(drawn, viewRect({ x: 40, y: -40 }, 1, 100, 100))).toBe(true);
    expect(contains(drawn, viewRect({ x: 60, y: 0 }, 1, 100, 100))).toBe(false);
    expect(contains(drawn, viewRect({ x: 0, y: 0 }, 0.4, 100, 100))).toBe(false);
  });
  it('keeps the boxes and curves meeting the view', () => {
    const boxes = [box(50, 50), box(330, 50), box(5000, 50), box(5000, 5000)];
    const r = viewRect({ x: 0, y: 0 }, 1, 1000, 800);
    expect(boxesIn(boxes, r)).toEqual(boxes.slice(0, 2));
    const rel = [
      { from: boxes[0], to: boxes[1] },
      { from: boxes[0], to: boxes[2] },
      { from: boxes[2], to: boxes[3] },
    ];
    expect(relationsIn(rel, r, curveEnds)).toEqual(rel.slice(0, 2));
  });
});
