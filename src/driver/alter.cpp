#include "driver/alter.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace ostrel::driver {
namespace {

// Entries by name: the later of two entries with one name is the one seen;
// names keep the order of their first appearance.
template <typename T>
struct Lookup {
  std::map<std::string, const T*> by_name;
  std::vector<std::string> order;

  void Add(const std::string& name, const T& item) {
    auto [it, inserted] = by_name.insert_or_assign(name, &item);
    if (inserted) order.push_back(name);
  }
  const T* Find(const std::string& name) const {
    auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : it->second;
  }
};

const std::vector<std::string>& ColumnsOf(const Index& index) {
  static const std::vector<std::string> none;
  return index.columns ? *index.columns : none;
}

bool IndexDiffers(const Index& a, const Index& b) {
  return a.unique != b.unique || ColumnsOf(a) != ColumnsOf(b);
}

bool ForeignKeyDiffers(const ForeignKey& a, const ForeignKey& b) {
  return a.column != b.column || a.referenced_table != b.referenced_table ||
         a.referenced_column != b.referenced_column || a.on_update != b.on_update ||
         a.on_delete != b.on_delete;
}

bool ColumnDiffers(const TableColumn& a, const TableColumn& b) {
  return a.type != b.type || a.nullable != b.nullable || a.default_value != b.default_value ||
         a.auto_increment != b.auto_increment || a.comment != b.comment;
}

std::string JoinQuoted(const std::vector<std::string>& names, const Dialect& d) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += d.QuoteIdent(names[i]);
  }
  return out;
}

// The statements for one kind of entry (indexes or foreign keys): the drops of
// entries that are no longer wanted, and per wanted entry an optional drop of
// its old form and its creation.
struct EntryPlan {
  std::vector<std::string> removed;
  struct Step {
    std::optional<std::string> drop;
    std::string create;
  };
  std::vector<Step> wanted;
};

}  // namespace

std::string GenerateAlterSQL(const Dialect& d, const std::string& database,
                             const TableStructure& current, const TableDefinition& desired) {
  // Dialects with column positions (MySQL) move columns, drop indexes and
  // foreign keys first and change an auto-increment column with its key.
  const bool positions = d.ColumnPositions();
  auto q = [&](const std::string& name) { return d.QuoteIdent(name); };
  const TableName table = d.SplitTable(database, desired.name);
  const std::string prefix = "ALTER TABLE " + d.AlterTableName(database, desired.name);
  static const std::vector<TableColumn> no_columns;
  const auto& cur_cols = current.columns ? *current.columns : no_columns;
  const auto& des_cols = desired.columns ? *desired.columns : no_columns;

  // Step 1: lookups.
  Lookup<TableColumn> cur_by, des_by;
  for (const auto& c : cur_cols) cur_by.Add(c.name, c);
  for (const auto& c : des_cols) des_by.Add(c.name, c);

  // Indexes and foreign keys are planned first: a dialect with column
  // positions drops them before any column goes, as MySQL refuses to drop a
  // column that an index or foreign key still needs.
  Lookup<ForeignKey> cur_fk, des_fk;
  if (current.foreign_keys) {
    for (const auto& f : *current.foreign_keys) cur_fk.Add(f.name, f);
  }
  for (const auto& f : desired.foreign_keys) des_fk.Add(f.name, f);
  // A foreign key kept in both forms keeps the index the server made for it
  // too, whether or not the desired definition lists that index: the server
  // would refuse to drop it.
  auto own_index_of_kept_key = [&](const std::string& index) {
    return d.ForeignKeysOwnAnIndex() && cur_fk.Find(index) && des_fk.Find(index);
  };
  EntryPlan index_plan;
  {
    // The primary key's own index changes only with the key itself (step 5).
    auto backs_key = [&](const Index& i) {
      return i.primary_key || d.IsPrimaryKeyIndex(i.name, table);
    };
    Lookup<Index> cur_idx, des_idx;
    if (current.indexes) {
      for (const auto& i : *current.indexes) {
        if (!backs_key(i)) cur_idx.Add(i.name, i);
      }
    }
    for (const auto& i : desired.indexes) {
      if (!backs_key(i)) des_idx.Add(i.name, i);
    }
    auto drop = [&](const std::string& name) { return d.DropIndexSQL(prefix, table, name); };
    auto create = [&](const Index& i) { return d.CreateIndexSQL(prefix, table, i); };
    for (const auto& name : cur_idx.order) {
      if (!des_idx.Find(name) && !own_index_of_kept_key(name)) {
        index_plan.removed.push_back(drop(name));
      }
    }
    for (const auto& name : des_idx.order) {
      const Index& want = *des_idx.Find(name);
      const Index* have = cur_idx.Find(name);
      if (have && !IndexDiffers(*have, want)) continue;
      EntryPlan::Step step;
      if (have) step.drop = drop(name);
      step.create = create(want);
      index_plan.wanted.push_back(std::move(step));
    }
  }
  EntryPlan fk_plan;
  {
    auto drop = [&](const std::string& name) { return d.DropForeignKeySQL(prefix, name); };
    auto add = [&](const ForeignKey& f) {
      std::string text = "CONSTRAINT " + q(f.name) + " FOREIGN KEY (" + q(f.column) +
                         ") REFERENCES " + q(f.referenced_table) + " (" + q(f.referenced_column) +
                         ")";
      text += d.ForeignKeyActions(f.on_update, f.on_delete);
      return prefix + " ADD " + text + ";";
    };
    for (const auto& name : cur_fk.order) {
      if (!des_fk.Find(name)) fk_plan.removed.push_back(drop(name));
    }
    for (const auto& name : des_fk.order) {
      const ForeignKey& want = *des_fk.Find(name);
      const ForeignKey* have = cur_fk.Find(name);
      if (have && !ForeignKeyDiffers(*have, want)) continue;
      EntryPlan::Step step;
      if (have) step.drop = drop(name);
      step.create = add(want);
      fk_plan.wanted.push_back(std::move(step));
    }
  }

  std::vector<std::string> cur_key;
  for (const auto& c : cur_cols) {
    if (c.primary_key) cur_key.push_back(c.name);
  }
  const std::vector<std::string>& des_key = desired.primary_key;
  // A dialect whose server drops a column's indexes, constraints and key
  // with the column (Oracle) drops what goes before any column, so that no
  // drop names what is gone already.
  const bool drops_first = d.DropsDependentsFirst();
  bool key_dropped = false;

  std::vector<std::string> out;
  if (drops_first && cur_key != des_key && !cur_key.empty()) {
    out.push_back(d.DropPrimaryKeySQL(prefix, table));
    key_dropped = true;
  }
  if (positions || drops_first) {
    for (auto* plan : {&fk_plan, &index_plan}) {
      for (auto& s : plan->removed) out.push_back(std::move(s));
      plan->removed.clear();
      for (auto& step : plan->wanted) {
        if (step.drop) out.push_back(std::move(*step.drop));
        step.drop.reset();
      }
    }
  }

  // Step 2: dropped columns, in current order.
  for (const auto& c : cur_cols) {
    if (!des_by.Find(c.name)) out.push_back(d.DropColumnSQL(prefix, table, c.name));
  }

  // Step 3: moved columns (dialects with column positions only).
  std::map<std::string, bool> moved;
  if (positions) {
    std::map<std::string, std::optional<std::string>> old_pred;
    std::optional<std::string> last;
    for (const auto& c : cur_cols) {
      if (!des_by.Find(c.name)) continue;
      old_pred[c.name] = last;
      last = c.name;
    }
    last.reset();
    for (const auto& c : des_cols) {
      if (!cur_by.Find(c.name)) continue;
      if (old_pred[c.name] != last) moved[c.name] = true;
      last = c.name;
    }
  }

  // Step 4: changed and new columns, in desired order.
  std::optional<size_t> key_host;  // the statement that makes a column the auto-increment key
  for (size_t k = 0; k < des_cols.size(); ++k) {
    const TableColumn& want = des_cols[k];
    std::string position;
    if (positions) position = k == 0 ? " FIRST" : " AFTER " + q(des_cols[k - 1].name);
    const TableColumn* have = cur_by.Find(want.name);
    bool gains_auto_increment = want.auto_increment && (!have || !have->auto_increment);
    if (have) {
      if (!ColumnDiffers(want, *have) && !moved.count(want.name)) continue;
      for (auto& s : d.ChangeColumnSQL(prefix, *have, want, position)) out.push_back(std::move(s));
    } else {
      out.push_back(d.AddColumnSQL(prefix, want, position));
    }
    if (positions && gains_auto_increment && !key_host) key_host = out.size() - 1;
  }

  // Step 5: primary key.
  if (cur_key != des_key) {
    std::vector<std::string> clauses;
    if (!cur_key.empty() && !key_dropped) clauses.push_back(d.DropPrimaryKeyClause(table));
    if (!des_key.empty()) clauses.push_back("ADD PRIMARY KEY (" + JoinQuoted(des_key, d) + ")");
    if (key_host) {
      // MySQL accepts an auto-increment column only as a key: the key change
      // travels in the same statement as the column change.
      std::string& host = out[*key_host];
      host.pop_back();  // the ";"
      for (const auto& c : clauses) host += ", " + c;
      host += ";";
    } else if (positions && clauses.size() == 2 &&
               std::any_of(des_cols.begin(), des_cols.end(),
                           [](const TableColumn& c) { return c.auto_increment; })) {
      // Nor may the key of an auto-increment column be dropped on its own.
      out.push_back(prefix + " " + clauses[0] + ", " + clauses[1] + ";");
    } else {
      if (!cur_key.empty() && !key_dropped) out.push_back(d.DropPrimaryKeySQL(prefix, table));
      if (!des_key.empty()) out.push_back(prefix + " " + clauses.back() + ";");
    }
  }

  // Steps 6 and 7: indexes, then foreign keys.
  for (auto* plan : {&index_plan, &fk_plan}) {
    for (auto& s : plan->removed) out.push_back(std::move(s));
    for (auto& step : plan->wanted) {
      if (step.drop) out.push_back(std::move(*step.drop));
      out.push_back(std::move(step.create));
    }
  }

  // Step 8.
  if (out.empty()) return kNoChangesDetected;
  std::string script;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) script += '\n';
    script += out[i];
  }
  return script;
}

}  // namespace ostrel::driver
