// The page's icons: heroicons (outline, 24 px grid) as inline SVG text from
// the package, drawn in the current text colour.
import home from 'heroicons/24/outline/home.svg?raw';
import plus from 'heroicons/24/outline/plus.svg?raw';
import cog from 'heroicons/24/outline/cog-6-tooth.svg?raw';
import sync from 'heroicons/24/outline/arrows-right-left.svg?raw';
import database from 'heroicons/24/outline/circle-stack.svg?raw';
import bug from 'heroicons/24/outline/bug-ant.svg?raw';
import query from 'heroicons/24/outline/command-line.svg?raw';
import close from 'heroicons/24/outline/x-mark.svg?raw';
import table from 'heroicons/24/outline/table-cells.svg?raw';
import doc from 'heroicons/24/outline/document-text.svg?raw';
import server from 'heroicons/24/outline/server.svg?raw';
import left from 'heroicons/24/outline/chevron-left.svg?raw';
import right from 'heroicons/24/outline/chevron-right.svg?raw';
import split from 'heroicons/24/outline/view-columns.svg?raw';
import key from 'heroicons/24/outline/key.svg?raw';
import stack from 'heroicons/24/outline/rectangle-stack.svg?raw';
import warning from 'heroicons/24/outline/exclamation-triangle.svg?raw';
import check from 'heroicons/24/outline/check.svg?raw';
import code from 'heroicons/24/outline/code-bracket.svg?raw';
import grid from 'heroicons/24/outline/squares-2x2.svg?raw';
import book from 'heroicons/24/outline/book-open.svg?raw';
import info from 'heroicons/24/outline/information-circle.svg?raw';
import chart from 'heroicons/24/outline/chart-bar.svg?raw';
import wrench from 'heroicons/24/outline/wrench-screwdriver.svg?raw';
import minus from 'heroicons/24/outline/minus.svg?raw';
import squares from 'heroicons/24/outline/square-2-stack.svg?raw';
import square from 'heroicons/24/outline/stop.svg?raw';
import lock from 'heroicons/24/outline/lock-closed.svg?raw';
import eye from 'heroicons/24/outline/eye.svg?raw';
import bolt from 'heroicons/24/outline/bolt.svg?raw';
import refresh from 'heroicons/24/outline/arrow-path.svg?raw';
import trash from 'heroicons/24/outline/trash.svg?raw';
import pencil from 'heroicons/24/outline/pencil-square.svg?raw';
import docPlus from 'heroicons/24/outline/document-plus.svg?raw';
import cube from 'heroicons/24/outline/cube.svg?raw';
import eyeSlash from 'heroicons/24/outline/eye-slash.svg?raw';
import clock from 'heroicons/24/outline/clock.svg?raw';
import microphone from 'heroicons/24/outline/microphone.svg?raw';

export const icons = {
  home,
  plus,
  cog,
  sync,
  database,
  bug,
  query,
  close,
  table,
  doc,
  server,
  left,
  right,
  split,
  key,
  stack,
  warning,
  check,
  code,
  grid,
  book,
  info,
  chart,
  wrench,
  minus,
  squares,
  square,
  lock,
  eye,
  bolt,
  refresh,
  trash,
  pencil,
  docPlus,
  cube,
  eyeSlash,
  clock,
  microphone,
};

// The icon of each tab kind.
export const tabIcons = {
  query: 'query',
  table: 'table',
  structure: 'wrench',
  tableBuilder: 'wrench',
  diagram: 'grid',
  dataDictionary: 'book',
  databaseOverview: 'chart',
  sync: 'sync',
  migrations: 'code',
  server: 'server',
  documentBrowser: 'doc',
  collectionInfo: 'info',
  keyViewer: 'key',
  issueReport: 'bug',
};
