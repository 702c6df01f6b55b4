// The dictionary's PDF, drawn in a worker of its own (pdf-worker.js) so that
// a database of many tables leaves the page answering input; on the main
// thread where no worker starts. Resolves with the save call's body: the
// Base64 text, as one piece of ASCII bytes from the worker.
let useWorker = true;
// Whether the PDF is drawn in a worker (drawing it here instead is for
// tests and comparisons).
export function pdfInWorker(yes) {
  useWorker = !!yes;
}

async function onThisThread(database, entries, generated) {
  const [{ jsPDF }, { dictionaryPdf }, { loadDejaVu }] = await Promise.all([
    import('jspdf'),
    import('./document.js'),
    import('./fonts.js'),
  ]);
  return dictionaryPdf(database, entries, generated, { jsPDF, loadFont: loadDejaVu });
}

export function dictionaryPdfBody(database, entries, generated) {
  if (!useWorker || typeof Worker !== 'function') return onThisThread(database, entries, generated);
  let w;
  try {
    w = new Worker(new URL('./pdf-worker.js', import.meta.url), { type: 'module' });
  } catch {
    return onThisThread(database, entries, generated);
  }
  return new Promise((resolve, reject) => {
    const end = () => w.terminate();
    w.onmessage = ({ data }) => {
      end();
      if (data.error !== undefined) reject(data.error);
      else resolve([data.done]);
    };
    // A worker that did not start leaves the drawing to this thread.
    w.onerror = () => {
      end();
      onThisThread(database, entries, generated).then(resolve, reject);
    };
    try {
      w.postMessage({ database, entries, generated });
    } catch {
      end();
      onThisThread(database, entries, generated).then(resolve, reject);
    }
  });
}
