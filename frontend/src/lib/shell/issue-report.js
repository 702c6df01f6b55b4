// The issue report form's logic: its fields at the start, their check, the
// request ReportIssue receives, and how the environment is named.

export const CATEGORIES = [
  ['bug', 'Bug'],
  ['feature', 'Feature'],
  ['performance', 'Performance'],
  ['ux', 'UX / Design'],
  ['docs', 'Docs'],
];

export const LIMITS = {
  title: 255,
  description: 5000,
  steps: 2000,
  expected: 1000,
  actual: 1000,
  email: 255,
};

export const initialFields = () => ({
  category: 'bug',
  title: '',
  description: '',
  steps: '',
  expected: '',
  actual: '',
  email: '',
  includeOS: true,
  includeArch: true,
});

// The validation error of the fields, or "" when they may be sent.
export function validationError(f) {
  if (!String(f.title ?? '').trim()) return 'Please enter a summary.';
  if (!String(f.description ?? '').trim()) return 'Please describe the issue.';
  return '';
}

const trimmed = (v) => String(v ?? '').trim();

// The argument of ReportIssue: every text trimmed, the category, the boxes.
export const reportRequest = (f) => ({
  title: trimmed(f.title),
  category: f.category,
  description: trimmed(f.description),
  steps: trimmed(f.steps),
  expected: trimmed(f.expected),
  actual: trimmed(f.actual),
  reporter_email: trimmed(f.email),
  include_os: !!f.includeOS,
  include_arch: !!f.includeArch,
});

// The operating system's name on the form; "—" until it is known.
export function osName(os) {
  if (!os) return '—';
  if (os === 'darwin') return 'macOS';
  if (os === 'windows') return 'Windows';
  return 'Linux';
}
