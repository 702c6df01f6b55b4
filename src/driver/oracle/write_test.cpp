// The Oracle driver's write side without an Oracle server: table texts,
// administration, row edits and the dump, every statement and bind through
// the Connection seam, answered with fed rows.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "base/error.h"
#include "driver/oracle/driver.h"
#include "driver/oracle/internal.h"
#include "driver/oracle/testing.h"
#include "driver/sql_driver.h"

namespace ostrel::driver::oracle {
namespace {

using namespace seam;
using Rows = std::vector<std::vector<std::optional<std::string>>>;

TableColumn Col(std::string name, std::string type, bool nullable = true, std::string def = "",
                bool key = false, bool identity = false) {
  TableColumn c;
  c.name = std::move(name);
  c.type = std::move(type);
  c.nullable = nullable;
  c.default_value = std::move(def);
  c.primary_key = key;
  c.auto_increment = identity;
  return c;
}

// ---- table texts

TEST(OracleTables, CreateTableTexts) {
  Driver d(OciConnector());
  TableDefinition orders;
  orders.name = "ORDERS";
  orders.columns = std::vector<TableColumn>{Col("id", "NUMBER", false, "0", true, true),
                                            Col("note", "VARCHAR2(100)"),
                                            Col("QTY", "NUMBER(10)", false, "0"), [] {
                                              TableColumn c = Col("TOTAL", "NUMBER");
                                              c.extra = "GENERATED ALWAYS AS (\"QTY\"*2) VIRTUAL";
                                              return c;
                                            }()};
  orders.primary_key = {"id"};
  orders.indexes = {Index{"IX", std::vector<std::string>{"note"}, false, "", false}};
  EXPECT_EQ(d.CreateTableSQL("hr", orders),
            "CREATE TABLE \"HR\".\"ORDERS\" (\n"
            "    \"id\" NUMBER GENERATED ALWAYS AS IDENTITY NOT NULL,\n"
            "    \"note\" VARCHAR2(100),\n"
            "    \"QTY\" NUMBER(10) DEFAULT 0 NOT NULL,\n"
            "    \"TOTAL\" NUMBER GENERATED ALWAYS AS (\"QTY\"*2) VIRTUAL,\n"
            "    CONSTRAINT \"PK_ORDERS\" PRIMARY KEY (\"id\")\n"
            ");");
  struct Case {
    std::string database, table, head;
  };
  const std::vector<Case> cases = {
      {"hr", "orders", "CREATE TABLE \"HR\".\"orders\" (\n"},
      {"hr", "SALES.T", "CREATE TABLE \"SALES\".\"T\" (\n"},
      {"", "T", "CREATE TABLE \"T\" (\n"},
  };
  TableDefinition one;
  one.columns = std::vector<TableColumn>{Col("A", "DATE")};
  for (const auto& c : cases) {
    one.name = c.table;
    EXPECT_EQ(d.CreateTableSQL(c.database, one), c.head + "    \"A\" DATE\n);") << c.table;
  }
  orders.name = "orders";
  EXPECT_NE(d.CreateTableSQL("hr", orders).find("CONSTRAINT \"PK_ORDERS\""), std::string::npos);
  EXPECT_EQ(d.DropTableSQL("hr", "t"), "DROP TABLE \"HR\".\"t\";");
  EXPECT_EQ(ErrorOf([&] { d.ResetAutoIncrement(Context::Background(), "hr", "T", 5); }),
            "operation not supported by this driver");
  EXPECT_EQ(ErrorOf([&] { d.RenameDatabase(Context::Background(), "A", "B"); }),
            "operation not supported by this driver");
  EXPECT_EQ(ErrorOf([&] { d.FlushPrivileges(Context::Background()); }), "");
  EXPECT_EQ(ErrorOf([&] { d.CreateUser(Context::Background(), "u", "pa\"ss", ""); }),
            "not connected to database");
  EXPECT_EQ(ErrorOf([&] { d.DumpDatabase(Context::Background(), "HR", {}); }),
            "not connected to database");
}

class Write : public Seam {
 protected:
  // The catalogue's answers for table T: columns ID (identity key), NOTE,
  // D (NOT NULL with a default); extra answers go before these.
  void Structure() {
    Answer("FROM all_tab_columns", Texts({"c", "t", "n", "d", "l", "p", "s", "cl", "cu"}),
           {{"ID", "NUMBER", "N", "x", "22", "10", "0", "0", std::nullopt},
            {"NOTE", "VARCHAR2", "Y", std::nullopt, "100", std::nullopt, std::nullopt, "100", "B"},
            {"D", "NUMBER", "N", "0 ", "22", std::nullopt, std::nullopt, "0", std::nullopt}});
    Answer("all_tab_identity_cols", Texts({"c"}), {{"ID"}});
    Answer("cons.constraint_type = 'P'", Texts({"c"}), {{"ID"}});
  }
  size_t Mark() const { return script_->sent.size(); }
};

TEST_F(Write, ShowCreateTableRebuildsFromTheStructure) {
  Structure();
  EXPECT_EQ(driver_->ShowCreateTable(Context::Background(), "hr", "T"),
            "CREATE TABLE \"HR\".\"T\" (\n"
            "    \"ID\" NUMBER(10) GENERATED ALWAYS AS IDENTITY NOT NULL,\n"
            "    \"NOTE\" VARCHAR2(100),\n"
            "    \"D\" NUMBER DEFAULT 0 NOT NULL,\n"
            "    CONSTRAINT \"PK_T\" PRIMARY KEY (\"ID\")\n"
            ");");
  EXPECT_EQ(script_->binds.back(), (std::vector<Json>{"HR", "T"}));
}

// The catalogue reports a virtual column with its clause, and marks the
// primary key's own index.
TEST_F(Write, StructureMarksVirtualColumnsAndTheKeyIndex) {
  Answer("FROM all_tab_columns", Texts({"c", "t", "n", "d", "l", "p", "s", "cl", "cu"}),
         {{"ID", "NUMBER", "N", std::nullopt, "22", "", "", "0", std::nullopt},
          {"TWICE", "NUMBER", "Y", "\"ID\"*2", "22", "", "", "0", std::nullopt}});
  Answer("virtual_column = 'YES'", Texts({"c"}), {{"TWICE"}});
  Answer("FROM all_indexes", Texts({"n", "c", "u", "k"}),
         {{"SYS_C001", "ID", "UNIQUE", "Y"}, {"IX", "TWICE", "NONUNIQUE", "N"}});
  auto s = driver_->TableStructure(Context::Background(), "hr", "T");
  ASSERT_EQ(s.columns->size(), 2u);
  EXPECT_EQ((*s.columns)[1].default_value, "");
  EXPECT_EQ((*s.columns)[1].extra, "GENERATED ALWAYS AS (\"ID\"*2) VIRTUAL");
  EXPECT_FALSE((*s.columns)[0].generated);
  EXPECT_TRUE((*s.columns)[1].generated);
  ASSERT_EQ(s.indexes->size(), 2u);
  EXPECT_TRUE((*s.indexes)[0].primary_key);
  EXPECT_FALSE((*s.indexes)[1].primary_key);
}

// ---- administration

TEST_F(Write, AdministrationStatements) {
  Answer("FROM v$session WHERE sid", Texts({"S"}), {{"7"}});
  const Context& ctx = Context::Background();
  struct Case {
    std::string what;
    std::function<void()> call;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"view",
       [&] { driver_->CreateView(ctx, "hr", "v", "SELECT 1 FROM dual;\n"); },
       {"CREATE OR REPLACE VIEW \"HR\".\"v\" AS SELECT 1 FROM dual"}},
      {"view in a schema",
       [&] { driver_->CreateView(ctx, "hr", "SALES.V", "SELECT 1 x FROM dual"); },
       {"CREATE OR REPLACE VIEW \"SALES\".\"V\" AS SELECT 1 x FROM dual"}},
      {"drop view", [&] { driver_->DropView(ctx, "hr", "V"); }, {"DROP VIEW \"HR\".\"V\""}},
      {"package",
       [&] { driver_->DropRoutine(ctx, "hr", "CALC", "PACKAGE"); },
       {"DROP PACKAGE \"HR\".\"CALC\""}},
      {"procedure",
       [&] { driver_->DropRoutine(ctx, "hr", "p", "procedure"); },
       {"DROP PROCEDURE \"HR\".\"p\""}},
      {"function of the login",
       [&] { driver_->DropRoutine(ctx, "", "F", "FUNCTION"); },
       {"DROP FUNCTION \"SCOTT\".\"F\""}},
      {"another kind",
       [&] { driver_->DropRoutine(ctx, "hr", "X", "TYPE"); },
       {"DROP FUNCTION \"HR\".\"X\""}},
      {"drop schema",
       [&] { driver_->DropDatabase(ctx, "SALES"); },
       {"DROP USER \"SALES\" CASCADE"}},
      {"user",
       [&] { driver_->CreateUser(ctx, "app", "s3cret", "%"); },
       {"CREATE USER \"APP\" IDENTIFIED BY \"s3cret\""}},
      {"drop user", [&] { driver_->DropUser(ctx, "APP", "%"); }, {"DROP USER \"APP\" CASCADE"}},
      {"password",
       [&] { driver_->ChangePassword(ctx, "app", "", "n3w'pw"); },
       {"ALTER USER \"app\" IDENTIFIED BY \"n3w'pw\""}},
      {"grant",
       [&] {
         driver_->GrantPrivileges(ctx, "APP", "", "hr", {"SELECT", "x; DROP"});
       },
       {"GRANT CREATE SESSION TO \"APP\""}},
      {"kill",
       [&] { driver_->KillProcess(ctx, 42); },
       {"SELECT serial# FROM v$session WHERE sid = :1",
        "ALTER SYSTEM KILL SESSION '42,7' IMMEDIATE"}},
      {"flush", [&] { driver_->FlushPrivileges(ctx); }, {}},
  };
  for (const auto& c : cases) {
    const size_t from = Mark();
    c.call();
    EXPECT_EQ(SentFrom(from), c.sent) << c.what;
  }
  EXPECT_EQ(script_->binds[script_->binds.size() - 2], std::vector<Json>{42});
}

TEST_F(Write, RefusalsSendNothing) {
  const Context& ctx = Context::Background();
  const std::string nul("a\0b", 3);
  struct Case {
    std::string what;
    std::function<void()> call;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"quote in a password", [&] { driver_->CreateUser(ctx, "app", "pa\"ss", ""); },
       kOracleQuoteInName},
      {"quote in a user", [&] { driver_->CreateUser(ctx, "a\"b", "pw", ""); }, kOracleQuoteInName},
      {"NUL in a password", [&] { driver_->ChangePassword(ctx, "APP", "", nul); },
       "invalid password: it contains a NUL character"},
      {"NUL in a user", [&] { driver_->DropUser(ctx, nul, ""); }, kNulInName},
      {"quote in a schema", [&] { driver_->CreateDatabase(ctx, "x\"y"); }, kOracleQuoteInName},
      {"quote in a view", [&] { driver_->CreateView(ctx, "hr", "v\"", "SELECT 1 FROM dual"); },
       kOracleQuoteInName},
      {"quote in a routine", [&] { driver_->DropRoutine(ctx, "hr", "p\"", "PROCEDURE"); },
       kOracleQuoteInName},
      {"quote in a grant", [&] { driver_->GrantPrivileges(ctx, "a\"b", "", "", {}); },
       kOracleQuoteInName},
  };
  for (const auto& c : cases) {
    const size_t from = Mark();
    EXPECT_EQ(ErrorOf(c.call), c.error) << c.what;
    EXPECT_TRUE(SentFrom(from).empty()) << c.what;
  }
  // A sid without a session kills nothing.
  const size_t from = Mark();
  EXPECT_EQ(ErrorOf([&] { driver_->KillProcess(ctx, 9); }), "no session has sid 9");
  EXPECT_EQ(SentFrom(from),
            std::vector<std::string>{"SELECT serial# FROM v$session WHERE sid = :1"});
  // The server's refusal comes back as it is, a password in it masked.
  Refuse("ALTER USER", "ORA-28003: password verification for \"weak1\" failed");
  EXPECT_EQ(ErrorOf([&] { driver_->ChangePassword(ctx, "APP", "", "weak1"); }),
            "ORA-28003: password verification for \"***\" failed");
  // A short one where it stands alone, never inside other words.
  script_->echo = true;
  EXPECT_EQ(ErrorOf([&] { driver_->ChangePassword(ctx, "APP", "", "on"); }),
            "ORA-28003: password verification for \"weak1\" failed: ALTER USER \"APP\" "
            "IDENTIFIED BY \"***\"");
  script_->echo = false;
  Refuse("DROP VIEW", "ORA-00942: table or view does not exist");
  EXPECT_EQ(ErrorOf([&] { driver_->DropView(ctx, "hr", "NONE"); }),
            "ORA-00942: table or view does not exist");
}

TEST_F(Write, CreateDatabaseMakesAUserWithARandomPassword) {
  std::vector<std::string> passwords;
  const std::regex form("CREATE USER \"SALES\" IDENTIFIED BY \"([A-Za-z0-9]{24})\"");
  for (int i = 0; i < 2; ++i) {
    driver_->CreateDatabase(Context::Background(), "sales");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(script_->sent.back(), m, form)) << script_->sent.back();
    passwords.push_back(m[1]);
  }
  EXPECT_NE(passwords[0], passwords[1]);
  // A refusal that quotes the statement shows no password.
  script_->answers.push_back({"CREATE USER", {{}, {}, "ORA-01920: user name conflicts"}});
  script_->echo = true;
  std::string error = ErrorOf([&] { driver_->CreateDatabase(Context::Background(), "sales"); });
  script_->echo = false;
  EXPECT_EQ(
      error.rfind("ORA-01920: user name conflicts: CREATE USER \"SALES\" IDENTIFIED BY \"***\"", 0),
      0u)
      << error;
}

TEST(OracleAdmin, GeneratedPasswords) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string p = NewSchemaPassword();
    ASSERT_EQ(p.size(), 24u);
    bool upper = false, lower = false, digit = false;
    for (char c : p) {
      ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << p;
      upper = upper || std::isupper(static_cast<unsigned char>(c));
      lower = lower || std::islower(static_cast<unsigned char>(c));
      digit = digit || std::isdigit(static_cast<unsigned char>(c));
    }
    EXPECT_TRUE(upper && lower && digit) << p;
    seen.insert(p);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// ---- row edits

TEST_F(Write, RowEditsAddressTheTableAsGivenAndFailWhenNothingMatched) {
  const Context& ctx = Context::Background();
  driver_->UpdateRow(ctx, "hr", "t", {{"ID", 1}}, {{"NAME", "x"}, {"note", "y"}});
  EXPECT_EQ(script_->sent.back(),
            "UPDATE \"HR\".\"t\" SET \"NAME\" = :1, \"note\" = :2 WHERE \"ID\" = :3");
  EXPECT_EQ(script_->binds.back(), (std::vector<Json>{"x", "y", 1}));
  driver_->InsertRow(ctx, "hr", "T", {{"id", 2}, {"ok", true}, {"n", nullptr}, {"r", 1.5}});
  EXPECT_EQ(script_->sent.back(),
            "INSERT INTO \"HR\".\"T\" (\"id\", \"n\", \"ok\", \"r\") VALUES (:1, :2, :3, :4)");
  EXPECT_EQ(script_->binds.back(), (std::vector<Json>{2, nullptr, true, 1.5}));
  Affect("UPDATE \"HR\".\"T\"", 0);
  Affect("DELETE FROM \"HR\".\"T\"", 0);
  EXPECT_EQ(ErrorOf([&] {
              driver_->UpdateRow(ctx, "hr", "T", {{"ID", 9}}, {{"N", 1}});
            }),
            kNoRowMatches);
  EXPECT_EQ(ErrorOf([&] { driver_->DeleteRow(ctx, "hr", "T", {{"ID", 9}}); }), kNoRowMatches);
  EXPECT_EQ(script_->sent.back(), "DELETE FROM \"HR\".\"T\" WHERE \"ID\" = :1");
  Refuse("INSERT INTO", "ORA-00001: unique constraint (HR.PK_T) violated");
  EXPECT_EQ(ErrorOf([&] {
              driver_->InsertRow(ctx, "hr", "T", {{"ID", 1}});
            }),
            "ORA-00001: unique constraint (HR.PK_T) violated");
}

// Values come back in the forms the driver delivered them: bytes in the
// hex form, date-times in RFC 3339; each is bound as the column reads it.
TEST_F(Write, RowEditValuesInTheColumnsForms) {
  Answer("FROM all_tab_columns", Texts({"c", "t", "n", "d", "l", "p", "s", "cl", "cu"}),
         {{"B", "RAW", "Y", std::nullopt, "16", "", "", "0", ""},
          {"BL", "BLOB", "Y", std::nullopt, "4000", "", "", "0", ""},
          {"D", "DATE", "Y", std::nullopt, "7", "", "", "0", ""},
          {"T", "TIMESTAMP(6)", "Y", std::nullopt, "11", "", "6", "0", ""},
          {"Z", "TIMESTAMP(6) WITH TIME ZONE", "Y", std::nullopt, "13", "", "6", "0", ""},
          {"ID", "NUMBER", "N", std::nullopt, "22", "", "", "0", ""},
          {"R", "BINARY_DOUBLE", "Y", std::nullopt, "8", "", "", "0", ""},
          {"F", "BINARY_FLOAT", "Y", std::nullopt, "4", "", "", "0", ""},
          {"Q", "BINARY_DOUBLE", "Y", std::nullopt, "8", "", "", "0", ""}});
  driver_->UpdateRow(Context::Background(), "hr", "T", {{"ID", 1}},
                     {{"B", "\\x00ff"},
                      {"BL", "plain"},
                      {"D", "2024-03-01T10:20:30Z"},
                      {"T", "2024-03-01T10:20:30.5Z"},
                      {"Z", "2024-03-01T10:20:30+02:00"},
                      {"R", "Infinity"},
                      {"F", "-Infinity"},
                      {"Q", "NaN"}});
  EXPECT_EQ(script_->binds.back(),
            (std::vector<Json>{Json::binary({0x00, 0xff}), Json::binary({'p', 'l', 'a', 'i', 'n'}),
                               "2024-03-01 10:20:30", "-INF", "NaN", "INF", "2024-03-01 10:20:30.5",
                               "2024-03-01 10:20:30.0 +02:00", 1}));
}

// A row keyed by a date-time matches through the key in the session's
// literal form; a virtual column is left out of an insert and refused in an
// update, before anything is sent.
TEST_F(Write, DateTimeKeysAndVirtualColumns) {
  Answer("FROM all_tab_columns", Texts({"c", "t", "n", "d", "l", "p", "s", "cl", "cu"}),
         {{"AT", "TIMESTAMP(6)", "N", std::nullopt, "11", "", "6", "0", ""},
          {"N", "NUMBER", "Y", std::nullopt, "22", "", "", "0", ""},
          {"TWICE", "NUMBER", "Y", "\"N\"*2", "22", "", "", "0", ""}});
  Answer("virtual_column = 'YES'", Texts({"c"}), {{"TWICE"}});
  const Context& ctx = Context::Background();
  driver_->UpdateRow(ctx, "hr", "T", {{"AT", "2024-03-01T10:20:30.5Z"}}, {{"N", 2}});
  EXPECT_EQ(script_->sent.back(), "UPDATE \"HR\".\"T\" SET \"N\" = :1 WHERE \"AT\" = :2");
  EXPECT_EQ(script_->binds.back(), (std::vector<Json>{2, "2024-03-01 10:20:30.5"}));
  driver_->DeleteRow(ctx, "hr", "T", {{"AT", "2024-03-01T10:20:30Z"}});
  EXPECT_EQ(script_->binds.back(), (std::vector<Json>{"2024-03-01 10:20:30.0"}));
  driver_->InsertRow(ctx, "hr", "T", {{"AT", "2024-03-01T10:20:30Z"}, {"N", 3}, {"TWICE", 6}});
  EXPECT_EQ(script_->sent.back(), "INSERT INTO \"HR\".\"T\" (\"AT\", \"N\") VALUES (:1, :2)");
  const size_t before = Mark();
  EXPECT_EQ(ErrorOf([&] {
              driver_->UpdateRow(ctx, "hr", "T", {{"AT", "2024-03-01T10:20:30Z"}}, {{"TWICE", 8}});
            }),
            GeneratedColumnError("TWICE"));
  for (size_t i = before; i < script_->sent.size(); ++i) {
    EXPECT_EQ(script_->sent[i].find("UPDATE"), std::string::npos) << script_->sent[i];
  }
}

TEST(OracleValues, SessionDateTimes) {
  struct Case {
    DateTimeForm form;
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {DateTimeForm::kDate, "2024-03-01T10:20:30Z", "2024-03-01 10:20:30"},
      {DateTimeForm::kDate, "2024-03-01T10:20:30", "2024-03-01 10:20:30"},
      {DateTimeForm::kDate, "2024-03-01T10:20:30+02:00", "2024-03-01T10:20:30+02:00"},
      {DateTimeForm::kDate, "2024-03-01 10:20:30", "2024-03-01 10:20:30"},
      {DateTimeForm::kTimestamp, "2024-03-01T10:20:30.123456Z", "2024-03-01 10:20:30.123456"},
      {DateTimeForm::kTimestamp, "2024-03-01T10:20:30Z", "2024-03-01 10:20:30.0"},
      {DateTimeForm::kTimestampTz, "2024-03-01T10:20:30.5-05:30", "2024-03-01 10:20:30.5 -05:30"},
      {DateTimeForm::kTimestampTz, "2024-03-01T10:20:30Z", "2024-03-01 10:20:30.0 +00:00"},
      {DateTimeForm::kTimestampTz, "yesterday", "yesterday"},
      {DateTimeForm::kTimestamp, "2024-03-01T10:20:30.Z", "2024-03-01T10:20:30.Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(SessionDateTime(c.form, c.in), c.out) << c.in;
}

// ---- the dump

// What the dump reads of one table of SCOTT: its columns (name, type,
// nullable, default, identity, key), other parts, and the rows of its
// SELECT.
struct FedColumn {
  FedColumn(std::string n, std::string t, ValueKind k, bool id = false, bool is_key = false,
            std::string x = "")
      : name(std::move(n)),
        type(std::move(t)),
        kind(k),
        identity(id),
        key(is_key),
        extra(std::move(x)) {}
  std::string name, type;
  ValueKind kind;
  bool identity;
  bool key;
  std::string extra;  // "virtual": a virtual column
};

class Dump : public Seam {
 protected:
  void Table(const std::string& table, const std::vector<FedColumn>& columns, Rows rows,
             const std::string& error = "") {
    Rows described, identity, key, virtuals;
    std::vector<ColumnInfo> selected;
    std::string list;
    for (const auto& c : columns) {
      described.push_back({c.name, c.type, "Y", std::nullopt, "22", "", "", "0", ""});
      if (c.identity) identity.push_back({c.name});
      if (c.key) key.push_back({c.name});
      if (c.extra == "virtual") {
        described.back()[3] = "\"ID\"+1";
        virtuals.push_back({c.name});
        continue;
      }
      selected.push_back({c.name, c.type, c.kind});
      list += (list.empty() ? "" : ", ") + ("\"" + c.name + "\"");
    }
    // The statements bind the table; the fake tells them apart by text, so
    // each table's answers are keyed by a text only its reads hold.
    const std::string select = "SELECT " + list + " FROM \"SCOTT\".\"" + table + "\"";
    if (!error.empty()) {
      Refuse(select, error);
    } else {
      Answer(select, selected, std::move(rows));
    }
    structures_[table] = {described, identity, key, virtuals};
  }
  // Answers the catalogue reads of the table it is asked about (the fake
  // keys answers by text, and each read names its table only in a bind).
  std::string Run(const DumpOptions& options) {
    Answer("FROM all_tables", Texts({"N", "R"}), tables_);
    for (const auto& [key, rows] : extra_)
      Answer(key, Texts({"a", "b", "c", "d", "e", "f", "g", "h"}), rows);
    script_->per_bind = [this](const std::string& sql, const std::vector<Json>& binds, Rows& rows) {
      if (binds.size() != 2 || !binds[1].is_string()) return false;
      auto it = structures_.find(binds[1].get<std::string>());
      if (it == structures_.end()) return false;
      const auto& [described, identity, key, virtuals] = it->second;
      if (sql.find("FROM all_tab_columns") != std::string::npos)
        rows = described;
      else if (sql.find("all_tab_identity_cols") != std::string::npos)
        rows = identity;
      else if (sql.find("cons.constraint_type = 'P'") != std::string::npos)
        rows = key;
      else if (sql.find("virtual_column = 'YES'") != std::string::npos)
        rows = virtuals;
      else if (auto p = parts_.find({binds[1].get<std::string>(), Part(sql)}); p != parts_.end())
        rows = p->second;
      else
        rows = {};
      return true;
    };
    return driver_->DumpDatabase(Context::Background(), "scott", options)->ReadAll();
  }
  static std::string Part(const std::string& sql) {
    if (sql.find("FROM all_indexes") != std::string::npos) return "indexes";
    if (sql.find("constraint_type = 'R'") != std::string::npos) return "keys";
    if (sql.find("FROM all_triggers") != std::string::npos) return "triggers";
    return "";
  }

  Rows tables_;
  std::map<std::string, std::tuple<Rows, Rows, Rows, Rows>> structures_;
  std::map<std::pair<std::string, std::string>, Rows> parts_;
  std::vector<std::pair<std::string, Rows>> extra_;
};

TEST_F(Dump, TheRowAsOneInsertAndTheIdentityAfterTheRows) {
  Table("T",
        {{"ID", "NUMBER", ValueKind::kNumber, true, true},
         {"NAME", "VARCHAR2", ValueKind::kText},
         {"AT", "TIMESTAMP", ValueKind::kTimestamp},
         {"D", "DATE", ValueKind::kDate},
         {"B", "RAW", ValueKind::kBytes},
         {"N", "NVARCHAR2", ValueKind::kText}},
        {{"1", "O'Hara\nx", "2024-03-01 10:20:30.123456", "2024-03-01 10:20:30",
          std::string("\x00\xff", 2), std::nullopt}});
  DumpOptions o;
  o.include_data = true;
  o.tables = {"T"};
  const std::string text = Run(o);
  EXPECT_NE(
      text.find("\nINSERT INTO \"T\" (\"ID\", \"NAME\", \"AT\", \"D\", \"B\", \"N\") VALUES (1, "
                "'O''Hara' || CHR(10) || 'x', TIMESTAMP '2024-03-01 10:20:30.123456', "
                "TO_DATE('2024-03-01 10:20:30', 'YYYY-MM-DD HH24:MI:SS'), HEXTORAW('00FF'), "
                "NULL);\n"
                "ALTER TABLE \"T\" MODIFY (\"ID\" GENERATED BY DEFAULT AS IDENTITY (START "
                "WITH LIMIT VALUE));\n"),
      std::string::npos)
      << text;
  EXPECT_EQ(text.rfind("-- Ostrel Studio SQL Dump\n-- Database: scott\n", 0), 0u) << text;
  EXPECT_EQ(text.find("CREATE TABLE"), std::string::npos);
}

TEST_F(Dump, ValuesInLiteralsOracleReadsBack) {
  Table("V",
        {{"NS", "NVARCHAR2", ValueKind::kText},
         {"TZ", "TIMESTAMP WITH TIME ZONE", ValueKind::kTimestampTz},
         {"LTZ", "TIMESTAMP WITH LOCAL TIME ZONE", ValueKind::kTimestamp},
         {"F", "BINARY_DOUBLE", ValueKind::kReal},
         {"C", "CLOB", ValueKind::kText},
         {"NUM", "NUMBER", ValueKind::kNumber}},
        {{"it's\n\xc3\xbc", "2024-03-01 10:20:30.5 +02:00", "2024-03-01 10:20:30", "1e+06",
          std::nullopt, ".5"},
         {std::nullopt, std::nullopt, std::nullopt, "nan", std::string(9000, 'a'), "-3"}});
  DumpOptions o;
  o.include_data = true;
  o.tables = {"V"};
  const std::string text = Run(o);
  EXPECT_NE(text.find("VALUES (N'it''s' || CHR(10) || N'\xc3\xbc', TIMESTAMP '2024-03-01 "
                      "10:20:30.5 +02:00', TIMESTAMP '2024-03-01 10:20:30 +00:00', 1e+06, NULL, "
                      "0.5);\n"),
            std::string::npos)
      << text;
  const std::string piece = "'" + std::string(4000, 'a') + "'";
  EXPECT_NE(
      text.find("VALUES (NULL, NULL, NULL, BINARY_DOUBLE_NAN, TO_CLOB(" + piece + ") || TO_CLOB(" +
                piece + ") || TO_CLOB('" + std::string(1000, 'a') + "'), -3);\n"),
      std::string::npos)
      << text.substr(0, 600);
}

TEST_F(Dump, LongTextIsCutOnCharacterBoundaries) {
  // 3,999 ASCII bytes and a two-byte letter: the first piece stops before it.
  std::string text = std::string(3999, 'a') + "\xc3\xbc" + std::string(10, 'b');
  std::string national(1001, 'n');
  Table("L", {{"C", "CLOB", ValueKind::kText}, {"NC", "NCLOB", ValueKind::kText}},
        {{text, national}});
  DumpOptions o;
  o.include_data = true;
  o.tables = {"L"};
  const std::string dump = Run(o);
  EXPECT_NE(dump.find("VALUES (TO_CLOB('" + std::string(3999, 'a') + "') || TO_CLOB('\xc3\xbc" +
                      std::string(10, 'b') + "'), TO_NCLOB(N'" + std::string(1000, 'n') +
                      "') || TO_NCLOB(N'n'));"),
            std::string::npos);
}

TEST_F(Dump, ChinookArtists) {
  std::ifstream in(OSTREL_CHINOOK_DATA);
  Json chinook = Json::parse(in);
  Rows rows;
  for (const auto& a : chinook.at("Artist")) {
    rows.push_back(
        {std::to_string(a.at("ArtistId").get<int64_t>()), a.at("Name").get<std::string>()});
  }
  ASSERT_EQ(rows.size(), 275u);
  Table("Artist",
        {{"ArtistId", "NUMBER", ValueKind::kNumber, false, true},
         {"Name", "NVARCHAR2", ValueKind::kText}},
        rows);
  DumpOptions o;
  o.include_data = true;
  o.tables = {"Artist"};
  const std::string text = Run(o);
  size_t inserts = 0;
  const std::regex line(
      "INSERT INTO \"Artist\" \\(\"ArtistId\", \"Name\"\\) VALUES \\([0-9]+, "
      "N'([^']|'')*'\\);");
  std::istringstream lines(text);
  for (std::string l; std::getline(lines, l);) {
    if (!l.starts_with("INSERT")) continue;
    ++inserts;
    EXPECT_TRUE(std::regex_match(l, line)) << l;
  }
  EXPECT_EQ(inserts, 275u);
  EXPECT_NE(text.find("N'Guns N'' Roses'"), std::string::npos);
}

TEST_F(Dump, WhatCannotBeWrittenFailsTheDump) {
  Table("A", {{"N", "NUMBER", ValueKind::kNumber}}, {{"1"}});
  Table("BIG", {{"ID", "NUMBER", ValueKind::kNumber}, {"B", "BLOB", ValueKind::kBytes}},
        {{"1", std::string(2000, 'x')}, {"2", std::string(2001, 'x')}});
  Table("GONE", {{"N", "NUMBER", ValueKind::kNumber}}, {},
        "ORA-03113: end-of-file on communication channel");
  DumpOptions o;
  o.include_data = true;
  o.tables = {"A", "BIG"};
  EXPECT_EQ(ErrorOf([&] { Run(o); }),
            "select data from \"BIG\": column \"B\": a binary value of 2001 bytes is over the 2000 "
            "a dump can write");
  o.tables = {"GONE"};
  EXPECT_EQ(ErrorOf([&] { Run(o); }),
            "select data from \"GONE\": ORA-03113: end-of-file on communication channel");
  // A part of the structure that cannot be read fails it too: never partial.
  Refuse("FROM all_indexes", "ORA-00942: table or view does not exist");
  o.include_structure = true;
  o.tables = {"A"};
  EXPECT_EQ(ErrorOf([&] { Run(o); }),
            "show create table \"A\": ORA-00942: table or view does not exist");
}

// The whole schema: sequences first, each table with its rows and
// indexes, then foreign keys, views, routines and triggers; and the
// terminator rule reads the text back as those statements.
TEST_F(Dump, TheWholeSchemaInLoadingOrder) {
  tables_ = {{"CHILD", "0"}, {"PARENT", "0"}, {"BIN$abc==$0", "0"}};
  Table("PARENT",
        {{"ID", "NUMBER", ValueKind::kNumber, true, true},
         {"ID1", "NUMBER", ValueKind::kNumber, false, false, "virtual"}},
        {{"1"}});
  Table("CHILD",
        {{"ID", "NUMBER", ValueKind::kNumber, false, true}, {"P", "NUMBER", ValueKind::kNumber}},
        {{"5", "1"}});
  parts_[{"PARENT", "indexes"}] = {{"SYS_C1", "ID", "UNIQUE", "Y"},
                                   {"FBI", "SYS_NC00003$", "NONUNIQUE", "N"}};
  parts_[{"CHILD", "indexes"}] = {{"CHILD_P", "P", "NONUNIQUE", "N"}};
  parts_[{"CHILD", "keys"}] = {{"FK_P", "P", "PARENT", "ID", "CASCADE"}};
  parts_[{"CHILD", "triggers"}] = {{"TRG", "INSERT", "BEFORE EACH ROW"}};
  extra_ = {
      {"FROM all_sequences", {{"S1", "1", "999", "1", "N", "N", "20", "41"}}},
      {"FROM all_views", {{"V", "SELECT \"ID\" FROM PARENT\n"}}},
      {"FROM all_source",
       {{"CALC", "PACKAGE", "PACKAGE calc AS\n"},
        {"CALC", "PACKAGE", "  FUNCTION f RETURN NUMBER;\n"},
        {"CALC", "PACKAGE", "END;"},
        {"CALC", "PACKAGE BODY", "PACKAGE BODY calc AS\n"},
        {"CALC", "PACKAGE BODY", "  FUNCTION f RETURN NUMBER IS BEGIN RETURN 1; END;\n"},
        {"CALC", "PACKAGE BODY", "END;\n"},
        {"TRG", "TRIGGER", "TRIGGER trg BEFORE INSERT ON child FOR EACH ROW\n"},
        {"TRG", "TRIGGER", "BEGIN NULL; END;\n"}}},
  };
  DumpOptions o;
  o.include_data = o.include_structure = o.add_drop_table = true;
  const std::string text = Run(o);
  EXPECT_EQ(text.find("BIN$"), std::string::npos);
  std::vector<std::string> statements = Statements(text);
  const std::vector<std::string> want = {
      "CREATE SEQUENCE \"S1\" START WITH 41 INCREMENT BY 1 MINVALUE 1 MAXVALUE 999 NOCYCLE CACHE "
      "20 NOORDER",
      "DROP TABLE \"CHILD\"",
      "CREATE TABLE \"CHILD\" (\n    \"ID\" NUMBER,\n    \"P\" NUMBER,\n    CONSTRAINT "
      "\"PK_CHILD\" PRIMARY KEY (\"ID\")\n)",
      "INSERT INTO \"CHILD\" (\"ID\", \"P\") VALUES (5, 1)",
      "CREATE INDEX \"CHILD_P\" ON \"CHILD\" (\"P\")",
      "DROP TABLE \"PARENT\"",
      "CREATE TABLE \"PARENT\" (\n    \"ID\" NUMBER GENERATED BY DEFAULT AS IDENTITY,\n    "
      "\"ID1\" NUMBER GENERATED ALWAYS AS (\"ID\"+1) VIRTUAL,\n    CONSTRAINT \"PK_PARENT\" "
      "PRIMARY KEY (\"ID\")\n)",
      "INSERT INTO \"PARENT\" (\"ID\") VALUES (1)",
      "ALTER TABLE \"PARENT\" MODIFY (\"ID\" GENERATED BY DEFAULT AS IDENTITY (START WITH LIMIT "
      "VALUE))",
      "ALTER TABLE \"CHILD\" ADD CONSTRAINT \"FK_P\" FOREIGN KEY (\"P\") REFERENCES \"PARENT\" "
      "(\"ID\") ON DELETE CASCADE",
      "CREATE OR REPLACE FORCE VIEW \"V\" AS SELECT \"ID\" FROM PARENT",
      "CREATE OR REPLACE PACKAGE calc AS\n  FUNCTION f RETURN NUMBER;\nEND;",
      "CREATE OR REPLACE PACKAGE BODY calc AS\n  FUNCTION f RETURN NUMBER IS BEGIN RETURN 1; "
      "END;\nEND;",
      "CREATE OR REPLACE TRIGGER trg BEFORE INSERT ON child FOR EACH ROW\nBEGIN NULL; END;",
  };
  EXPECT_EQ(statements, want) << text;
  // Without data, only the structure; without structure, only the rows.
  o.include_data = false;
  EXPECT_EQ(Run(o).find("INSERT INTO"), std::string::npos);
  o.include_data = true;
  o.include_structure = false;
  const std::string rows = Run(o);
  EXPECT_EQ(rows.find("CREATE "), std::string::npos);
  EXPECT_NE(rows.find("INSERT INTO \"CHILD\""), std::string::npos);
}

}  // namespace
}  // namespace ostrel::driver::oracle
