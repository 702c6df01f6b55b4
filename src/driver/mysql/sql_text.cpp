/*
 * Builds and takes apart MySQL and MariaDB statement text with no server involved. The token-based
 * helpers (SplitForeignKeys, LocalSequenceCalls, SequencesCalled, NamesObject) all lex through
 * Code with the dialect's lexing rules, so quoted text and comments never count as a match.
 * Interpolate lexes the same way but keeps every token, so its output differs from its input only
 * at placeholders. The account helpers come in pairs: ListUsersQuery feeds UserFromRow, and
 * PrivilegesQuery feeds AddPrivileges, which appends to users already built. The rest are
 * standalone formatters and converters between server text, page values and bound values.
 */
#include "driver/mysql/sql_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <map>

#include "base/error.h"
#include "base/time.h"
#include "driver/cell.h"
#include "sqlscript/lexer.h"

namespace ostrel::driver::mysql {

const Dialect& Sql() { return *DialectFor(kMySQL); }

// Negative numbers and anything below 1024 print as whole bytes. Larger values are divided by the
// largest power of 1024 that still leaves at least 1 and printed with one decimal, so rounding can
// show 1024.0 of the lower unit (1048575 gives "1024.0 KB").
std::string FormatBytes(int64_t n) {
  if (n < 1024) return std::to_string(n) + " B";
  const char units[] = "KMGTPE";
  int exp = 0;
  // exp counts the divisions past the first: 5368709120 shifts to 5242880, then 5120, then 5, so
  // exp is 2 and the unit is G. Since n >> 10 is below 2^53, exp never exceeds 5, which keeps
  // units[exp] inside "KMGTPE".
  for (int64_t v = n >> 10; v >= 1024; v >>= 10) ++exp;
  double div = 1;
  // div ends as 1024 to the power exp + 1.
  for (int i = 0; i <= exp; ++i) div *= 1024;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f %cB", static_cast<double>(n) / div, units[exp]);
  return buf;
}

namespace {
std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

std::string QuoteDefaultIfNeeded(const std::string& s) {
  // Empty text and text already wrapped in single quotes pass through. A lone "'" is too short to
  // count as wrapped, so it gets quoted.
  if (s.empty() || (s.size() >= 2 && s.front() == '\'' && s.back() == '\'')) return s;
  static const char* kWords[] = {"NULL",         "TRUE",           "FALSE",
                                 "NOW()",        "CURRENT_DATE",   "CURRENT_TIME",
                                 "CURRENT_USER", "CURRENT_USER()", "CURRENT_TIMESTAMP"};
  // Keywords match in any letter case, but the caller's spelling is returned.
  std::string up = Upper(s);
  for (auto* w : kWords)
    if (up == w) return s;
  // Any parenthesis marks an expression such as CURRENT_TIMESTAMP(6), and a leading b' marks a bit
  // literal; both are kept as written.
  if (s.find('(') != std::string::npos || s.rfind("b'", 0) == 0) return s;
  // Every leading minus is skipped, so "--5" counts as a number here.
  size_t i = 0;
  while (i < s.size() && s[i] == '-') ++i;
  std::string rest = s.substr(i);
  // A number must start with a digit and hold only digits and at most one point: "3." and "-12.5"
  // pass, while ".5", "1e5" and "1.2.3" fall through to quoting.
  if (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest[0]))) {
    int points = 0;
    bool ok = true;
    for (char c : rest) {
      if (c == '.') {
        if (++points > 1) ok = false;
      } else if (!std::isdigit(static_cast<unsigned char>(c))) {
        ok = false;
      }
    }
    if (ok) return s;
  }
  // Anything else becomes a string literal in the dialect's form, which doubles inner quotes
  // ("O'Brien" becomes 'O''Brien').
  return Sql().Literal(s);
}

namespace {
// Joins quoted identifiers with commas; an empty list gives an empty string.
std::string JoinIdents(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + QuoteIdent(names[i]);
  return out;
}
}  // namespace

// Items come in the order columns, primary key, indexes, foreign keys, and every item line but the
// last ends in a comma. Table options follow the closing parenthesis only when set. The collation
// field is not read.
std::string CreateTableSQL(const std::string& database, const TableDefinition& def) {
  std::string out = "CREATE TABLE " + Sql().QualifiedTable(database, def.name) + " (\n";
  // A definition without a column list is written with no column lines.
  const auto& cols = def.columns ? *def.columns : std::vector<TableColumn>{};
  // Set when any table-level item follows the columns, so the last column still needs its comma.
  bool table_items = !def.primary_key.empty() || !def.indexes.empty() || !def.foreign_keys.empty();
  for (size_t i = 0; i < cols.size(); ++i) {
    out += "  " + Sql().ColumnDefinition(cols[i]);
    if (i + 1 < cols.size() || table_items) out += ",";
    out += "\n";
  }
  if (!def.primary_key.empty()) {
    out += "  PRIMARY KEY (" + JoinIdents(def.primary_key) + ")";
    // Each later section follows the same rule: a comma only when some item remains after it.
    if (!def.indexes.empty() || !def.foreign_keys.empty()) out += ",";
    out += "\n";
  }
  for (size_t i = 0; i < def.indexes.size(); ++i) {
    const auto& ix = def.indexes[i];
    out += std::string(ix.unique ? "  UNIQUE KEY " : "  KEY ") + QuoteIdent(ix.name) + " (" +
           JoinIdents(ix.columns ? *ix.columns : std::vector<std::string>{}) + ")";
    if (i + 1 < def.indexes.size() || !def.foreign_keys.empty()) out += ",";
    out += "\n";
  }
  for (size_t i = 0; i < def.foreign_keys.size(); ++i) {
    const auto& fk = def.foreign_keys[i];
    // The referenced table is quoted alone, without a database name.
    out += "  CONSTRAINT " + QuoteIdent(fk.name) + " FOREIGN KEY (" + QuoteIdent(fk.column) +
           ") REFERENCES " + QuoteIdent(fk.referenced_table) + " (" +
           QuoteIdent(fk.referenced_column) + ")";
    // ON UPDATE and ON DELETE are appended as given, unquoted and in that order.
    if (!fk.on_update.empty()) out += " ON UPDATE " + fk.on_update;
    if (!fk.on_delete.empty()) out += " ON DELETE " + fk.on_delete;
    if (i + 1 < def.foreign_keys.size()) out += ",";
    out += "\n";
  }
  out += ")";
  if (!def.engine.empty()) out += " ENGINE=" + def.engine;
  if (!def.charset.empty()) out += " DEFAULT CHARSET=" + def.charset;
  // The comment is the only option written as a literal; engine and charset go in raw.
  if (!def.comment.empty()) out += " COMMENT=" + Sql().Literal(def.comment);
  return out + ";";
}

namespace {

using sqlscript::Kind;
using sqlscript::Token;

// The tokens of a MariaDB text that carry meaning: no blanks, no comments.
std::vector<Token> Code(const std::string& s) { return sqlscript::CodeTokens(s, Sql().LexRules()); }

// Both helpers return false past the end, so pattern matches can probe ahead without bounds checks
// of their own.
bool IsPunct(const std::vector<Token>& code, size_t i, char c) {
  return i < code.size() && sqlscript::IsPunct(code[i], c);
}
bool IsWord(const std::vector<Token>& code, size_t i, std::string_view upper) {
  return i < code.size() && sqlscript::IsWord(code[i], upper);
}
// Whether code[i] is a quoted name that stands for name.
bool IsName(const std::vector<Token>& code, size_t i, const std::string& name) {
  // Only tokens the lexer marks as names can match, and they are compared after unquoting, so
  // `b``q` stands for b`q.
  return i < code.size() && code[i].kind == Kind::kName && sqlscript::Unquoted(code[i]) == name;
}

// Calls f(call, database, dot, name) for each sequence call f(`database`.`name`)
// in the text: the indexes of those tokens in code.
template <typename F>
void ForEachSequenceCall(const std::vector<Token>& code, const std::string& database, F&& f) {
  // The bound demands a token after the sequence name, so a text cut off right at the name is not
  // matched; the closing parenthesis itself is not checked. f receives the indexes of the
  // database, dot and name tokens.
  for (size_t i = 0; i + 5 < code.size(); ++i) {
    // Function words match in any letter case, so nextval and NEXTVAL both match.
    if (!IsWord(code, i, "NEXTVAL") && !IsWord(code, i, "LASTVAL") && !IsWord(code, i, "SETVAL"))
      continue;
    if (IsPunct(code, i + 1, '(') && IsName(code, i + 2, database) && IsPunct(code, i + 3, '.') &&
        code[i + 4].kind == Kind::kName)
      f(i + 2, i + 3, i + 4);
  }
}

}  // namespace

// Works on tokens, so commas and parentheses inside literals, quoted names and nested CHECK
// expressions never split an element.
TableText SplitForeignKeys(const std::string& create_table) {
  auto code = Code(create_table);
  // The first parenthesis token opens the element list; the table name before it is a name token,
  // not punctuation.
  size_t open = 0;
  while (open < code.size() && !IsPunct(code, open, '(')) ++open;
  // Without a parenthesis there is no element list, so the text comes back unchanged.
  if (open == code.size()) return {create_table, {}};
  // The elements between the outer parentheses, split at their commas.
  std::vector<std::pair<size_t, size_t>> elements;  // token ranges
  // depth reaches 1 at the opening parenthesis itself. A comma at depth 1 ends an element, and the
  // parenthesis that brings depth back to 0 ends the last element and stops the loop by setting
  // close.
  size_t depth = 0, start = open + 1, close = code.size();
  for (size_t i = open; i < code.size() && close == code.size(); ++i) {
    if (IsPunct(code, i, '(')) {
      ++depth;
    } else if (IsPunct(code, i, ')') && --depth == 0) {
      elements.emplace_back(start, i);
      close = i;
    } else if (IsPunct(code, i, ',') && depth == 1) {
      elements.emplace_back(start, i);
      start = i + 1;
    }
  }
  // An unbalanced text is also returned unchanged.
  if (close == code.size()) return {create_table, {}};
  TableText out;
  std::vector<std::string> kept;
  for (auto [b, e] : elements) {
    // Empty elements, as from "()" or a doubled comma, are dropped.
    if (b >= e) continue;
    // The element's text runs from its first token to its last, so blanks and comments around it
    // fall away while its inside stays byte for byte.
    std::string text = create_table.substr(code[b].begin, code[e - 1].end - code[b].begin);
    // A foreign key starts with FOREIGN, or with CONSTRAINT, a name and FOREIGN. CHECK and other
    // constraints stay in the table.
    bool foreign = IsWord(code, b, "FOREIGN") ||
                   (IsWord(code, b, "CONSTRAINT") && b + 2 < e && code[b + 1].kind == Kind::kName &&
                    IsWord(code, b + 2, "FOREIGN"));
    (foreign ? out.foreign_keys : kept).push_back(std::move(text));
  }
  // Without foreign keys the original text is returned, so its layout is kept exactly.
  if (out.foreign_keys.empty()) return {create_table, {}};
  // The rebuilt text has three parts: everything through the opening parenthesis, then each kept
  // element on its own line indented by two spaces with commas between, then everything from the
  // closing parenthesis on, table options included.
  out.create = create_table.substr(0, code[open].end) + "\n";
  for (size_t i = 0; i < kept.size(); ++i)
    out.create += "  " + kept[i] + (i + 1 < kept.size() ? ",\n" : "\n");
  out.create += create_table.substr(code[close].begin);
  return out;
}

// Copies the text up to each matched database token and resumes after its dot. This cuts the
// `database`. prefix and keeps everything else as written.
std::string LocalSequenceCalls(const std::string& text, const std::string& database) {
  auto code = Code(text);
  std::string out;
  size_t at = 0;
  ForEachSequenceCall(code, database, [&](size_t db, size_t dot, size_t) {
    out.append(text, at, code[db].begin - at);
    at = code[dot].end;
  });
  return out + text.substr(at);
}

std::vector<std::string> SequencesCalled(const std::string& text, const std::string& database) {
  auto code = Code(text);
  std::vector<std::string> out;
  // Names are unquoted and deduplicated by linear search, which keeps first-call order.
  ForEachSequenceCall(code, database, [&](size_t, size_t, size_t name) {
    std::string called = sqlscript::Unquoted(code[name]);
    if (std::find(out.begin(), out.end(), called) == out.end()) out.push_back(std::move(called));
  });
  return out;
}

// Matches three adjacent tokens: the database name, a dot and the object name, both as name
// tokens. A name qualified by something else, or one that appears in a literal or comment, does
// not count.
bool NamesObject(const std::string& text, const std::string& database, const std::string& name) {
  auto code = Code(text);
  for (size_t i = 0; i + 2 < code.size(); ++i)
    if (IsName(code, i, database) && IsPunct(code, i + 1, '.') && IsName(code, i + 2, name))
      return true;
  return false;
}

// Sorting first makes index order the same as name order, and removing duplicates leaves each name
// once. Each round places the lowest-named name whose needs are all placed, scanning every name
// again, so the cost grows with the cube of the count. A name that uses itself is ignored.
std::vector<std::string> DependencyOrder(
    std::vector<std::string> names,
    const std::function<bool(const std::string&, const std::string&)>& uses) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  const size_t n = names.size();
  std::vector<std::vector<size_t>> needs(n);
  // uses is called once for every ordered pair of distinct names.
  for (size_t a = 0; a < n; ++a)
    for (size_t b = 0; b < n; ++b)
      if (a != b && uses(names[a], names[b])) needs[a].push_back(b);
  std::vector<bool> placed(n, false);
  std::vector<std::string> out;
  // Each round places exactly one name, so the loop ends after n rounds even when there are
  // cycles.
  while (out.size() < n) {
    size_t pick = n;
    for (size_t a = 0; a < n && pick == n; ++a) {
      if (placed[a]) continue;
      bool ready = true;
      for (size_t b : needs[a]) ready = ready && placed[b];
      if (ready) pick = a;
    }
    if (pick == n)  // a cycle: its first name goes first
      for (size_t a = 0; a < n && pick == n; ++a)
        if (!placed[a]) pick = a;
    placed[pick] = true;
    out.push_back(names[pick]);
  }
  return out;
}

// Searches the raw text, literals and comments included, so a delimiter inside a string also
// counts as present.
std::string DelimiterFor(const std::string& text) {
  for (const char* d : {";;", "$$", "//"})
    if (text.find(d) == std::string::npos) return d;
  // This loop ends, since a finite text cannot contain every "//i".
  for (int i = 1;; ++i) {
    std::string d = "//" + std::to_string(i);
    if (text.find(d) == std::string::npos) return d;
  }
}

// Searches for "mariadb" anywhere in the text in any letter case, as in "10.11.6-MariaDB".
bool IsMariaDBVersion(const std::string& version) {
  std::string low = version;
  for (auto& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return low.find("mariadb") != std::string::npos;
}

// Only the type "mariadb" leaves out account_locked; every other type asks for it.
std::string ListUsersQuery(const std::string& driver_type) {
  if (driver_type == "mariadb") return "SELECT User, Host FROM mysql.user ORDER BY User, Host";
  return "SELECT User, Host, account_locked FROM mysql.user ORDER BY User, Host";
}

std::optional<User> UserFromRow(const std::string& driver_type,
                                const std::vector<std::optional<std::string>>& row) {
  bool mariadb = driver_type == "mariadb";
  // Rows need two columns on MariaDB and three otherwise. Extra columns are ignored, and a null
  // name or host rejects the row.
  if (row.size() < (mariadb ? 2u : 3u) || !row[0] || !row[1]) return std::nullopt;
  User u;
  u.name = *row[0];
  u.host = *row[1];
  if (!mariadb) {
    if (!row[2]) return std::nullopt;
    // Only exactly "Y" means locked.
    u.locked = *row[2] == "Y";
  }
  return u;
}

// Each branch pads with NULLs to six columns so the UNION ALL lines up. Which of schema, table and
// column are null tells the scope of a row.
std::string PrivilegesQuery() {
  return "SELECT GRANTEE, PRIVILEGE_TYPE, IS_GRANTABLE, NULL, NULL, NULL"
         " FROM information_schema.USER_PRIVILEGES"
         " UNION ALL SELECT GRANTEE, PRIVILEGE_TYPE, IS_GRANTABLE, TABLE_SCHEMA, NULL, NULL"
         " FROM information_schema.SCHEMA_PRIVILEGES"
         " UNION ALL SELECT GRANTEE, PRIVILEGE_TYPE, IS_GRANTABLE, TABLE_SCHEMA, TABLE_NAME, NULL"
         " FROM information_schema.TABLE_PRIVILEGES"
         " UNION ALL SELECT GRANTEE, PRIVILEGE_TYPE, IS_GRANTABLE, TABLE_SCHEMA, TABLE_NAME,"
         " COLUMN_NAME FROM information_schema.COLUMN_PRIVILEGES";
}

// Grants are gathered per account first and appended only at the end, onto whatever privileges the
// users already hold.
void AddPrivileges(std::vector<User>& users,
                   const std::vector<std::vector<std::optional<std::string>>>& rows) {
  // One account's grants in the order of their scopes; within a scope, in
  // the order the server lists them.
  struct Scope {
    std::string on;  // "" (global), " ON shop.*", " ON shop.orders"
    // Each entry already carries the scope's suffix, as in "SELECT ON shop.*".
    std::vector<std::string> privileges;
    // Set when any row of the scope is grantable.
    bool grantable = false;
  };
  struct Grants {
    // Indexed by the scope level computed from each row: 0, 1 or 2.
    std::vector<Scope> scopes[3];  // global, database, table
    // Column privileges: (privilege, table) in order, with their columns.
    std::vector<std::pair<std::string, std::string>> column_keys;
    // Keyed by (privilege, " ON db.table"). The map sorts its keys, so column_keys keeps the same
    // keys in first-seen order.
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> columns;
  };
  std::map<std::string, size_t> index;  // grantee → position in users
  for (size_t i = 0; i < users.size(); ++i) {
    // The key is spelled 'user'@'host', so a row matches only when its grantee is written exactly
    // that way. emplace keeps the first of duplicate accounts.
    index.emplace("'" + users[i].name + "'@'" + users[i].host + "'", i);
  }
  // Ordered by user index, so users receive their grants in list order. An account with no kept
  // row never gets an entry.
  std::map<size_t, Grants> found;
  for (const auto& r : rows) {
    if (r.size() < 6 || !r[0] || !r[1]) continue;
    auto user = index.find(*r[0]);
    if (user == index.end()) continue;
    const std::string& privilege = *r[1];
    // USAGE is dropped before an entry is made, so an account holding only USAGE is left
    // untouched.
    if (privilege == "USAGE") continue;
    // Only exactly "YES" counts; a null value means not grantable.
    const bool grantable = r[2] && *r[2] == "YES";
    Grants& g = found[user->second];
    if (r[5]) {
      // A column row without schema or table has no scope to show and is skipped.
      if (!r[3] || !r[4]) continue;
      std::pair<std::string, std::string> key{privilege, " ON " + *r[3] + "." + *r[4]};
      auto& cols = g.columns[key];
      // The first column of a key records the key's place in column_keys.
      if (cols.empty()) g.column_keys.push_back(key);
      cols.push_back(*r[5]);
      continue;
    }
    // The narrowest non-null column chooses the scope: a table makes it 2, otherwise a schema
    // makes it 1, otherwise it is global (0).
    size_t level = r[4] ? 2 : r[3] ? 1 : 0;
    // A table without a schema is skipped.
    if (level == 2 && !r[3]) continue;
    std::string on = level == 0 ? "" : " ON " + *r[3] + "." + (level == 2 ? *r[4] : "*");
    auto& scopes = g.scopes[level];
    // Scopes of one level keep first-seen order; a new on value gets a new Scope at the end.
    auto scope =
        std::find_if(scopes.begin(), scopes.end(), [&](const Scope& s) { return s.on == on; });
    if (scope == scopes.end()) scope = scopes.insert(scopes.end(), Scope{on, {}, false});
    scope->privileges.push_back(privilege + on);
    scope->grantable = scope->grantable || grantable;
  }
  for (auto& [at, g] : found) {
    auto& out = users[at].privileges;
    // Output order is global, then database, then table scopes, each scope's privileges followed
    // by its GRANT OPTION. Column grants come last.
    for (const auto& scopes : g.scopes) {
      for (const auto& s : scopes) {
        out.insert(out.end(), s.privileges.begin(), s.privileges.end());
        if (s.grantable) out.push_back("GRANT OPTION" + s.on);
      }
    }
    for (const auto& key : g.column_keys) {
      // The server keeps no order among a grant's columns: by name.
      auto& columns = g.columns[key];
      std::sort(columns.begin(), columns.end());
      std::string list;
      for (const auto& c : columns) list += (list.empty() ? "" : ", ") + c;
      // Written as the privilege, the sorted column list in parentheses, then the ON suffix:
      // "SELECT (id, total) ON shop.orders".
      out.push_back(key.first + " (" + list + ")" + key.second);
    }
  }
}

bool ValidPrivilege(const std::string& p) {
  // Rejects empty text and leading or trailing blanks. The loop then rejects doubled blanks and
  // anything but letters and underscores, so digits, commas, semicolons and "*.*" all fail.
  if (p.empty() || p.front() == ' ' || p.back() == ' ') return false;
  char prev = 0;
  for (char c : p) {
    if (c == ' ') {
      if (prev == ' ') return false;
    } else if (!std::isalpha(static_cast<unsigned char>(c)) && c != '_') {
      return false;
    }
    prev = c;
  }
  return true;
}

// Lexes the whole text, blanks and comments included, and copies each token's text, so the output
// differs from the input only where a placeholder stood. A ? inside a quoted string, a quoted name
// or a comment is part of that larger token and never reaches the placeholder check.
std::string Interpolate(const std::string& sql, const std::vector<Json>& args,
                        const std::function<std::string(const std::string&)>& escape) {
  // escape only escapes; the surrounding single quotes are added here.
  auto quoted = [&](const std::string& text) { return "'" + escape(text) + "'"; };
  std::string out;
  size_t next = 0;
  sqlscript::Lexer lexer(sql, Sql().LexRules());
  sqlscript::Token t;
  while (lexer.Next(t)) {
    if (!sqlscript::IsPunct(t, '?')) {
      out += t.text;
      continue;
    }
    // Arguments are consumed left to right. Too few throws at the first unmatched placeholder, and
    // no partial text is returned.
    if (next >= args.size()) throw Error("too few arguments for the statement");
    const Json& v = args[next++];
    if (v.is_null()) {
      out += "NULL";
    } else if (v.is_boolean()) {
      // Booleans bind as 1 and 0, and numbers as their JSON spelling.
      out += v.get<bool>() ? "1" : "0";
    } else if (v.is_number()) {
      out += v.dump();
    } else if (v.is_string()) {
      out += quoted(v.get<std::string>());
    } else {
      out += quoted(v.dump());  // objects and arrays as JSON text
    }
  }
  // Surplus arguments are found only after the whole text is read.
  if (next != args.size()) throw Error("too many arguments for the statement");
  return out;
}

// Rewrites the date and optional time into RFC 3339 with a Z suffix; the values are not shifted
// between time zones.
void Rfc3339FromServer(std::string_view t, std::string& out) {
  // Bounds-checked, so a short text fails the check instead of reading past its end.
  auto digits = [&](size_t from, size_t n) {
    for (size_t i = from; i < from + n; ++i)
      if (i >= t.size() || !std::isdigit(static_cast<unsigned char>(t[i]))) return false;
    return true;
  };
  // Needs the YYYY-MM-DD shape at the start. A zero month or a zero day alone is enough to keep
  // the text, not only the all-zero date.
  if (t.size() < 10 || !digits(0, 4) || t[4] != '-' || !digits(5, 2) || t[7] != '-' ||
      !digits(8, 2) || t.starts_with("0000-00-00") || t.compare(5, 2, "00") == 0 ||
      t.compare(8, 2, "00") == 0) {
    out.assign(t);  // not a date, or a zero date (no time value): kept as delivered
    return;
  }
  out.assign(t.substr(0, 10));
  out += 'T';
  // The time is taken only in the exact " HH:MM:SS" shape after the date. Otherwise midnight is
  // written and anything after the date is dropped.
  if (t.size() >= 19 && t[10] == ' ' && digits(11, 2) && t[13] == ':' && digits(14, 2) &&
      t[16] == ':' && digits(17, 2)) {
    out.append(t.substr(11, 8));
    // Fractional seconds, without trailing zeros ("…:30.120000" → "…:30.12").
    if (t.size() > 20 && t[19] == '.') {
      // end stops at the first non-digit, and last then backs over trailing zeros. For ".120000",
      // end is 26 and last is 22, so characters 19 to 21 are appended; an all-zero fraction
      // appends nothing.
      size_t end = 20;
      while (end < t.size() && std::isdigit(static_cast<unsigned char>(t[end]))) ++end;
      size_t last = end;
      while (last > 20 && t[last - 1] == '0') --last;
      if (last > 20) out.append(t.substr(19, last - 19));
    }
  } else {
    out += "00:00:00";
  }
  out += 'Z';
}

// Convenience form that returns a fresh string.
std::string Rfc3339FromServer(std::string_view text) {
  std::string out;
  Rfc3339FromServer(text, out);
  return out;
}

// Non-string values, nulls and numbers included, pass through unchanged.
Json EditValue(const std::string& column_type, const Json& value) {
  if (!value.is_string()) return value;
  std::string base;
  // base is the type's first word in lower case, cut at a parenthesis or blank: "bit(10)" gives
  // "bit", and "bigint unsigned" gives "bigint".
  for (char c : column_type) {
    if (c == '(' || c == ' ') break;
    base += char(std::tolower(static_cast<unsigned char>(c)));
  }
  const std::string& text = value.get_ref<const std::string&>();
  if (base == "bit") {
    // A BIT value travels as its unsigned number, as text past 2^53: the
    // number is bound as one, which the server writes as those bits (the
    // digits as text would be their characters' bytes). Any other text goes
    // as it is, for the server to judge.
    uint64_t bits = 0;
    // The whole non-empty text must parse as an unsigned decimal. A sign, any other character, or
    // a value above 2^64 - 1 leaves the string as given.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bits);
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return bits;
    return value;
  }
  static const char* const kBinary[] = {
      "binary",       "varbinary",         "tinyblob",   "blob",
      "mediumblob",   "longblob",          "geometry",   "point",
      "linestring",   "polygon",           "multipoint", "multilinestring",
      "multipolygon", "geometrycollection"};
  if (std::find(std::begin(kBinary), std::end(kBinary), base) != std::end(kBinary)) {
    std::string bytes;
    // Text that BytesFromHexForm does not accept, such as "plain", stays a string.
    if (!BytesFromHexForm(text, bytes)) return value;
    return Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }
  if (base == "datetime" || base == "timestamp" || base == "date") {
    // Time::Parse and FormatSql do the conversion. A DATE keeps only the first ten characters, the
    // YYYY-MM-DD part.
    auto t = Time::Parse(text);
    if (!t) return value;  // not a time this program wrote: the server judges it
    std::string sql = t->FormatSql();
    if (base == "date") sql.resize(10);
    return sql;
  }
  // Every other type, including time types not listed such as TIME, returns the string unchanged.
  return value;
}

}  // namespace ostrel::driver::mysql
