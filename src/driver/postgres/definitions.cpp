/*
 * Builds SQL text that recreates database objects, reading it from the PostgreSQL system catalogs:
 * tables, views, sequences, types, routines, and their indexes, triggers, rules and comments. Each
 * Read function passes the requested OIDs as one oid[] parameter, fills records keyed by OID,
 * attaches later query results to them through that key, and returns them in the caller's OID
 * order. The definition types then render their statements through methods such as CreateText.
 * Snapshot runs reads inside one read-only, repeatable-read transaction with fixed output
 * settings, which its destructor rolls back unless Commit ran. ReadDependencies and
 * DependencyOrder give an order in which the objects can be created.
 */
#include "driver/postgres/definitions.h"

#include <algorithm>

#include "base/error.h"
#include "driver/postgres/driver.h"
#include "driver/postgres/internal.h"

namespace ostrel::driver::postgres {
namespace {

// Str maps NULL to "". Bool is true only for "t", the text form of a boolean true. Char gives 0
// for NULL or empty text, so 0 also means "not set".
std::string Str(const Text& t) { return t.value_or(""); }
bool Bool(const Text& t) { return t && *t == "t"; }
char Char(const Text& t) { return t && !t->empty() ? (*t)[0] : char(0); }

// NULL or text that stoul cannot parse gives 0.
Oid ToOid(const Text& t) {
  if (!t) return 0;
  try {
    return Oid(std::stoul(*t));
  } catch (const std::exception&) {
    return 0;
  }
}

// The records of by_oid in the order of oids (those not found left out).
template <typename T>
std::vector<T> InOrder(const std::vector<Oid>& oids, std::map<Oid, T>& by_oid) {
  // Each found record is moved out of by_oid, so after the call the map's entries are left
  // moved-from.
  std::vector<T> out;
  for (Oid oid : oids) {
    auto it = by_oid.find(oid);
    if (it != by_oid.end()) out.push_back(std::move(it->second));
  }
  return out;
}

// A statement text ending with ";" and a line feed.
std::string Statement(std::string text) {
  // Strips trailing line feeds, spaces and semicolons before adding one ";\n". For example,
  // "CREATE INDEX i ON t (a); \n" becomes "CREATE INDEX i ON t (a);\n".
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == ';'))
    text.pop_back();
  return text + ";\n";
}

// The options of a sequence, as CREATE SEQUENCE takes them.
std::string SequenceOptions(const std::vector<Text>& r, size_t at) {
  // Reads six consecutive columns starting at at: start, increment, min, max, cache and cycle.
  // ReadSequences selects them from column 3 and ReadTables' identity lookup from column 12, in
  // this same order.
  std::string out = " START WITH " + Str(r[at]) + " INCREMENT BY " + Str(r[at + 1]) + " MINVALUE " +
                    Str(r[at + 2]) + " MAXVALUE " + Str(r[at + 3]) + " CACHE " + Str(r[at + 4]);
  if (Bool(r[at + 5])) out += " CYCLE";
  return out;
}

// The trigger and rule statements of relations, by relation.
struct TriggersAndRules {
  // Each map is keyed by relation OID. rule_names holds the rule names in the same order as the
  // rule statements.
  std::map<Oid, std::vector<std::string>> triggers, rules, rule_names;
};

// ALTER TABLE's words for a trigger or rule (what) that does not fire as
// usual: state 'D' disabled, 'R' on replicas only, 'A' always; "" for 'O'.
std::string StateWords(char state, const std::string& what) {
  // Each result ends in a space so the caller can append the quoted name at once. For example, 'D'
  // with "TRIGGER" gives "DISABLE TRIGGER ".
  switch (state) {
    case 'D':
      return "DISABLE " + what + " ";
    case 'R':
      return "ENABLE REPLICA " + what + " ";
    case 'A':
      return "ENABLE ALWAYS " + what + " ";
    default:
      return "";
  }
}

// oids is an array literal from OidArray. names must hold every relation whose trigger or rule is
// not in state 'O', since names.at throws for a missing one.
TriggersAndRules ReadTriggersAndRules(Lease& lease, const std::string& oids,
                                      const std::map<Oid, std::string>& names) {
  TriggersAndRules out;
  // Each statement, then the ALTER TABLE that sets its state when that is
  // not the usual one.
  auto add = [&](std::vector<std::string>& list, const std::vector<Text>& r,
                 const std::string& what) {
    // Both queries return relation, definition, state letter and name in this column order, so one
    // lambda serves triggers and rules.
    Oid rel = ToOid(r[0]);
    list.push_back(Statement(Str(r[1])));
    std::string words = StateWords(Char(r[2]), what);
    if (!words.empty()) {
      list.push_back("ALTER TABLE " + names.at(rel) + " " + words + Sql().QuoteIdent(Str(r[3])) +
                     ";\n");
    }
  };
  // Since PostgreSQL 13 a partition's copy of its parent's trigger is an
  // ordinary trigger with a parent; before, it was an internal one.
  const char* own = PQserverVersion(lease->conn()) >= 130000 ? " AND t.tgparentid = 0" : "";
  // NOT tgisinternal leaves out triggers the server makes for itself. Sorting by relation and then
  // name puts each relation's statements in name order.
  auto triggers =
      Query(lease,
            "SELECT t.tgrelid, pg_get_triggerdef(t.oid), t.tgenabled, t.tgname\n"
            "FROM pg_trigger t WHERE t.tgrelid = ANY($1::oid[]) AND NOT t.tgisinternal" +
                std::string(own) + "\nORDER BY t.tgrelid, t.tgname",
            {oids});
  for (auto& r : triggers.rows) add(out.triggers[ToOid(r[0])], r, "TRIGGER");
  // '_RETURN' is the rule that carries a view's query; it is recreated by the view's own CREATE,
  // so it is left out.
  auto rules = Query(lease,
                     "SELECT r.ev_class, pg_get_ruledef(r.oid), r.ev_enabled, r.rulename\n"
                     "FROM pg_rewrite r WHERE r.ev_class = ANY($1::oid[]) AND r.rulename <> "
                     "'_RETURN'\n"
                     "ORDER BY r.ev_class, r.rulename",
                     {oids});
  for (auto& r : rules.rows) {
    add(out.rules[ToOid(r[0])], r, "RULE");
    out.rule_names[ToOid(r[0])].push_back(Str(r[3]));
  }
  return out;
}

// The indexes of relations (those of primary-key, unique and exclusion
// constraints aside), with the attachment of a partition's index to its
// parent's when both relations are read.
std::map<Oid, std::vector<IndexDef>> ReadIndexes(Lease& lease, const std::string& oids,
                                                 const std::set<Oid>& read) {
  // The columns are table, CREATE INDEX text, qualified index name, and, when the index is a
  // partition of another index, that parent's qualified name and table. Indexes that back
  // primary-key, unique or exclusion constraints are excluded, because the constraint definitions
  // create them.
  auto rows = Query(
      lease,
      "SELECT x.indrelid, pg_get_indexdef(x.indexrelid), format('%I.%I', n.nspname, i.relname),\n"
      "  p.parent, p.parent_table\n"
      "FROM pg_index x\n"
      "JOIN pg_class i ON i.oid = x.indexrelid\n"
      "JOIN pg_namespace n ON n.oid = i.relnamespace\n"
      "LEFT JOIN LATERAL (\n"
      "  SELECT format('%I.%I', pn.nspname, pi.relname) AS parent, px.indrelid AS parent_table\n"
      "  FROM pg_inherits h JOIN pg_class pi ON pi.oid = h.inhparent\n"
      "  JOIN pg_namespace pn ON pn.oid = pi.relnamespace\n"
      "  JOIN pg_index px ON px.indexrelid = pi.oid\n"
      "  WHERE h.inhrelid = x.indexrelid) p ON true\n"
      "WHERE x.indrelid = ANY($1::oid[]) AND NOT EXISTS (\n"
      "  SELECT 1 FROM pg_constraint k WHERE k.conrelid = x.indrelid AND k.conindid = "
      "x.indexrelid\n"
      "  AND k.contype IN ('p', 'u', 'x'))\n"
      "ORDER BY x.indrelid, i.relname",
      {oids});
  std::map<Oid, std::vector<IndexDef>> out;
  for (auto& r : rows.rows) {
    IndexDef index;
    index.create = Statement(Str(r[1]));
    // has_parent is set for every attached index. The ATTACH statement is built only when the
    // parent index's table is among the relations read, so it never names an index that this read
    // does not create.
    index.has_parent = r[3].has_value();
    if (r[3] && read.count(ToOid(r[4]))) {
      index.attach = "ALTER INDEX " + *r[3] + " ATTACH PARTITION " + Str(r[2]) + ";\n";
    }
    out[ToOid(r[0])].push_back(std::move(index));
  }
  return out;
}

// The indexes, rules and triggers of the relations read (names: their
// qualified names, by OID).
template <typename Def>
void ReadDependents(Lease& lease, const std::string& oids, const std::map<Oid, std::string>& names,
                    std::map<Oid, Def>& by_oid) {
  // The relations read are exactly those in names.
  std::set<Oid> read;
  for (const auto& [oid, name] : names) read.insert(oid);
  // Index lists for relations missing from by_oid are dropped.
  for (auto& [rel, list] : ReadIndexes(lease, oids, read)) {
    if (auto it = by_oid.find(rel); it != by_oid.end()) it->second.indexes = std::move(list);
  }
  auto tr = ReadTriggersAndRules(lease, oids, names);
  // operator[] on the result maps gives empty lists for relations that have no triggers or rules.
  for (auto& [oid, def] : by_oid) {
    def.triggers = tr.triggers[oid];
    def.rules = tr.rules[oid];
    def.rule_names = tr.rule_names[oid];
  }
}

}  // namespace

// The statements run as one batch. SET LOCAL lasts only until the transaction ends. With
// search_path limited to pg_catalog, text the server generates (definitions, format_type, regproc)
// qualifies every name outside pg_catalog with its schema.
Snapshot::Snapshot(Lease& lease) : lease_(lease) {
  try {
    // Rows in stored order: a scan that joins another one midway would
    // start in the middle of the table.
    Exec(lease_,
         "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY;\n"
         "SET LOCAL search_path = pg_catalog;\n"
         "SET LOCAL DateStyle = ISO;\n"
         "SET LOCAL IntervalStyle = postgres;\n"
         "SET LOCAL extra_float_digits = 3;\n"
         "SET LOCAL bytea_output = hex;\n"
         "SET LOCAL synchronize_seqscans = off;\n"
         "SET LOCAL row_security = off;");
  } catch (...) {
    // On failure, ends whatever part of the transaction began, ignores a second failure, and
    // rethrows the first error.
    try {
      Exec(lease_, "ROLLBACK");
    } catch (...) {
    }
    throw;
  }
}

// Rolls back unless Commit ran. A failed rollback marks the lease broken instead of throwing out
// of a destructor.
Snapshot::~Snapshot() {
  if (!open_) return;
  try {
    Exec(lease_, "ROLLBACK");
  } catch (...) {
    lease_.MarkBroken();
  }
}

// open_ is cleared before COMMIT, so a failing COMMIT is not followed by a ROLLBACK in the
// destructor.
void Snapshot::Commit() {
  open_ = false;
  Exec(lease_, "COMMIT");
}

// Builds the array literal that queries cast with $1::oid[]: {16400, 16410} gives "{16400,16410}",
// and an empty list gives "{}", which matches no row.
std::string OidArray(const std::vector<Oid>& oids) {
  std::string out = "{";
  for (size_t i = 0; i < oids.size(); ++i) {
    if (i) out += ",";
    out += std::to_string(oids[i]);
  }
  return out + "}";
}

// Each row names a dependent object and the object it needs, each as a kind letter and an OID: 'c'
// for a relation, 't' for a type, 'p' for a routine. The edges use only normal ('n') dependencies
// between non-system objects.
std::vector<Dependency> ReadDependencies(Lease& lease) {
  // A type stands for what it is made for: a table's or a view's row type
  // for the relation, an array type for its element. Objects below
  // FirstNormalObjectId (16384) are the system's.
  auto rows = Query(
      lease,
      "WITH owner AS (\n"
      "  SELECT t.oid,\n"
      "    CASE WHEN b.typrelid <> 0 AND bc.relkind <> 'c' THEN 'c' ELSE 't' END AS kind,\n"
      "    CASE WHEN b.typrelid <> 0 AND bc.relkind <> 'c' THEN b.typrelid ELSE b.oid END AS obj\n"
      "  FROM pg_type t\n"
      "  JOIN pg_type b ON b.oid = CASE WHEN t.typelem <> 0 AND t.typlen = -1 THEN t.typelem "
      "ELSE t.oid END\n"
      "  LEFT JOIN pg_class bc ON bc.oid = b.typrelid\n"
      "  WHERE t.oid >= 16384)\n"
      "SELECT f.kind, f.obj, t.kind, t.obj, f.via\n"
      "FROM pg_depend d\n"
      "CROSS JOIN LATERAL (\n"
      "  SELECT 'c' AS kind, r.ev_class AS obj,\n"
      "      CASE WHEN r.rulename = '_RETURN' THEN 'v' ELSE 'r' END AS via\n"
      "    FROM pg_rewrite r WHERE d.classid = 'pg_rewrite'::regclass AND r.oid = d.objid\n"
      "  UNION ALL SELECT 'p', d.objid, 'p' WHERE d.classid = 'pg_proc'::regclass\n"
      "  UNION ALL SELECT o.kind, o.obj, 't' FROM owner o\n"
      "    WHERE d.classid = 'pg_type'::regclass AND o.oid = d.objid\n"
      "  UNION ALL SELECT CASE WHEN k.contypid <> 0 THEN 't' ELSE 'c' END,\n"
      "      CASE WHEN k.contypid <> 0 THEN k.contypid ELSE k.conrelid END,\n"
      "      CASE WHEN k.contype = 'f' THEN 'f' ELSE 'k' END\n"
      "    FROM pg_constraint k WHERE d.classid = 'pg_constraint'::regclass AND k.oid = d.objid\n"
      "  UNION ALL SELECT 'c', a.adrelid, 'd' FROM pg_attrdef a\n"
      "    WHERE d.classid = 'pg_attrdef'::regclass AND a.oid = d.objid\n"
      "  UNION ALL SELECT CASE WHEN c.relkind = 'c' THEN 't' ELSE 'c' END,\n"
      "      CASE WHEN c.relkind = 'c' THEN c.reltype WHEN c.relkind IN ('i', 'I') THEN "
      "x.indrelid\n"
      "        ELSE c.oid END,\n"
      "      CASE WHEN c.relkind IN ('i', 'I') THEN 'i' WHEN d.objsubid <> 0 THEN 'a' ELSE 'n' "
      "END\n"
      "    FROM pg_class c LEFT JOIN pg_index x ON x.indexrelid = c.oid\n"
      "    WHERE d.classid = 'pg_class'::regclass AND c.oid = d.objid) f\n"
      "CROSS JOIN LATERAL (\n"
      "  SELECT 'p' AS kind, d.refobjid AS obj WHERE d.refclassid = 'pg_proc'::regclass\n"
      "  UNION ALL SELECT o.kind, o.obj FROM owner o\n"
      "    WHERE d.refclassid = 'pg_type'::regclass AND o.oid = d.refobjid\n"
      "  UNION ALL SELECT CASE WHEN c.relkind = 'c' THEN 't' ELSE 'c' END,\n"
      "      CASE WHEN c.relkind = 'c' THEN c.reltype ELSE c.oid END\n"
      "    FROM pg_class c WHERE d.refclassid = 'pg_class'::regclass AND c.oid = d.refobjid) t\n"
      "WHERE d.deptype = 'n' AND d.objid >= 16384 AND d.refobjid >= 16384");
  std::vector<Dependency> out;
  // The fifth letter tells what the dependency comes through, as the query assigns it: 'v' a
  // view's query, 'r' another rule, 'p' a routine, 't' a type, 'f' a foreign key, 'k' another
  // constraint, 'd' a column default, 'i' an index, 'a' a column, 'n' the relation itself.
  for (auto& r : rows.rows) {
    out.push_back(Dependency{{Char(r[0]), ToOid(r[1])}, {Char(r[2]), ToOid(r[3])}, Char(r[4])});
  }
  return out;
}

// Runs a topological sort that always takes the lowest-indexed ready key, so keys with no order
// between them keep their given order. For example, keys A, B, C where A needs B: B and C are
// ready, B goes first, which frees A, and the result is B, A, C.
std::vector<ObjectKey> DependencyOrder(const std::vector<ObjectKey>& keys,
                                       const std::vector<Dependency>& edges) {
  std::map<ObjectKey, size_t> index;
  for (size_t i = 0; i < keys.size(); ++i) index.emplace(keys[i], i);
  std::vector<std::set<size_t>> needs(keys.size());
  std::vector<std::vector<size_t>> needed_by(keys.size());
  for (const auto& e : edges) {
    auto from = index.find(e.from), to = index.find(e.to);
    // Edges whose ends are not both among keys, and self-dependencies, do not constrain the order.
    if (from == index.end() || to == index.end() || from->second == to->second) continue;
    // The set insert reports a repeated edge, so a duplicate edge is not added twice to needed_by.
    if (needs[from->second].insert(to->second).second)
      needed_by[to->second].push_back(from->second);
  }
  std::set<size_t> ready;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (needs[i].empty()) ready.insert(i);
  }
  std::vector<bool> done(keys.size());
  std::vector<ObjectKey> out;
  size_t next_undone = 0;
  while (out.size() < keys.size()) {
    size_t pick;
    if (!ready.empty()) {
      pick = *ready.begin();
      ready.erase(ready.begin());
    } else {
      // A cycle: the first key left goes next.
      while (done[next_undone]) ++next_undone;
      pick = next_undone;
    }
    done[pick] = true;
    out.push_back(keys[pick]);
    for (size_t j : needed_by[pick]) {
      needs[j].erase(pick);
      // The done check matters after a cycle, because a key taken early to break the cycle may
      // already have been output.
      if (needs[j].empty() && !done[j]) ready.insert(j);
    }
  }
  return out;
}

// name is already schema-qualified and quoted, and options starts with " AS <type>".
std::string SequenceDef::CreateText() const {
  return "CREATE SEQUENCE IF NOT EXISTS " + name + options + ";\n";
}

// setval with is_called false makes the next nextval return last_value itself; with true, it
// returns the value after it.
std::string SequenceDef::PositionText() const {
  return "SELECT pg_catalog.setval(" + Sql().Literal(name) + ", " + last_value + ", " +
         (is_called ? "true" : "false") + ");\n";
}

std::vector<SequenceDef> ReadSequences(Lease& lease, const std::vector<Oid>& oids) {
  // Column 9 is NULL while the sequence has not been called. Column 10 is true when the sequence
  // has an internal ('i') dependency on a table, the link an identity column keeps to its
  // sequence.
  auto rows = Query(
      lease,
      "SELECT c.oid, format('%I.%I', n.nspname, c.relname), format_type(s.seqtypid, NULL),\n"
      "  s.seqstart, s.seqincrement, s.seqmin, s.seqmax, s.seqcache, s.seqcycle,\n"
      "  pg_sequence_last_value(c.oid),\n"
      "  EXISTS (SELECT 1 FROM pg_depend d WHERE d.classid = 'pg_class'::regclass\n"
      "    AND d.objid = c.oid AND d.refclassid = 'pg_class'::regclass AND d.deptype = 'i'),\n"
      "  coalesce(obj_description(c.oid, 'pg_class'), '')\n"
      "FROM pg_class c\n"
      "JOIN pg_namespace n ON n.oid = c.relnamespace\n"
      "JOIN pg_sequence s ON s.seqrelid = c.oid\n"
      "WHERE c.oid = ANY($1::oid[])",
      {OidArray(oids)});
  std::map<Oid, SequenceDef> by_oid;
  for (auto& r : rows.rows) {
    SequenceDef s;
    s.oid = ToOid(r[0]);
    s.name = Str(r[1]);
    s.options = " AS " + Str(r[2]) + SequenceOptions(r, 3);
    // Never called: the next value is the start.
    s.is_called = r[9].has_value();
    s.last_value = s.is_called ? *r[9] : Str(r[3]);
    s.identity = Bool(r[10]);
    s.comment = Str(r[11]);
    by_oid.emplace(s.oid, std::move(s));
  }
  return InOrder(oids, by_oid);
}

// Collects sequences that the tables' column defaults refer to, and sequences tied to the tables
// by auto ('a') or internal ('i') dependencies. UNION and DISTINCT collapse repeats, and the
// result is ordered by schema and then name.
std::vector<Oid> SequencesOf(Lease& lease, const std::vector<Oid>& tables) {
  auto rows =
      Query(lease,
            "SELECT DISTINCT s.oid, n.nspname, s.relname FROM (\n"
            "  SELECT d.refobjid AS seq FROM pg_attrdef ad\n"
            "  JOIN pg_depend d ON d.classid = 'pg_attrdef'::regclass AND d.objid = ad.oid\n"
            "    AND d.refclassid = 'pg_class'::regclass\n"
            "  WHERE ad.adrelid = ANY($1::oid[])\n"
            "  UNION\n"
            "  SELECT d.objid FROM pg_depend d\n"
            "  WHERE d.classid = 'pg_class'::regclass AND d.refclassid = "
            "'pg_class'::regclass\n"
            "    AND d.refobjid = ANY($1::oid[]) AND d.deptype IN ('a', 'i')) u\n"
            "JOIN pg_class s ON s.oid = u.seq AND s.relkind = 'S'\n"
            "JOIN pg_namespace n ON n.oid = s.relnamespace\n"
            "ORDER BY n.nspname, s.relname",
            {OidArray(tables)});
  std::vector<Oid> out;
  for (auto& r : rows.rows) out.push_back(ToOid(r[0]));
  return out;
}

std::string TableDef::Qualified() const { return Sql().Qualify({schema, name}); }

// A partition lists no columns of its own, and only local columns are written out; inherited ones
// come from the parents. An identity letter 'a' means ALWAYS, and any other non-zero letter means
// BY DEFAULT. For a generated column, default_expr holds the generation expression.
std::string TableDef::CreateText() const {
  std::string q = Qualified();
  std::vector<std::string> items;
  if (!partition) {
    for (const auto& c : columns) {
      if (!c.local) continue;
      std::string line = "  " + Sql().QuoteIdent(c.name) + " " + c.type;
      if (!c.collation.empty()) line += " COLLATE " + c.collation;
      if (c.not_null) line += " NOT NULL";
      if (c.identity) {
        line += std::string(" GENERATED ") + (c.identity == 'a' ? "ALWAYS" : "BY DEFAULT") +
                " AS IDENTITY" + c.identity_options;
      } else if (c.generated && c.default_expr) {
        line += " GENERATED ALWAYS AS (" + *c.default_expr + ") STORED";
      } else if (c.default_expr) {
        line += " DEFAULT " + *c.default_expr;
      }
      items.push_back(line);
    }
  }
  // The key first, then unique and check constraints; each in name order.
  for (char type : {'p', 'u', 'c'}) {
    for (const auto& k : constraints) {
      // Non-local constraints, clones from a parent constraint, and NOT VALID checks are left out
      // here; ConstraintsText adds the NOT VALID checks.
      if (k.type != type || !k.local || k.clone || (type == 'c' && !k.validated)) continue;
      items.push_back("  CONSTRAINT " + Sql().QuoteIdent(k.name) + " " + k.definition);
    }
  }
  // A table with no items gets an empty body. A non-partition then prints "CREATE TABLE s.t (\n)",
  // and a partition puts its bound right after the parent's name.
  std::string body = items.empty() ? "" : " (\n" + Join(items, ",\n") + "\n)";
  std::string out = std::string("CREATE ") + (unlogged ? "UNLOGGED " : "") + "TABLE " + q;
  // A partition whose parents list is empty takes the ordinary branch.
  if (partition && !parents.empty()) {
    out += " PARTITION OF " + parents.front() + body + "\n" + bound;
  } else {
    out += body.empty() ? " (\n)" : body;
    if (!parents.empty()) out += "\nINHERITS (" + Join(parents, ", ") + ")";
  }
  if (kind == 'p') out += "\nPARTITION BY " + partition_key;
  if (!options.empty()) out += "\nWITH (" + options + ")";
  out += ";\n";
  // OWNED BY needs the table to exist, so it follows the CREATE.
  for (const auto& [sequence, column] : owned) {
    out += "ALTER SEQUENCE " + sequence + " OWNED BY " + q + "." + Sql().QuoteIdent(column) + ";\n";
  }
  // An inherited column takes its parent's default and NOT NULL; where this
  // table's differ, they are set on it alone.
  for (const auto& c : columns) {
    // Local columns were defined in full above, and generated columns are skipped.
    if (c.local || c.generated) continue;
    std::string alter = "ALTER TABLE ONLY " + q + " ALTER COLUMN " + Sql().QuoteIdent(c.name);
    // Comparing the optionals also tells an absent default from a present one. A default only the
    // child has gives SET DEFAULT, and a parent default the child lacks gives DROP DEFAULT.
    if (c.default_expr != c.inherited_default) {
      out += c.default_expr ? alter + " SET DEFAULT " + *c.default_expr + ";\n"
                            : alter + " DROP DEFAULT;\n";
    }
    if (c.not_null && !c.inherited_not_null) out += alter + " SET NOT NULL;\n";
  }
  return out;
}

// CommentText gives "" for an empty comment, so only commented objects produce statements.
std::string TableDef::CommentsText() const {
  std::string q = Qualified();
  std::string out = CommentText("TABLE " + q, comment);
  for (const auto& c : columns) {
    out += CommentText("COLUMN " + q + "." + Sql().QuoteIdent(c.name), c.comment);
  }
  return out;
}

// Foreign keys, exclusion constraints and NOT VALID checks come as separate ALTER TABLE
// statements, apart from CreateText, so the caller can run them after the tables exist.
std::string TableDef::ConstraintsText() const {
  std::string out;
  for (const auto& k : constraints) {
    if (!k.local || k.clone) continue;
    if (k.type == 'f' || k.type == 'x' || (k.type == 'c' && !k.validated)) {
      out += "ALTER TABLE " + Qualified() + " ADD CONSTRAINT " + Sql().QuoteIdent(k.name) + " " +
             k.definition + ";\n";
    }
  }
  return out;
}

// With attached false, indexes that are partitions of another index are skipped. All CREATE
// statements come first and all ATTACH statements after, so both sides of each attachment exist
// when it runs.
std::string TableDef::IndexesText(bool attached) const {
  std::string out, attachments;
  for (const auto& index : indexes) {
    if (!attached && index.has_parent) continue;
    out += index.create;
    attachments += index.attach;
  }
  return out + attachments;
}

std::vector<TableDef> ReadTables(Lease& lease, const std::vector<Oid>& oids) {
  std::string list = OidArray(oids);
  // Only plain ('r') and partitioned ('p') tables are read. The later queries fetch rows for every
  // OID in list, and at skips rows for relations not read here.
  auto rels = Query(lease,
                    "SELECT c.oid, n.nspname, c.relname, c.relkind, c.relpersistence = 'u',\n"
                    "  coalesce(array_to_string(c.reloptions, ', '), ''), c.relispartition,\n"
                    "  coalesce(pg_get_expr(c.relpartbound, c.oid), ''),\n"
                    "  CASE WHEN c.relkind = 'p' THEN pg_get_partkeydef(c.oid) END,\n"
                    "  coalesce(obj_description(c.oid, 'pg_class'), '')\n"
                    "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace\n"
                    "WHERE c.oid = ANY($1::oid[]) AND c.relkind IN ('r', 'p')",
                    {list});
  std::map<Oid, TableDef> by_oid;
  std::map<Oid, std::string> names;
  for (auto& r : rels.rows) {
    TableDef t;
    t.oid = ToOid(r[0]);
    t.schema = Str(r[1]);
    t.name = Str(r[2]);
    t.kind = Char(r[3]);
    t.unlogged = Bool(r[4]);
    t.options = Str(r[5]);
    t.partition = Bool(r[6]);
    t.bound = Str(r[7]);
    t.partition_key = Str(r[8]);
    t.comment = Str(r[9]);
    // names gives ReadDependents the qualified names it uses in ALTER TABLE statements.
    names[t.oid] = t.Qualified();
    by_oid.emplace(t.oid, std::move(t));
  }
  auto at = [&](const Text& oid) -> TableDef* {
    auto it = by_oid.find(ToOid(oid));
    return it == by_oid.end() ? nullptr : &it->second;
  };

  // Parents are ordered by inhseqno, so parents.front() is the first parent, which CreateText uses
  // for PARTITION OF.
  auto parents = Query(lease,
                       "SELECT h.inhrelid, pn.nspname, p.relname FROM pg_inherits h\n"
                       "JOIN pg_class p ON p.oid = h.inhparent JOIN pg_namespace pn ON pn.oid = "
                       "p.relnamespace\n"
                       "WHERE h.inhrelid = ANY($1::oid[]) ORDER BY h.inhrelid, h.inhseqno",
                       {list});
  for (auto& r : parents.rows) {
    if (auto* t = at(r[0])) t->parents.push_back(Sql().Qualify({Str(r[1]), Str(r[2])}));
  }

  // A collation is reported only when it differs from the type's default. pd holds the first
  // parent's default and NOT NULL for the same-named column, and only for inherited columns. ids
  // finds the sequence behind an identity column.
  auto columns = Query(
      lease,
      "SELECT a.attrelid, a.attname, format_type(a.atttypid, a.atttypmod),\n"
      "  CASE WHEN a.attcollation <> t.typcollation THEN format('%I.%I', cn.nspname, co.collname) "
      "END,\n"
      "  a.attnotnull, pg_get_expr(d.adbin, d.adrelid), a.attidentity, a.attgenerated, "
      "a.attislocal,\n"
      "  pd.def, coalesce(pd.notnull, false),\n"
      "  ids.name, ids.seqstart, ids.seqincrement, ids.seqmin, ids.seqmax, ids.seqcache, "
      "ids.seqcycle,\n"
      "  coalesce(col_description(a.attrelid, a.attnum), '')\n"
      "FROM pg_attribute a\n"
      "JOIN pg_type t ON t.oid = a.atttypid\n"
      "LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum\n"
      "LEFT JOIN pg_collation co ON co.oid = a.attcollation\n"
      "LEFT JOIN pg_namespace cn ON cn.oid = co.collnamespace\n"
      "LEFT JOIN LATERAL (\n"
      "  SELECT pg_get_expr(pdef.adbin, pdef.adrelid) AS def, pa.attnotnull AS notnull\n"
      "  FROM pg_inherits h\n"
      "  JOIN pg_attribute pa ON pa.attrelid = h.inhparent AND pa.attname = a.attname\n"
      "    AND NOT pa.attisdropped\n"
      "  LEFT JOIN pg_attrdef pdef ON pdef.adrelid = pa.attrelid AND pdef.adnum = pa.attnum\n"
      "  WHERE h.inhrelid = a.attrelid ORDER BY h.inhseqno LIMIT 1) pd ON a.attinhcount > 0\n"
      "LEFT JOIN LATERAL (\n"
      "  SELECT format('%I.%I', sn.nspname, sc.relname) AS name, s.*\n"
      "  FROM pg_depend sd\n"
      "  JOIN pg_sequence s ON s.seqrelid = sd.objid\n"
      "  JOIN pg_class sc ON sc.oid = s.seqrelid\n"
      "  JOIN pg_namespace sn ON sn.oid = sc.relnamespace\n"
      "  WHERE sd.classid = 'pg_class'::regclass AND sd.refclassid = 'pg_class'::regclass\n"
      "    AND sd.refobjid = a.attrelid AND sd.refobjsubid = a.attnum AND sd.deptype = 'i'\n"
      "  LIMIT 1) ids ON a.attidentity <> ''\n"
      "WHERE a.attrelid = ANY($1::oid[]) AND a.attnum > 0 AND NOT a.attisdropped\n"
      "ORDER BY a.attrelid, a.attnum",
      {list});
  for (auto& r : columns.rows) {
    auto* t = at(r[0]);
    if (!t) continue;
    ColumnDef c;
    c.name = Str(r[1]);
    c.type = Str(r[2]);
    c.collation = Str(r[3]);
    c.not_null = Bool(r[4]);
    // default_expr stays empty when there is no default, so CreateText can tell "no default" from
    // an empty expression.
    c.default_expr = r[5];
    c.identity = Char(r[6]);
    c.generated = Char(r[7]);
    c.local = Bool(r[8]);
    c.inherited_default = r[9];
    c.inherited_not_null = Bool(r[10]);
    // Builds " (SEQUENCE NAME s START WITH ... )" only when an identity column's sequence was
    // found, from columns 12 to 17.
    if (c.identity && r[11])
      c.identity_options = " (SEQUENCE NAME " + *r[11] + SequenceOptions(r, 12) + ")";
    c.comment = Str(r[18]);
    t->columns.push_back(std::move(c));
  }

  // Constraint triggers ('t') are left out. Name order makes CreateText's per-type loop list
  // constraints by name.
  auto constraints = Query(lease,
                           "SELECT k.conrelid, k.conname, k.contype, pg_get_constraintdef(k.oid),\n"
                           "  k.conislocal, k.convalidated, k.conparentid <> 0\n"
                           "FROM pg_constraint k\n"
                           "WHERE k.conrelid = ANY($1::oid[]) AND k.contype <> 't'\n"
                           "ORDER BY k.conrelid, k.conname",
                           {list});
  for (auto& r : constraints.rows) {
    if (auto* t = at(r[0])) {
      t->constraints.push_back(
          ConstraintDef{Str(r[1]), Char(r[2]), Str(r[3]), Bool(r[4]), Bool(r[5]), Bool(r[6])});
    }
  }

  // Auto ('a') dependencies from a sequence to a column, as serial and OWNED BY create them, feed
  // the ALTER SEQUENCE ... OWNED BY lines.
  auto owned = Query(lease,
                     "SELECT d.refobjid, format('%I.%I', n.nspname, s.relname), a.attname\n"
                     "FROM pg_depend d\n"
                     "JOIN pg_class s ON s.oid = d.objid AND s.relkind = 'S'\n"
                     "JOIN pg_namespace n ON n.oid = s.relnamespace\n"
                     "JOIN pg_attribute a ON a.attrelid = d.refobjid AND a.attnum = d.refobjsubid\n"
                     "WHERE d.classid = 'pg_class'::regclass AND d.refclassid = "
                     "'pg_class'::regclass\n"
                     "  AND d.deptype = 'a' AND d.refobjid = ANY($1::oid[])\n"
                     "ORDER BY 1, 2",
                     {list});
  for (auto& r : owned.rows) {
    if (auto* t = at(r[0])) t->owned.emplace_back(Str(r[1]), Str(r[2]));
  }

  ReadDependents(lease, list, names, by_oid);

  return InOrder(oids, by_oid);
}

std::vector<TypeDef> ReadTypes(Lease& lease, const std::vector<Oid>& oids) {
  std::string list = OidArray(oids);
  // Range types name their multirange type since PostgreSQL 14.
  bool multirange = PQserverVersion(lease->conn()) >= 140000;
  // The last column is NULL before version 14, so the range branch below skips
  // MULTIRANGE_TYPE_NAME there.
  auto rows =
      Query(lease,
            "SELECT t.oid, format('%I.%I', n.nspname, t.typname), t.typtype,\n"
            "  format_type(t.typbasetype, t.typtypmod),\n"
            "  CASE WHEN t.typcollation <> coalesce(bt.typcollation, 0)\n"
            "    THEN format('%I.%I', cn.nspname, co.collname) END,\n"
            "  pg_get_expr(t.typdefaultbin, 'pg_type'::regclass), t.typnotnull,\n"
            "  (SELECT string_agg(quote_literal(e.enumlabel), ', ' ORDER BY e.enumsortorder)\n"
            "    FROM pg_enum e WHERE e.enumtypid = t.oid),\n"
            "  t.typrelid, coalesce(obj_description(t.oid, 'pg_type'), ''),\n"
            "  format_type(r.rngsubtype, NULL),\n"
            "  CASE WHEN NOT oc.opcdefault THEN format('%I.%I', ocn.nspname, oc.opcname) END,\n"
            "  CASE WHEN r.rngcollation <> 0 AND r.rngcollation <> st.typcollation\n"
            "    THEN format('%I.%I', rcn.nspname, rco.collname) END,\n"
            "  CASE WHEN r.rngcanonical <> 0 THEN r.rngcanonical::regproc::text END,\n"
            "  CASE WHEN r.rngsubdiff <> 0 THEN r.rngsubdiff::regproc::text END,\n" +
                std::string(multirange ? "  format_type(r.rngmultitypid, NULL)\n" : "  NULL\n") +
                "FROM pg_type t\n"
                "JOIN pg_namespace n ON n.oid = t.typnamespace\n"
                "LEFT JOIN pg_type bt ON bt.oid = t.typbasetype\n"
                "LEFT JOIN pg_collation co ON co.oid = t.typcollation\n"
                "LEFT JOIN pg_namespace cn ON cn.oid = co.collnamespace\n"
                "LEFT JOIN pg_range r ON r.rngtypid = t.oid\n"
                "LEFT JOIN pg_type st ON st.oid = r.rngsubtype\n"
                "LEFT JOIN pg_opclass oc ON oc.oid = r.rngsubopc\n"
                "LEFT JOIN pg_namespace ocn ON ocn.oid = oc.opcnamespace\n"
                "LEFT JOIN pg_collation rco ON rco.oid = r.rngcollation\n"
                "LEFT JOIN pg_namespace rcn ON rcn.oid = rco.collnamespace\n"
                "WHERE t.oid = ANY($1::oid[])",
            {list});
  auto checks = Query(lease,
                      "SELECT k.contypid, k.conname, pg_get_constraintdef(k.oid), k.convalidated\n"
                      "FROM pg_constraint k WHERE k.contypid = ANY($1::oid[]) AND k.contype = 'c'\n"
                      "ORDER BY k.contypid, k.conname",
                      {list});
  auto fields = Query(lease,
                      "SELECT t.oid, a.attname, format_type(a.atttypid, a.atttypmod),\n"
                      "  CASE WHEN a.attcollation <> at.typcollation\n"
                      "    THEN format('%I.%I', cn.nspname, co.collname) END\n"
                      "FROM pg_type t\n"
                      "JOIN pg_attribute a ON a.attrelid = t.typrelid\n"
                      "JOIN pg_type at ON at.oid = a.atttypid\n"
                      "LEFT JOIN pg_collation co ON co.oid = a.attcollation\n"
                      "LEFT JOIN pg_namespace cn ON cn.oid = co.collnamespace\n"
                      "WHERE t.oid = ANY($1::oid[]) AND t.typtype = 'c' AND a.attnum > 0\n"
                      "  AND NOT a.attisdropped\n"
                      "ORDER BY t.oid, a.attnum",
                      {list});
  std::map<Oid, std::vector<std::string>> field_lines;
  for (auto& r : fields.rows) {
    std::string line = "  " + Sql().QuoteIdent(Str(r[1])) + " " + Str(r[2]);
    if (r[3]) line += " COLLATE " + *r[3];
    field_lines[ToOid(r[0])].push_back(line);
  }
  // These pointers point into checks.rows and are used only while checks lives in this function.
  std::map<Oid, std::vector<const std::vector<Text>*>> checks_of;
  for (auto& r : checks.rows) checks_of[ToOid(r[0])].push_back(&r);

  std::map<Oid, TypeDef> by_oid;
  for (auto& r : rows.rows) {
    TypeDef t;
    t.oid = ToOid(r[0]);
    t.name = Str(r[1]);
    t.kind = Char(r[2]);
    t.comment = Str(r[9]);
    switch (t.kind) {
      case 'e':
        // The labels come quoted and in their sort order, joined by ", ".
        t.create = "CREATE TYPE " + t.name + " AS ENUM (" + Str(r[7]) + ");\n";
        break;
      case 'd': {
        std::string out = "CREATE DOMAIN " + t.name + " AS " + Str(r[3]);
        if (r[4]) out += " COLLATE " + *r[4];
        if (r[5]) out += " DEFAULT " + *r[5];
        if (Bool(r[6])) out += " NOT NULL";
        for (const auto* k : checks_of[t.oid]) {
          std::string constraint =
              "CONSTRAINT " + Sql().QuoteIdent(Str((*k)[1])) + " " + Str((*k)[2]);
          // Validated checks go inline in CREATE DOMAIN. NOT VALID ones go into later as ALTER
          // DOMAIN ... ADD statements.
          if (Bool((*k)[3])) {
            out += "\n  " + constraint;
          } else {
            t.later += "ALTER DOMAIN " + t.name + " ADD " + constraint + ";\n";
          }
        }
        t.create = out + ";\n";
        break;
      }
      case 'c':
        t.create = "CREATE TYPE " + t.name + " AS (\n" + Join(field_lines[t.oid], ",\n") + "\n);\n";
        break;
      case 'r': {
        std::string out = "CREATE TYPE " + t.name + " AS RANGE (\n  SUBTYPE = " + Str(r[10]);
        if (r[11]) out += ",\n  SUBTYPE_OPCLASS = " + *r[11];
        if (r[12]) out += ",\n  COLLATION = " + *r[12];
        if (r[13]) out += ",\n  CANONICAL = " + *r[13];
        if (r[14]) out += ",\n  SUBTYPE_DIFF = " + *r[14];
        if (r[15]) out += ",\n  MULTIRANGE_TYPE_NAME = " + *r[15];
        t.create = out + "\n);\n";
        break;
      }
      // Any other typtype gets no record, so InOrder leaves it out of the result.
      default:
        continue;
    }
    by_oid.emplace(t.oid, std::move(t));
  }
  return InOrder(oids, by_oid);
}

// Any prokind other than 'p' and 'a' is written as FUNCTION.
std::string RoutineDef::KindWord() const {
  switch (kind) {
    case 'p':
      return "PROCEDURE";
    case 'a':
      return "AGGREGATE";
    default:
      return "FUNCTION";
  }
}

// The comment statement names the routine by its identity signature, for example FUNCTION
// s.f(integer).
std::string RoutineDef::CreateText() const {
  return Statement(definition) + CommentText(KindWord() + " " + signature, comment);
}

std::vector<RoutineDef> ReadRoutines(Lease& lease, const std::vector<Oid>& oids) {
  auto regproc = [](const char* column) {
    return std::string("CASE WHEN a.") + column + " <> 0 THEN a." + column + "::regproc::text END";
  };
  // Column 5 is left NULL for aggregates, whose text is built from the pg_aggregate columns below.
  // The regproc helper yields NULL wherever a function OID is 0.
  auto rows = Query(
      lease,
      "SELECT p.oid, n.nspname, p.proname, p.prokind,\n"
      "  format('%I.%I(%s)', n.nspname, p.proname, pg_get_function_identity_arguments(p.oid)),\n"
      "  CASE WHEN p.prokind <> 'a' THEN pg_get_functiondef(p.oid) END,\n"
      "  coalesce(obj_description(p.oid, 'pg_proc'), ''),\n"
      "  format('%I.%I', n.nspname, p.proname), pg_get_function_arguments(p.oid),\n"
      "  a.aggkind, " +
          regproc("aggtransfn") + ", format_type(a.aggtranstype, NULL), a.aggtransspace,\n  " +
          regproc("aggfinalfn") + ", a.aggfinalextra, a.aggfinalmodify,\n  " +
          regproc("aggcombinefn") + ", " + regproc("aggserialfn") + ", " +
          regproc("aggdeserialfn") + ", a.agginitval,\n  " + regproc("aggmtransfn") + ", " +
          regproc("aggminvtransfn") +
          ",\n"
          "  CASE WHEN a.aggmtranstype <> 0 THEN format_type(a.aggmtranstype, NULL) END,\n"
          "  a.aggmtransspace, " +
          regproc("aggmfinalfn") +
          ", a.aggmfinalextra, a.aggmfinalmodify, a.aggminitval,\n"
          "  CASE WHEN a.aggsortop <> 0 THEN a.aggsortop::regoper::text END, p.proparallel\n"
          "FROM pg_proc p\n"
          "JOIN pg_namespace n ON n.oid = p.pronamespace\n"
          "LEFT JOIN pg_aggregate a ON a.aggfnoid = p.oid\n"
          "WHERE p.oid = ANY($1::oid[])",
      {OidArray(oids)});
  std::map<Oid, RoutineDef> by_oid;
  for (auto& r : rows.rows) {
    RoutineDef f;
    f.oid = ToOid(r[0]);
    f.schema = Str(r[1]);
    f.name = Str(r[2]);
    f.kind = Char(r[3]);
    f.signature = Str(r[4]);
    f.definition = Str(r[5]);
    f.comment = Str(r[6]);
    if (f.kind == 'a') {
      // The aggregate's options in CREATE AGGREGATE's own words, each only
      // where it is not the default.
      char agg = Char(r[9]);
      // A normal ('n') aggregate's final function is read-only ('r') by default, and other
      // aggregate kinds are read-write ('w'). The MODIFY options are added only when they differ
      // from that default.
      char normal_modify = agg == 'n' ? 'r' : 'w';
      auto modify = [](char m) {
        return m == 's' ? "SHAREABLE" : m == 'w' ? "READ_WRITE" : "READ_ONLY";
      };
      std::vector<std::string> opts = {"SFUNC = " + Str(r[10]), "STYPE = " + Str(r[11])};
      // A state size of "0" is the default, so SSPACE is written only for other values.
      if (Str(r[12]) != "0" && r[12]) opts.push_back("SSPACE = " + *r[12]);
      if (r[13]) opts.push_back("FINALFUNC = " + *r[13]);
      if (Bool(r[14])) opts.push_back("FINALFUNC_EXTRA");
      if (r[13] && Char(r[15]) != normal_modify)
        opts.push_back(std::string("FINALFUNC_MODIFY = ") + modify(Char(r[15])));
      if (r[16]) opts.push_back("COMBINEFUNC = " + *r[16]);
      if (r[17]) opts.push_back("SERIALFUNC = " + *r[17]);
      if (r[18]) opts.push_back("DESERIALFUNC = " + *r[18]);
      if (r[19]) opts.push_back("INITCOND = " + Sql().Literal(*r[19]));
      if (r[20]) opts.push_back("MSFUNC = " + *r[20]);
      if (r[21]) opts.push_back("MINVFUNC = " + *r[21]);
      if (r[22]) opts.push_back("MSTYPE = " + *r[22]);
      if (Str(r[23]) != "0" && r[23]) opts.push_back("MSSPACE = " + *r[23]);
      if (r[24]) opts.push_back("MFINALFUNC = " + *r[24]);
      if (Bool(r[25])) opts.push_back("MFINALFUNC_EXTRA");
      if (r[24] && Char(r[26]) != normal_modify)
        opts.push_back(std::string("MFINALFUNC_MODIFY = ") + modify(Char(r[26])));
      if (r[27]) opts.push_back("MINITCOND = " + Sql().Literal(*r[27]));
      if (r[28]) opts.push_back("SORTOP = OPERATOR(" + *r[28] + ")");
      // Unsafe ('u') is the default, so only safe and restricted add an option.
      if (Char(r[29]) == 's') opts.push_back("PARALLEL = SAFE");
      if (Char(r[29]) == 'r') opts.push_back("PARALLEL = RESTRICTED");
      if (agg == 'h') opts.push_back("HYPOTHETICAL");
      // An aggregate with no arguments is written with "*", for example s.cnt(*).
      std::string args = Str(r[8]);
      f.definition = "CREATE OR REPLACE AGGREGATE " + Str(r[7]) + "(" +
                     (args.empty() ? "*" : args) + ") (\n    " + Join(opts, ",\n    ") + "\n)\n";
    }
    by_oid.emplace(f.oid, std::move(f));
  }
  return InOrder(oids, by_oid);
}

std::string ViewDef::Qualified() const { return Sql().Qualify({schema, name}); }

// Domains take COMMENT ON DOMAIN; every other kind takes COMMENT ON TYPE.
std::string TypeDef::CommentText() const {
  return postgres::CommentText((kind == 'd' ? "DOMAIN " : "TYPE ") + name, comment);
}

std::vector<ViewDef> ReadViews(Lease& lease, const std::vector<Oid>& oids) {
  std::string list = OidArray(oids);
  // Plain views ('v') and materialized views ('m') are read. Only column comments that exist are
  // fetched.
  auto rows = Query(lease,
                    "SELECT c.oid, n.nspname, c.relname, c.relkind = 'm', pg_get_viewdef(c.oid),\n"
                    "  coalesce(array_to_string(c.reloptions, ', '), ''), c.relispopulated,\n"
                    "  coalesce(obj_description(c.oid, 'pg_class'), '')\n"
                    "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace\n"
                    "WHERE c.oid = ANY($1::oid[]) AND c.relkind IN ('v', 'm')",
                    {list});
  auto column_comments =
      Query(lease,
            "SELECT a.attrelid, a.attname, col_description(a.attrelid, a.attnum)\n"
            "FROM pg_attribute a\n"
            "WHERE a.attrelid = ANY($1::oid[]) AND a.attnum > 0 AND NOT "
            "a.attisdropped\n"
            "  AND col_description(a.attrelid, a.attnum) IS NOT NULL\n"
            "ORDER BY a.attrelid, a.attnum",
            {list});
  std::map<Oid, ViewDef> by_oid;
  std::map<Oid, std::string> names;
  for (auto& r : rows.rows) {
    ViewDef v;
    v.oid = ToOid(r[0]);
    v.schema = Str(r[1]);
    v.name = Str(r[2]);
    v.materialized = Bool(r[3]);
    std::string q = v.Qualified();
    std::string with = Str(r[5]).empty() ? "" : " WITH (" + Str(r[5]) + ")";
    std::string query = Str(r[4]);
    while (!query.empty() && (query.back() == ';' || query.back() == '\n')) query.pop_back();
    if (v.materialized) {
      // relispopulated false gives WITH NO DATA, so an unpopulated materialized view is created
      // empty.
      v.create = "CREATE MATERIALIZED VIEW " + q + with + " AS\n" + query + "\nWITH " +
                 (Bool(r[6]) ? "" : "NO ") + "DATA;\n";
    } else {
      v.create = "CREATE VIEW " + q + with + " AS\n" + query + ";\n";
    }
    v.comments =
        CommentText(std::string(v.materialized ? "MATERIALIZED VIEW " : "VIEW ") + q, Str(r[7]));
    names[v.oid] = q;
    by_oid.emplace(v.oid, std::move(v));
  }
  for (auto& r : column_comments.rows) {
    auto it = by_oid.find(ToOid(r[0]));
    if (it == by_oid.end()) continue;
    // Column comments are appended after the view's own comment, in column order.
    it->second.comments += CommentText(
        "COLUMN " + it->second.Qualified() + "." + Sql().QuoteIdent(Str(r[1])), Str(r[2]));
  }
  // Views take part in the index, rule and trigger reads under their qualified names.
  ReadDependents(lease, list, names, by_oid);
  return InOrder(oids, by_oid);
}

// Returns "" for an empty comment. Otherwise the comment is written as a quoted literal, for
// example COMMENT ON TABLE s.t IS 'text';.
std::string CommentText(const std::string& what, const std::string& comment) {
  if (comment.empty()) return "";
  return "COMMENT ON " + what + " IS " + Sql().Literal(comment) + ";\n";
}

}  // namespace ostrel::driver::postgres
