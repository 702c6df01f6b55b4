// The worker that draws the dictionary's PDF off the page's main thread
// (pdf-client.js is its other side). One message in: { database, entries,
// generated }; one out: { done: bytes } (the PDF's Base64 text as ASCII
// bytes, moved) or { error: text }.
import { jsPDF } from 'jspdf';
import { dictionaryPdf } from './document.js';
import { loadDejaVu } from './fonts.js';

onmessage = async ({ data }) => {
  try {
    const text = await dictionaryPdf(data.database, data.entries, data.generated, {
      jsPDF,
      loadFont: loadDejaVu,
    });
    const bytes = new TextEncoder().encode(text);
    postMessage({ done: bytes }, [bytes.buffer]);
  } catch (err) {
    postMessage({
      error: String(err && typeof err === 'object' && 'message' in err ? err.message : err),
    });
  }
};
