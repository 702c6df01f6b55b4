// What the export worker (export-worker.js) does with one message
// { format, columns, rows }: the file's body in pieces, made by the same
// writers the page runs itself where no worker starts (result.js,
// workbook.js), so that the bytes are the same either way.
import { ResultStore } from '../grid/store.js';
import { resultCsvBody, resultJsonBody } from './result.js';
import { workbookBase64 } from './workbook.js';

// The rows a message of export-client.js rowsMessage carries.
export function rowsOfMessage(message) {
  if (message.store) return Object.assign(new ResultStore(0), message.store);
  return message.rows;
}

// The body of a file of the format: pieces of bytes that are the inside of
// the save call's JSON string (lib/export/writer.js). A workbook's Base64
// text needs no escaping, so its ASCII bytes are its one piece.
export function bodyPieces(XLSX, format, columns, rows, progress) {
  if (format === 'excel') {
    return [new TextEncoder().encode(workbookBase64(XLSX, columns, rows, progress))];
  }
  return [...(format === 'csv' ? resultCsvBody : resultJsonBody)(columns, rows)];
}

// Answers one message through post(message, transfer): { progress: [done,
// total] } after each step of a workbook's rows, then { done: pieces } (their
// buffers moved) or { error: text }.
export function answerExport(XLSX, { format, columns, rows }, post) {
  try {
    const pieces = bodyPieces(XLSX, format, columns, rowsOfMessage(rows), (done, total) =>
      post({ progress: [done, total] }),
    );
    post(
      { done: pieces },
      pieces.map((p) => p.buffer),
    );
  } catch (err) {
    post({ error: String(err && typeof err === 'object' && 'message' in err ? err.message : err) });
  }
}
