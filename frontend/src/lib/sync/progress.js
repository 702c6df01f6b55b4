// The Apply step's progress while a script runs: what a "sync:progress"
// payload sets, and how it is shown.

export const emptyProgress = () => ({ processed: 0, total: 0, percent: 0, statement: '' });

const count = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);

// The four values of a payload; anything missing or of the wrong kind is 0
// or empty.
export function takeProgress(payload) {
  const p = payload && typeof payload === 'object' ? payload : {};
  return {
    processed: count(p.processed),
    total: count(p.total),
    percent: count(p.percent),
    statement: typeof p.statement === 'string' ? p.statement : '',
  };
}

// { line: "3 / 4 statements", percent: "75%", width: the bar's fill in % }.
export function progressView(p) {
  const width = Math.min(100, Math.max(0, p.percent));
  return {
    line: `${p.processed} / ${p.total} statements`,
    percent: `${Math.round(p.percent)}%`,
    width,
    statement: p.statement,
  };
}

// One execution's progress: events count only while it runs and belongs to
// the screen; once its answer is in (or the screen gave it up), a late event
// changes nothing.
export function progressRun(apply) {
  let open = true;
  return {
    take(payload) {
      if (open) apply(takeProgress(payload));
    },
    close() {
      open = false;
    },
  };
}
