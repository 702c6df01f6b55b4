// The failure screen: replaces the whole body with the error and a "Reload"
// button. Used when the page cannot mount and for any error or rejection that
// nothing handled.
export function describeError(err) {
  if (err instanceof Error) return `${err.message}\n\n${err.stack || ''}`;
  if (err && typeof err === 'object' && typeof err.message === 'string')
    return `${err.message}\n\n${err.stack || ''}`;
  return String(err);
}

export function showFailure(err, doc = document) {
  console.error('OstrelDB mount error:', err);
  const body = doc.body;
  while (body.firstChild) body.removeChild(body.firstChild);
  const screen = doc.createElement('div');
  screen.setAttribute('data-testid', 'failure');
  screen.style.cssText =
    'position:fixed;inset:0;background:#18181b;color:#f87171;padding:32px;overflow:auto;' +
    'display:flex;flex-direction:column;gap:16px;font-family:"Geist Sans",system-ui,sans-serif;z-index:2147483647';
  const pre = doc.createElement('pre');
  pre.style.cssText =
    'margin:0;white-space:pre-wrap;font:13px/1.5 "Geist Mono",ui-monospace,monospace;color:#f87171';
  pre.textContent = describeError(err); // text, never HTML
  const button = doc.createElement('button');
  button.textContent = 'Reload';
  button.style.cssText =
    'align-self:flex-start;padding:8px 18px;border-radius:10px;border:1px solid #3f3f46;background:#27272a;color:#e4e4e7;font-size:14px';
  button.addEventListener('click', () => doc.defaultView.location.reload());
  screen.append(pre, button);
  body.appendChild(screen);
}

export function installFailureHandlers(win = window) {
  win.addEventListener('error', (e) => showFailure(e.error ?? e.message));
  win.addEventListener('unhandledrejection', (e) => showFailure(e.reason));
}
