// The screen lock's decisions: when the window locks (inactivity, focus loss,
// time spent hidden) and how it unlocks. The settings reader, the password
// check, the timers and the clock are handed in, so that tests drive it with
// fake timers; the LockScreen component only feeds it the page's events.
import { writable } from 'svelte/store';
import { errorText } from '../bridge.js';

export const INCORRECT_PASSWORD = 'Incorrect password';
// Hidden for longer than this counts as losing the focus.
export const HIDDEN_FOCUS_LOSS_MS = 5000;

// "secureTimeout" as a whole number of seconds; empty or not a number is 0.
export function parseTimeout(text) {
  const s = String(text ?? '').trim();
  return /^[+-]?\d+$/.test(s) ? Number(s) : 0;
}

const initialState = () => ({
  secureMode: false,
  timeout: 0,
  lostFocus: false,
  hasPassword: false,
  locked: false,
  password: '',
  error: '',
  hiddenAt: 0,
});

// readSettings: () => Promise<{key: value}> (GetAllSettings);
// verify: (password) => Promise<boolean> (VerifySecurePassword);
// timers: { setTimeout, clearTimeout }; now: () => milliseconds.
// Returns a store of the lock state with the operations on it.
export function createLockController({ readSettings, verify, timers, now } = {}) {
  const setT = timers?.setTimeout ?? ((fn, ms) => setTimeout(fn, ms));
  const clearT = timers?.clearTimeout ?? ((id) => clearTimeout(id));
  const clock = now ?? (() => Date.now());

  let state = initialState();
  let pending = null;
  const store = writable(state);
  const update = (changes) => {
    state = { ...state, ...changes };
    store.set(state);
  };

  function cancelTimer() {
    if (pending !== null) clearT(pending);
    pending = null;
  }

  function lock() {
    cancelTimer();
    if (!state.locked) update({ locked: true, error: '' });
  }

  // Restarts the inactivity timer: every mouse move, key press and click,
  // and each unlock.
  function activity() {
    if (!state.secureMode || state.timeout <= 0 || state.locked) return;
    cancelTimer();
    pending = setT(() => {
      pending = null;
      lock();
    }, state.timeout * 1000);
  }

  function unlockNow() {
    update({ locked: false, password: '', error: '' });
    activity();
  }

  // Reads the settings and applies them; a failed read changes nothing.
  async function configure() {
    let all;
    try {
      all = await readSettings();
    } catch {
      return;
    }
    all = all || {};
    update({
      secureMode: all.secureMode === 'true',
      timeout: parseTimeout(all.secureTimeout),
      lostFocus: all.secureLostFocus === 'true',
      hasPassword: !!all.securePassword,
    });
    if (!state.secureMode) {
      cancelTimer();
      if (state.locked) update({ locked: false, password: '', error: '' });
    } else if (state.timeout > 0) {
      activity();
    } else {
      // "Never": a lock already counting down is called off.
      cancelTimer();
    }
  }

  function focusLost() {
    if (state.secureMode && state.lostFocus) lock();
  }

  // The page became hidden (true) or visible again (false).
  function visibility(hidden) {
    if (hidden) {
      update({ hiddenAt: clock() });
      return;
    }
    if (!state.hiddenAt) return;
    const away = clock() - state.hiddenAt;
    update({ hiddenAt: 0 });
    if (!state.secureMode) return;
    if (
      (state.lostFocus && away > HIDDEN_FOCUS_LOSS_MS) ||
      (state.timeout > 0 && away >= state.timeout * 1000)
    ) {
      lock();
    }
  }

  function setPassword(text) {
    update({ password: String(text ?? '') });
  }

  // Tries to unlock: at once without a password, else with the typed one.
  // Resolves to whether the window is now unlocked.
  async function unlock() {
    if (!state.locked) return true;
    update({ error: '' });
    if (!state.hasPassword) {
      unlockNow();
      return true;
    }
    let ok = false;
    try {
      ok = (await verify(state.password)) === true;
    } catch (err) {
      update({ error: errorText(err) });
      return false;
    }
    if (!state.locked) return true;
    if (ok) unlockNow();
    else update({ error: INCORRECT_PASSWORD });
    return ok;
  }

  function dispose() {
    cancelTimer();
  }

  return {
    subscribe: store.subscribe,
    get: () => state,
    configure,
    activity,
    focusLost,
    visibility,
    setPassword,
    unlock,
    lock,
    dispose,
  };
}
