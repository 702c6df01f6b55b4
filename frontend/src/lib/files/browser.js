// The file dialogs of a browser tab. ostrel-serve answers the back end's open
// and save dialogs through the page whose call opened them
// (src/shell/http/browser_files.h), since a browser never hands out paths:
//   - "serve:open-file" {page, ticket, title, filters}: the page shows the
//     browser's picker and uploads the file picked (POST /upload/<ticket>,
//     the file as the body, streamed from disk by the browser), or says the
//     picker was cancelled (DELETE /upload/<ticket>); the back end names the
//     file it writes the bytes to and hands that path to the operation.
//   - "serve:download" {page, ticket, name}: the operation has written a
//     file; the page downloads it (GET /download/<ticket>) under the name the
//     dialog proposed.
// Events for another tab (another page id) are left alone. In the window the
// shell's native dialogs answer, and nothing here runs.
import { get, writable } from 'svelte/store';
import { on, pageId, frontDoor } from '../bridge.js';

// The picker's accept list for a dialog's filters: the extensions of the
// filters' patterns ("*.db" gives ".db"), in order, once each. A pattern for
// every file ("*", "*.*") adds none: the browser's picker always offers all
// files beside the list. No extension at all: "" (any file).
export function acceptList(filters) {
  const out = [];
  for (const f of filters || []) {
    for (const p of (f && f.patterns) || []) {
      const m = /^\*(\.[^*?/\\]+)$/.exec(String(p));
      if (!m || m[1] === '.*') continue;
      const ext = m[1].toLowerCase();
      if (!out.includes(ext)) out.push(ext);
    }
  }
  return out.join(',');
}

// An open dialog waiting for a click: browsers show their picker only in
// answer to one, and the click that made the call may be too long ago.
// { ticket, title, choose(), cancel() }, or null.
export const pickWaiting = writable(null);
// Uploads on their way: [{ ticket, name, sent, total }].
export const uploads = writable([]);

const browserEnv = () => ({
  document: globalThis.document,
  navigator: globalThis.navigator,
  XMLHttpRequest: globalThis.XMLHttpRequest,
  fetch: (...args) => globalThis.fetch(...args),
});

function cancel(ticket, env, door) {
  env
    .fetch('/upload/' + ticket, { method: 'DELETE', headers: door.headers })
    .catch((err) => console.error('cancel of the file dialog failed:', err));
}

function upload(ticket, file, env, door) {
  const xhr = new env.XMLHttpRequest();
  const sent = (n) =>
    uploads.update((list) => list.map((u) => (u.ticket === ticket ? { ...u, sent: n } : u)));
  uploads.update((list) => [...list, { ticket, name: file.name, sent: 0, total: file.size }]);
  xhr.open('POST', '/upload/' + ticket);
  for (const [name, value] of Object.entries(door.headers)) xhr.setRequestHeader(name, value);
  xhr.setRequestHeader('X-Ostrel-File-Name', encodeURIComponent(file.name));
  if (xhr.upload) xhr.upload.onprogress = (e) => sent(e.loaded);
  xhr.onloadend = () => {
    uploads.update((list) => list.filter((u) => u.ticket !== ticket));
    // The call that opened the dialog reports what went wrong.
    if (xhr.status !== 200) console.error('upload failed:', xhr.status, xhr.responseText);
  };
  xhr.send(file);
}

function openFile(dialog, env, door) {
  const input = env.document.createElement('input');
  input.type = 'file';
  const accept = acceptList(dialog.filters);
  if (accept) input.accept = accept;
  let answered = false;
  const answer = (file) => {
    if (answered) return;
    answered = true;
    pickWaiting.update((w) => (w && w.ticket === dialog.ticket ? null : w));
    if (file) upload(dialog.ticket, file, env, door);
    else cancel(dialog.ticket, env, door);
  };
  input.addEventListener('change', () => answer(input.files && input.files[0]));
  input.addEventListener('cancel', () => answer(null));
  const choose = () => input.click();
  const activation = env.navigator && env.navigator.userActivation;
  if (!activation || activation.isActive) {
    choose();
  } else {
    // One prompt at a time: one still open gives way, as cancelled.
    const previous = get(pickWaiting);
    if (previous) previous.cancel();
    pickWaiting.set({
      ticket: dialog.ticket,
      title: dialog.title,
      choose,
      cancel: () => answer(null),
    });
  }
}

function download(offer, env) {
  const link = env.document.createElement('a');
  link.href = '/download/' + offer.ticket;
  link.download = offer.name || '';
  link.style.display = 'none';
  env.document.body.appendChild(link);
  link.click();
  link.remove();
}

// Starts answering the dialogs of this tab; returns the function that stops.
// env (for tests): document, navigator, XMLHttpRequest and fetch.
export function startBrowserFiles(env = browserEnv()) {
  const door = frontDoor();
  if (!door || door.kind !== 'http') return () => {};
  const mine = (d) => d && typeof d === 'object' && d.page === pageId();
  const stops = [
    on('serve:open-file', (d) => mine(d) && openFile(d, env, door)),
    on('serve:download', (d) => mine(d) && download(d, env)),
  ];
  return () => stops.forEach((stop) => stop());
}
