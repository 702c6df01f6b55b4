// How the page names a table, view or routine to the back end. Every call and
// every tab that carries an object's name goes through here, so that an object
// is always the one picked, in its own schema. How SQL the page writes names
// it is the dialect module's (sql/dialect.js).
import { quoteWith, quoteChar } from '../sql/dialect.js';

// The name a call carries: schema, ".", name whenever the catalogue record has
// a schema (the default one too, so neither the search path nor a dot inside
// the name can send the call elsewhere), else the bare name. The drivers split
// at the first ".".
export function qualifiedName(record) {
  if (!record) return '';
  const name = record.name ?? record.table ?? '';
  return record.schema ? `${record.schema}.${name}` : name;
}

// The same for a tab record, which carries `schema` and `table`.
export const tabTableName = (tab) =>
  tab ? qualifiedName({ name: tab.table || '', schema: tab.schema || '' }) : '';

// The dialect module's quoting, under the names the catalogue has used.
export { quoteWith, quoteChar as quoteCharOf };
