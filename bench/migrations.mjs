// The migration generators on 500 generated tables of 8 columns, each with an
// index and a foreign key: every generator and the ZIP of its files, timed
// beside a reference of the same run (JSON.stringify of the same structures)
// and printed as ratios to it. Targets: each generator at most 20× the
// reference, the ZIP at most 50×.
//   node bench/migrations.mjs [REPEAT]
import { FRAMEWORKS, generate } from '../frontend/src/lib/migrations/index.js';
import { zipFiles } from '../frontend/src/lib/migrations/zip.js';

const repeat = Math.max(1, Number(process.argv[2]) || 5);
const TABLES = 500;

const TYPES = [
  'bigint',
  'int(11)',
  'varchar(100)',
  'decimal(10,2)',
  'text',
  'timestamp',
  'tinyint(1)',
  'json',
];
const tables = [];
const structures = {};
for (let t = 0; t < TABLES; t++) {
  const name = `table_${t}`;
  tables.push(name);
  structures[name] = {
    columns: TYPES.map((type, c) => ({
      name: c === 0 ? 'id' : `column_${c}`,
      type,
      nullable: c > 3,
      primaryKey: c === 0,
      autoIncrement: c === 0,
      defaultValue: c === 3 ? '0' : c === 5 ? 'CURRENT_TIMESTAMP' : c === 2 ? "it's" : undefined,
      comment: c === 2 ? 'a comment' : undefined,
    })),
    indexes: [{ name: `idx_${t}`, columns: ['column_1'], unique: false }],
    foreignKeys: [
      {
        name: `fk_${t}`,
        column: 'column_1',
        referencedTable: `table_${(t + 1) % TABLES}`,
        referencedColumn: 'id',
        onDelete: 'CASCADE',
      },
    ],
  };
}

async function median(fn) {
  const times = [];
  for (let i = 0; i < repeat; i++) {
    const t0 = performance.now();
    await fn();
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

const now = Date.parse('2026-03-01T13:05:10Z');
// Warm-up, so that the first leg does not pay for compilation alone.
for (const f of FRAMEWORKS)
  await zipFiles(generate(f.id, tables, structures, { now, revision: 'r' }));
JSON.stringify(structures);

const reference = await median(() => JSON.stringify(structures));
console.log(
  `reference JSON.stringify of ${TABLES} structures: ${reference.toFixed(2)} ms (median of ${repeat})`,
);
console.log('framework      generate ms  ratio   zip ms  ratio  files');
let worstGen = 0;
let worstZip = 0;
for (const f of FRAMEWORKS) {
  let files = [];
  const gen = await median(() => {
    files = generate(f.id, tables, structures, { now, revision: 'r' });
  });
  const zip = await median(() => zipFiles(files));
  worstGen = Math.max(worstGen, gen / reference);
  worstZip = Math.max(worstZip, zip / reference);
  console.log(
    `${f.id.padEnd(13)} ${gen.toFixed(2).padStart(11)} ${(gen / reference).toFixed(1).padStart(6)}× ${zip
      .toFixed(1)
      .padStart(
        8,
      )} ${(zip / reference).toFixed(1).padStart(6)}× ${String(files.length).padStart(6)}`,
  );
}
console.log(
  `worst: generate ${worstGen.toFixed(1)}× (target ≤ 20×), zip ${worstZip.toFixed(1)}× (target ≤ 50×)`,
);
