// The statements that make a PostgreSQL database's objects again, read from
// its catalogue: tables (columns with their exact types, collations,
// defaults, identity and generated columns, constraints, inheritance and
// partitioning), sequences with their options and positions, enum,
// composite and range types, domains with their constraints, routines
// (aggregates included), views, indexes, rules, triggers and comments. The
// dump, ShowCreateTable and the routine list write their texts from these.
// Internal to the PostgreSQL driver.
//
// Every statement text ends with ";" and a line feed. Read inside a
// Snapshot, the server writes every name of a user object schema-qualified,
// so the texts run whatever the restoring session's search path is.
#pragma once

#include <libpq-fe.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "driver/postgres/session.h"

namespace ostrel::driver::postgres {

// A read-only transaction on one session in which every read sees the same
// state of the database, with the settings under which the server writes
// names schema-qualified (search path pg_catalog), values in their exact
// ISO text forms and a table's rows in the order they are stored.
class Snapshot {
 public:
  explicit Snapshot(Lease& lease);
  // Rolls the transaction back when Commit was not reached.
  ~Snapshot();
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  void Commit();

 private:
  Lease& lease_;
  bool open_ = true;
};

// An array of OIDs as a parameter ("{1,2}").
std::string OidArray(const std::vector<Oid>& oids);

// A catalogue object: a relation ('c'), a type ('t') or a routine ('p').
struct ObjectKey {
  char kind = 0;
  Oid oid = 0;
  auto operator<=>(const ObjectKey&) const = default;
};

// One dependency between user objects: `from` needs `to`. `via` says what
// of `from` names `to`: 'v' a view's query, 'r' a rule, 'p' a routine, 't'
// a type, 'f' a foreign key, 'k' another constraint, 'd' a default or
// generated expression, 'i' an index, 'a' a column's type, 'n' inheritance.
struct Dependency {
  ObjectKey from;
  ObjectKey to;
  char via = 0;
};
// Every dependency among the database's own objects (none on the system's).
std::vector<Dependency> ReadDependencies(Lease& lease);

// The keys in an order in which each comes after the keys it depends on
// (edges among the keys only), otherwise in the order given; the keys of a
// cycle keep the order given.
std::vector<ObjectKey> DependencyOrder(const std::vector<ObjectKey>& keys,
                                       const std::vector<Dependency>& edges);

struct SequenceDef {
  Oid oid = 0;
  std::string name;     // schema-qualified, as the server quotes it
  std::string options;  // " AS integer START WITH 1 …", every option spelled out
  std::string last_value;
  bool is_called = false;
  bool identity = false;  // made by an identity column, not by CREATE SEQUENCE
  std::string comment;

  std::string CreateText() const;    // CREATE SEQUENCE IF NOT EXISTS …;
  std::string PositionText() const;  // SELECT pg_catalog.setval(…);
};
// The sequences, in the order of the OIDs given (unknown OIDs left out).
std::vector<SequenceDef> ReadSequences(Lease& lease, const std::vector<Oid>& oids);
// The sequences that tables use: those their defaults call, those their
// columns own, their identity columns' own; ordered by name.
std::vector<Oid> SequencesOf(Lease& lease, const std::vector<Oid>& tables);

struct ColumnDef {
  std::string name;
  std::string type;       // format_type: modifiers kept, user types by their own name
  std::string collation;  // when not the type's own
  bool not_null = false;
  Text default_expr;  // the default, or a generated column's expression
  char identity = 0;  // 'a' ALWAYS, 'd' BY DEFAULT, 0 none
  char generated = 0;
  std::string identity_options;  // the identity sequence's options, in parentheses
  bool local = true;             // defined in this table, not only inherited
  Text inherited_default;        // what the first parent's column gives
  bool inherited_not_null = false;
  std::string comment;
};

struct IndexDef {
  std::string create;       // CREATE INDEX …;
  std::string attach;       // ALTER INDEX … ATTACH PARTITION …; when its parent's was read
  bool has_parent = false;  // a partition's index that belongs to its parent's
};

struct ConstraintDef {
  std::string name;
  char type = 0;  // 'p', 'u', 'c', 'f', 'x', 't'
  std::string definition;
  bool local = true;
  bool validated = true;
  bool clone = false;  // a partition's copy of its parent's constraint
};

struct TableDef {
  Oid oid = 0;
  std::string schema;
  std::string name;
  char kind = 'r';  // 'r' table, 'p' partitioned table
  bool unlogged = false;
  std::string options;  // storage parameters, "fillfactor=70, …"
  bool partition = false;
  std::string bound;                 // a partition's FOR VALUES …
  std::string partition_key;         // a partitioned table's key
  std::vector<std::string> parents;  // qualified, in inheritance order
  std::vector<ColumnDef> columns;
  std::vector<ConstraintDef> constraints;
  std::vector<std::pair<std::string, std::string>> owned;  // sequence, column
  std::vector<IndexDef> indexes;
  std::vector<std::string> rules;  // CREATE RULE statements (and their DISABLE)
  std::vector<std::string> rule_names;
  std::vector<std::string> triggers;  // CREATE TRIGGER statements (and their enable state)
  std::string comment;

  std::string Qualified() const;
  // CREATE TABLE with the columns defined here, check, primary-key and
  // unique constraints, INHERITS or PARTITION OF, PARTITION BY and storage
  // parameters; then the sequences its columns own and what its inherited
  // columns do differently from their parent's.
  std::string CreateText() const;
  std::string CommentsText() const;  // COMMENT ON the table and its columns
  // Foreign keys, exclusion constraints and constraints that existing rows
  // need not meet (NOT VALID): statements to run once the rows are in.
  std::string ConstraintsText() const;
  // The CREATE INDEX statements, and for a partition's indexes that belong
  // to its parent's, their ALTER INDEX … ATTACH PARTITION where the parent
  // was read too. Without attached: those left out, as PARTITION OF makes
  // them from the parent's.
  std::string IndexesText(bool attached = true) const;
};
// The tables (ordinary and partitioned), in the order of the OIDs given.
std::vector<TableDef> ReadTables(Lease& lease, const std::vector<Oid>& oids);

struct TypeDef {
  Oid oid = 0;
  std::string name;    // qualified, as the server quotes it
  char kind = 0;       // 'e' enum, 'd' domain, 'c' composite, 'r' range
  std::string create;  // the CREATE TYPE or CREATE DOMAIN statement
  std::string later;   // domain constraints the values need not meet (NOT VALID)
  std::string comment;

  std::string CommentText() const;  // COMMENT ON TYPE/DOMAIN, "" when none
};
// The types, in the order of the OIDs given.
std::vector<TypeDef> ReadTypes(Lease& lease, const std::vector<Oid>& oids);

struct RoutineDef {
  Oid oid = 0;
  std::string schema;
  std::string name;
  char kind = 'f';        // pg_proc.prokind: 'f', 'p', 'a', 'w'
  std::string signature;  // "public.name(argument types)"
  // The whole CREATE text as the server gives it (pg_get_functiondef), for
  // an aggregate its CREATE AGGREGATE text; no ";" at its end.
  std::string definition;
  std::string comment;

  // "FUNCTION", "PROCEDURE" or "AGGREGATE".
  std::string KindWord() const;
  // The definition as a statement that creates or replaces the routine.
  std::string CreateText() const;
};
// The routines, in the order of the OIDs given.
std::vector<RoutineDef> ReadRoutines(Lease& lease, const std::vector<Oid>& oids);

struct ViewDef {
  Oid oid = 0;
  std::string schema;
  std::string name;
  bool materialized = false;
  std::string create;              // CREATE [MATERIALIZED] VIEW …;
  std::vector<IndexDef> indexes;   // a materialized view's
  std::vector<std::string> rules;  // besides the view's own query
  std::vector<std::string> rule_names;
  std::vector<std::string> triggers;  // INSTEAD OF triggers and the like
  std::string comments;               // COMMENT ON statements

  std::string Qualified() const;
};
// Views and materialized views, in the order of the OIDs given.
std::vector<ViewDef> ReadViews(Lease& lease, const std::vector<Oid>& oids);

// A COMMENT ON statement ("" when the comment is empty).
std::string CommentText(const std::string& what, const std::string& comment);

}  // namespace ostrel::driver::postgres
