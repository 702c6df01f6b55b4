// The sync screen's four steps and two modes: where the step bar may go and
// what a click on a mode tab does.

export const STEPS = ['configure', 'results', 'script', 'apply'];
export const STEP_LABELS = {
  configure: 'Configure',
  results: 'Results',
  script: 'Script',
  apply: 'Apply',
};

const at = (step) => STEPS.indexOf(step);

// "done" (before the current step: a check mark and a coloured line after
// it), "current" or "ahead".
export function stepStatus(step, current) {
  const d = at(step) - at(current);
  return d < 0 ? 'done' : d === 0 ? 'current' : 'ahead';
}

// The step a click on the bar leads to: steps at or before the current one
// are reachable, later ones are not.
export const stepAfterClick = (current, clicked) =>
  at(clicked) >= 0 && at(clicked) <= at(current) ? clicked : current;

// A click on a mode tab: "none" for the current mode, "confirm" while a
// comparison, a generation or an execution runs, else "switch".
export function modeClick({ mode, busy, executing }, clicked) {
  if (clicked === mode) return 'none';
  return busy || executing ? 'confirm' : 'switch';
}
