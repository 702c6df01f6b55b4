// The worker that builds a result's workbook off the page's main thread
// (workbook-client.js is its other side). One message in: { columns, rows }
// (rows as workbook.js rowsMessage makes them); messages out:
// { progress: [done, total] } after each step of rows, then { done: base64 }
// or { error: text }.
import * as XLSX from 'xlsx';
import { answerWorkbook } from './workbook.js';

onmessage = ({ data }) => answerWorkbook(XLSX, data, (message) => postMessage(message));
