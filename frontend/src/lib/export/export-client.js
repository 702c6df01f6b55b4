// Making an export's file (CSV, JSON or XLSX) in a worker of its own
// (export-worker.js), so that a large result leaves the page answering
// input while it is made; on the main thread where no worker starts or the
// rows cannot travel to one. The bytes are the same either way.
import { ResultStore } from '../grid/store.js';

let useWorker = true;
// Whether exports are made in a worker (making them here instead is for
// tests and comparisons).
export function exportInWorker(yes) {
  useWorker = !!yes;
}

// The rows as a message can carry them (copied, not moved: the grid keeps
// showing them): a result kept by column as its columns' chunks, an array of
// rows as it is; null for any other source, which stays on this thread.
export function rowsMessage(rows) {
  if (rows instanceof ResultStore) {
    return { store: { width: rows.width, count: rows.count, columns: rows.columns } };
  }
  if (Array.isArray(rows)) return { rows };
  return null;
}

async function onThisThread(format, columns, rows, progress) {
  const [XLSX, { bodyPieces }] = await Promise.all([
    format === 'excel' ? import('xlsx') : null,
    import('./job.js'),
  ]);
  return bodyPieces(XLSX, format, columns, rows, progress);
}

// Resolves with the file's body in pieces (lib/export/job.js bodyPieces);
// progress(done, total) hears how many of a workbook's rows are in.
export function exportBody(format, columns, rows, progress = () => {}) {
  const message = rowsMessage(rows);
  if (!useWorker || typeof Worker !== 'function' || !message) {
    return onThisThread(format, columns, rows, progress);
  }
  let w;
  try {
    w = new Worker(new URL('./export-worker.js', import.meta.url), { type: 'module' });
  } catch {
    return onThisThread(format, columns, rows, progress);
  }
  return new Promise((resolve, reject) => {
    let heard = false;
    const end = () => w.terminate();
    w.onmessage = ({ data }) => {
      heard = true;
      if (data.progress) progress(data.progress[0], data.progress[1]);
      else if (data.done !== undefined) {
        end();
        resolve(data.done);
      } else if (data.error !== undefined) {
        end();
        reject(data.error);
      }
    };
    // A worker that never started (its script not loaded) leaves the work
    // to this thread; one that broke on the way is a failure.
    w.onerror = (e) => {
      end();
      if (!heard) onThisThread(format, columns, rows, progress).then(resolve, reject);
      else reject((e && e.message) || 'the export could not be made');
    };
    const names = (columns || []).map((c) => ({ name: (c && c.name) || '' }));
    try {
      w.postMessage({ format, columns: names, rows: message });
    } catch {
      // Rows that cannot be copied into a message (a value of no plain kind).
      end();
      onThisThread(format, columns, rows, progress).then(resolve, reject);
    }
  });
}
