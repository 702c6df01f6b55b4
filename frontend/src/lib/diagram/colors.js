// The diagram's colours per theme ("dark" or "light").
const DARK = {
  background: '#232730',
  box: '#2e3440',
  header: '#3b4252',
  border: '#4c566a',
  text: '#eceff4',
  muted: '#9aa3b2',
  key: '#ebcb8b',
  foreignKey: '#81a1c1',
  line: '#4c566a',
};
const LIGHT = {
  background: '#dde2ea',
  box: '#f4f6fa',
  header: '#eceff4',
  border: 'rgba(46,52,64,.14)',
  text: '#2e3440',
  muted: '#6b7280',
  key: '#ca8a04',
  foreignKey: '#2563eb',
  line: '#9ca3af',
};
export const DRAGGED_BORDER = '#8b5cf6';
export const diagramColors = (theme) => (theme === 'light' ? LIGHT : DARK);
