// Building a result's workbook: in a workbook worker of its own
// (workbook-worker.js), so that a large result leaves the page answering
// input while it is made, and on the main thread where no worker starts or
// the rows cannot travel to one. The bytes are the same either way.
import { workbookBase64, rowsMessage } from './workbook.js';

let useWorker = true;
// Whether workbooks are built in a worker (building them here instead is
// for tests and comparisons).
export function buildWorkbooksInWorker(yes) {
  useWorker = !!yes;
}

async function onThisThread(columns, rows, progress) {
  const XLSX = await import('xlsx');
  return workbookBase64(XLSX, columns, rows, progress);
}

// Resolves with the workbook as Base64 text; progress(done, total) hears
// how many rows are in.
export function workbookInWorker(columns, rows, progress = () => {}) {
  const message = rowsMessage(rows);
  if (!useWorker || typeof Worker !== 'function' || !message) {
    return onThisThread(columns, rows, progress);
  }
  let w;
  try {
    w = new Worker(new URL('./workbook-worker.js', import.meta.url), { type: 'module' });
  } catch {
    return onThisThread(columns, rows, progress);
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
      if (!heard) onThisThread(columns, rows, progress).then(resolve, reject);
      else reject((e && e.message) || 'the workbook could not be made');
    };
    try {
      w.postMessage({
        columns: (columns || []).map((c) => ({ name: (c && c.name) || '' })),
        rows: message,
      });
    } catch {
      // Rows that cannot be copied into a message (a value of no plain kind).
      end();
      onThisThread(columns, rows, progress).then(resolve, reject);
    }
  });
}
