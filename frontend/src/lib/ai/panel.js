// The AI panel of a query tab, without its view: which call each action
// makes with which arguments, the busy flag, the last error and answer, how
// an answer is laid out, and the life of the voice recorder.
//
// Everything the service returns is kept as plain text; the view shows it
// as text (the SQL through highlightSql, which escapes before it marks).
// The microphone is released on every way a recording ends: stop, a
// recorder error, the panel closing and the tab closing.
import { writable } from 'svelte/store';

export const PLACEHOLDER = 'Describe a query or migration… e.g. "get all orders from last 7 days"';
export const MIC_ERROR = 'Could not access microphone';
export const TRANSCRIBE_FAILED = 'Transcription failed: ';
const RECORDING_TYPE = 'audio/webm';

// What each action sends: prompt, query and errorText as a function of the
// request text, the editor text and the tab's error; which text must not be
// blank; and the mode.
export const ACTIONS = {
  generate: { needs: 'prompt', mode: 'generate', prompt: true, query: false, error: false },
  migrate: { needs: 'prompt', mode: 'migrate', prompt: true, query: false, error: false },
  fix: { needs: 'query', mode: 'fix', prompt: true, query: true, error: true },
  explain: { needs: 'query', mode: 'explain', prompt: false, query: true, error: false },
  optimise: { needs: 'query', mode: 'optimise', prompt: true, query: true, error: false },
  index: { needs: 'query', mode: 'index', prompt: false, query: true, error: false },
};

const blankText = (s) => String(s ?? '').trim() === '';

// The AIQuery arguments of action for the texts, or null when the action
// does nothing (its text is blank, or the action is unknown).
export function actionArguments(action, { prompt = '', query = '', errorText = '' } = {}) {
  const a = ACTIONS[action];
  if (!a) return null;
  if (blankText(a.needs === 'prompt' ? prompt : query)) return null;
  return {
    prompt: a.prompt ? String(prompt) : '',
    query: a.query ? String(query) : '',
    errorText: a.error ? String(errorText ?? '') : '',
    mode: a.mode,
  };
}

// The Fix button's title: it says when the tab's error goes with it.
export const fixTitle = (errorText) =>
  'Fix current query' + (blankText(errorText) ? '' : ' (with error context)');

// How an answer is shown: "explain" as a paragraph with Dismiss only; every
// other mode as SQL (when there is any) with the explanation under it, and
// "Use this query" only when there is SQL to use.
export function answerLayout(answer, mode) {
  if (!answer) return null;
  const sql = String(answer.query ?? '');
  const explanation = String(answer.explanation ?? '');
  if (mode === 'explain') return { kind: 'explain', sql: '', explanation, canUse: false };
  const hasSql = sql.trim() !== '';
  return { kind: 'sql', sql: hasSql ? sql : '', explanation, canUse: hasSql };
}

// The Base64 text of a data URL: everything after its first comma.
export const base64OfDataUrl = (url) => {
  const s = String(url ?? '');
  const i = s.indexOf(',');
  return i < 0 ? '' : s.slice(i + 1);
};

const messageOf = (e) => {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
};

function readAsDataUrl(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error || new Error('could not read the recording'));
    reader.readAsDataURL(blob);
  });
}

function browserMedia() {
  const g = typeof window === 'undefined' ? globalThis : window;
  return {
    getUserMedia: (constraints) => {
      const devices = g.navigator && g.navigator.mediaDevices;
      if (!devices || !devices.getUserMedia) {
        return Promise.reject(new Error('getUserMedia is not available'));
      }
      return devices.getUserMedia(constraints);
    },
    MediaRecorder: g.MediaRecorder,
    makeBlob: (chunks, type) => new Blob(chunks, { type }),
    readAsDataUrl,
  };
}

export const initialState = () => ({
  open: false,
  prompt: '',
  busy: false,
  error: '',
  answer: null,
  mode: '',
  recording: false,
});

// One panel per query tab. deps:
//   aiQuery(connectionID, database, prompt, query, errorText, mode) → Promise
//   transcribe(base64Audio) → Promise of the transcript
//   tab() → { connectionID, database, query, errorText }, read at each action
//   media: { getUserMedia, MediaRecorder, makeBlob, readAsDataUrl } (the
//          browser's by default)
//   log: the console (its error is told of microphone failures)
export function createAiPanel({ aiQuery, transcribe, tab, media = browserMedia(), log = console }) {
  const state = writable(initialState());
  let current = initialState();
  state.subscribe((s) => (current = s));
  const update = (patch) => state.update((s) => ({ ...s, ...patch }));

  let destroyed = false;
  // Each call and each recording carries the number it started under; a
  // later close or destroy moves it on, so that a late answer is dropped.
  let epoch = 0;

  // The recording in progress: its stream, recorder and chunks.
  let rec = null;

  function release(r) {
    if (!r || !r.stream) return;
    for (const track of r.stream.getTracks()) {
      try {
        track.stop();
      } catch {
        // already stopped
      }
    }
    r.stream = null;
  }

  // Ends the recording without transcribing it.
  function discardRecording() {
    const r = rec;
    rec = null;
    if (!r) return;
    r.discarded = true;
    r.chunks = [];
    try {
      if (r.recorder && r.recorder.state !== 'inactive') r.recorder.stop();
    } catch {
      // the recorder is already over
    }
    release(r);
    if (!destroyed) update({ recording: false });
  }

  function micFailed(err) {
    log.error('Microphone access error:', err);
    if (!destroyed) update({ error: MIC_ERROR, recording: false });
  }

  async function run(action) {
    if (destroyed || current.busy) return false;
    const t = tab();
    const args = actionArguments(action, {
      prompt: current.prompt,
      query: t.query,
      errorText: t.errorText,
    });
    if (!args) return false;
    const mine = epoch;
    update({ busy: true, error: '', answer: null, mode: args.mode });
    try {
      const answer = await aiQuery(
        t.connectionID || '',
        t.database || '',
        args.prompt,
        args.query,
        args.errorText,
        args.mode,
      );
      if (destroyed || mine !== epoch) return true;
      update({
        busy: false,
        answer: {
          query: String(answer?.query ?? ''),
          explanation: String(answer?.explanation ?? ''),
        },
      });
    } catch (e) {
      if (destroyed || mine !== epoch) return true;
      update({ busy: false, error: messageOf(e) });
    }
    return true;
  }

  // The answer's SQL for the editor, or null when there is none; the panel
  // closes and the answer and the request text are cleared.
  function use() {
    const layout = answerLayout(current.answer, current.mode);
    if (!layout || !layout.canUse) return null;
    discardRecording();
    update({ open: false, answer: null, prompt: '' });
    return layout.sql;
  }

  function dismiss() {
    update({ answer: null });
  }

  async function startRecording() {
    const mine = epoch;
    const r = { stream: null, recorder: null, chunks: [], discarded: false, failed: false };
    rec = r;
    update({ error: '' });
    try {
      const Recorder = media.MediaRecorder;
      if (!Recorder || (Recorder.isTypeSupported && !Recorder.isTypeSupported(RECORDING_TYPE))) {
        throw new Error(RECORDING_TYPE + ' recording is not supported');
      }
      r.stream = await media.getUserMedia({ audio: true });
      if (r.discarded || destroyed || mine !== epoch) {
        release(r);
        return;
      }
      const recorder = new Recorder(r.stream, { mimeType: RECORDING_TYPE });
      r.recorder = recorder;
      recorder.ondataavailable = (e) => {
        if (!r.discarded && e.data && e.data.size > 0) r.chunks.push(e.data);
      };
      recorder.onerror = (e) => {
        if (r.discarded || r.failed) return;
        r.failed = true;
        if (rec === r) rec = null;
        r.chunks = [];
        try {
          if (recorder.state !== 'inactive') recorder.stop();
        } catch {
          // already over
        }
        release(r);
        micFailed(e && e.error ? e.error : e);
      };
      recorder.onstop = () => finishRecording(r, mine);
      recorder.start();
      update({ recording: true });
    } catch (err) {
      if (rec === r) rec = null;
      release(r);
      if (!r.discarded && mine === epoch) micFailed(err);
    }
  }

  async function finishRecording(r, mine) {
    release(r);
    if (r.discarded || r.failed) return;
    if (rec === r) rec = null;
    const chunks = r.chunks;
    r.chunks = [];
    if (destroyed || mine !== epoch) return;
    update({ recording: false, busy: true, error: '' });
    try {
      const url = await media.readAsDataUrl(media.makeBlob(chunks, RECORDING_TYPE));
      const transcript = await transcribe(base64OfDataUrl(url));
      if (destroyed || mine !== epoch) return;
      update({ busy: false, prompt: String(transcript ?? '') });
    } catch (e) {
      if (destroyed || mine !== epoch) return;
      update({ busy: false, error: TRANSCRIBE_FAILED + messageOf(e) });
    }
  }

  // The microphone button: stops a recording, else starts one.
  function toggleVoice() {
    if (destroyed) return;
    if (rec) {
      const r = rec;
      if (!r.recorder) {
        // still waiting for the microphone: give up on it
        discardRecording();
        return;
      }
      try {
        r.recorder.stop(); // its stop event transcribes and releases
      } catch (err) {
        rec = null;
        release(r);
        micFailed(err);
      }
      return;
    }
    if (current.busy) return;
    startRecording();
  }

  function setPrompt(text) {
    update({ prompt: String(text ?? '') });
  }

  function setOpen(open) {
    if (destroyed) return;
    if (!open) discardRecording();
    update({ open: !!open });
  }

  return {
    subscribe: state.subscribe,
    run,
    use,
    dismiss,
    toggleVoice,
    setPrompt,
    toggle: () => setOpen(!current.open),
    close: () => setOpen(false),
    // The panel is hidden (the tab shows the query builder): a recording ends.
    hide: () => discardRecording(),
    // The tab closes: a running call's answer is dropped, a recording ends.
    destroy() {
      if (destroyed) return;
      discardRecording();
      destroyed = true;
      epoch++;
    },
  };
}
