// The worker that makes an export's file off the page's main thread
// (export-client.js is its other side). One message in: { format, columns,
// rows } (rows as export-client.js rowsMessage makes them); messages out:
// { progress: [done, total] } after each step of a workbook's rows, then
// { done: pieces } (the body's pieces, their buffers moved) or
// { error: text }.
import * as XLSX from 'xlsx';
import { answerExport } from './job.js';

onmessage = ({ data }) =>
  answerExport(XLSX, data, (message, transfer) => postMessage(message, transfer));
