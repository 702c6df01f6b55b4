/*
 * Table-driven checks of the statement-text helpers, each case giving an input and the exact text
 * or value expected. A few checks use the driver from New(): its type, its features, its DROP
 * TABLE text and the errors it raises before any connection. The AddPrivileges case builds four
 * users and feeds rows in server order, so it shows both the scope ordering and the skipping of
 * rows that fit no account.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/error.h"
#include "driver/mysql/driver.h"
#include "driver/mysql/internal.h"

namespace ostrel::driver::mysql {
namespace {

TEST(MysqlText, FormatBytes) {
  struct {
    int64_t n;
    const char* want;
  } cases[] = {{0, "0 B"},
               {1023, "1023 B"},
               {1024, "1.0 KB"},
               {1536, "1.5 KB"},
               {1048575, "1024.0 KB"},
               {1048576, "1.0 MB"},
               {5368709120, "5.0 GB"},
               {-5, "-5 B"}};
  // 1048575 keeps the KB unit because n >> 10 is 1023, and rounding then gives 1024.0. 5368709120
  // is five times 2^30. -5 takes the whole-byte branch like any value below 1024.
  for (auto& c : cases) EXPECT_EQ(FormatBytes(c.n), c.want) << c.n;
}

TEST(MysqlText, QuoteDefaultIfNeeded) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {{"", ""},
               {"'x'", "'x'"},
               {"null", "null"},
               {"current_timestamp", "current_timestamp"},
               {"CURRENT_TIMESTAMP(6)", "CURRENT_TIMESTAMP(6)"},
               {"b'101'", "b'101'"},
               {"-12.5", "-12.5"},
               {"--5", "--5"},
               {"3.", "3."},
               {"42", "42"},
               {"1e5", "'1e5'"},
               {"1.2.3", "'1.2.3'"},
               {".5", "'.5'"},
               {"12abc", "'12abc'"},
               {"O'Brien", "'O''Brien'"},
               {"now", "'now'"},
               {"'", "''''"}};
  // "--5" survives because every leading minus is skipped, and ".5" is quoted because it lacks a
  // leading digit. The lone "'" is too short to count as quoted, so it becomes a literal with its
  // quote doubled.
  for (auto& c : cases) EXPECT_EQ(QuoteDefaultIfNeeded(c.in), c.want) << c.in;
}

TEST(MysqlText, CreateTableSQLTexts) {
  TableDefinition one;
  // The backquote in the name must come out doubled.
  one.name = "t`x";
  one.columns = std::vector<TableColumn>{{"id", "INT", false, "", false, false, "", ""}};
  // A single column with no table items gets no trailing comma.
  EXPECT_EQ(CreateTableSQL("db", one), "CREATE TABLE `db`.`t``x` (\n  `id` INT NOT NULL\n);");

  TableDefinition full;
  full.name = "orders";
  full.columns = std::vector<TableColumn>{
      {"id", "BIGINT UNSIGNED", false, "", true, true, "", ""},
      {"note", "VARCHAR(20)", true, "'n/a'", false, false, "it's", ""},
      {"cust", "INT", false, "0", false, false, "", ""},
  };
  full.primary_key = {"id"};
  full.indexes = {{"ix_note", std::vector<std::string>{"note", "cust"}, false, "BTREE"},
                  {"ux", std::vector<std::string>{"cust"}, true, ""}};
  full.foreign_keys = {{"fk_c", "cust", "customers", "id", "CASCADE", "SET NULL"}};
  full.engine = "InnoDB";
  full.charset = "utf8mb4";
  // CreateTableSQL never reads the collation, so it is absent from the expected text.
  full.collation = "ignored";
  full.comment = "a'b";
  // Every item but the last foreign key ends in a comma, and the comment literal doubles its
  // quote.
  EXPECT_EQ(
      CreateTableSQL("shop", full),
      "CREATE TABLE `shop`.`orders` (\n"
      "  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,\n"
      "  `note` VARCHAR(20) DEFAULT 'n/a' COMMENT 'it''s',\n"
      "  `cust` INT NOT NULL DEFAULT 0,\n"
      "  PRIMARY KEY (`id`),\n"
      "  KEY `ix_note` (`note`, `cust`),\n"
      "  UNIQUE KEY `ux` (`cust`),\n"
      "  CONSTRAINT `fk_c` FOREIGN KEY (`cust`) REFERENCES `customers` (`id`) ON UPDATE CASCADE ON "
      "DELETE SET NULL\n"
      ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COMMENT='a''b';");

  TableDefinition pk_only;
  pk_only.name = "p";
  pk_only.columns = std::vector<TableColumn>{{"a", "INT", false, "", false, false, "", ""},
                                             {"b", "INT", false, "", false, false, "", ""}};
  // Only a primary key follows the columns, so the last column gets a comma and the key gets none.
  pk_only.primary_key = {"a", "b"};
  EXPECT_EQ(CreateTableSQL("d", pk_only),
            "CREATE TABLE `d`.`p` (\n  `a` INT NOT NULL,\n  `b` INT NOT NULL,\n  PRIMARY KEY (`a`, "
            "`b`)\n);");
  // DropTableSQL quotes database and table the same way.
  EXPECT_EQ(New()->DropTableSQL("d", "x`y"), "DROP TABLE `d`.`x``y`;");
}

TEST(MysqlText, ForeignKeysSplitFromTheCreateText) {
  // The note default holds a comma, a parenthesis and FOREIGN KEY inside a literal, a constraint
  // name holds a comma, and the CHECK nests parentheses; none of these may split an element.
  const std::string table =
      "CREATE TABLE `staff` (\n"
      "  `id` int(11) NOT NULL AUTO_INCREMENT,\n"
      "  `store_id` int(11) NOT NULL,\n"
      "  `note` varchar(20) DEFAULT 'a, b) CONSTRAINT `x` FOREIGN KEY',\n"
      "  `f``k` int(11) DEFAULT NULL CHECK (`f``k` in (1,2)),\n"
      "  PRIMARY KEY (`id`),\n"
      "  KEY `fk_staff_store` (`store_id`),\n"
      "  CONSTRAINT `fk_staff_store` FOREIGN KEY (`store_id`) REFERENCES `store` (`id`) ON "
      "DELETE CASCADE ON UPDATE CASCADE,\n"
      "  CONSTRAINT `chk, one` CHECK (`store_id` > 0),\n"
      "  CONSTRAINT `two``parts` FOREIGN KEY (`id`, `f``k`) REFERENCES `other`.`t` (`a`, `b`)\n"
      ") ENGINE=InnoDB AUTO_INCREMENT=4 DEFAULT CHARSET=utf8mb4 COMMENT='(x, y)'";
  auto split = SplitForeignKeys(table);
  // The CHECK constraint, now the last element, loses its comma. The options after the closing
  // parenthesis, a parenthesized comment among them, are kept.
  EXPECT_EQ(split.create,
            "CREATE TABLE `staff` (\n"
            "  `id` int(11) NOT NULL AUTO_INCREMENT,\n"
            "  `store_id` int(11) NOT NULL,\n"
            "  `note` varchar(20) DEFAULT 'a, b) CONSTRAINT `x` FOREIGN KEY',\n"
            "  `f``k` int(11) DEFAULT NULL CHECK (`f``k` in (1,2)),\n"
            "  PRIMARY KEY (`id`),\n"
            "  KEY `fk_staff_store` (`store_id`),\n"
            "  CONSTRAINT `chk, one` CHECK (`store_id` > 0)\n"
            ") ENGINE=InnoDB AUTO_INCREMENT=4 DEFAULT CHARSET=utf8mb4 COMMENT='(x, y)'");
  EXPECT_EQ(split.foreign_keys,
            (std::vector<std::string>{
                "CONSTRAINT `fk_staff_store` FOREIGN KEY (`store_id`) REFERENCES `store` (`id`) ON "
                "DELETE CASCADE ON UPDATE CASCADE",
                "CONSTRAINT `two``parts` FOREIGN KEY (`id`, `f``k`) REFERENCES `other`.`t` (`a`, "
                "`b`)"}));

  // A text without foreign keys comes back byte for byte.
  const std::string plain = "CREATE TABLE `t` (\n  `a` int(11) DEFAULT NULL\n) ENGINE=InnoDB";
  auto same = SplitForeignKeys(plain);
  EXPECT_EQ(same.create, plain);
  EXPECT_TRUE(same.foreign_keys.empty());
  // With no parenthesis the text is returned untouched.
  EXPECT_EQ(SplitForeignKeys("not a table").create, "not a table");
}

TEST(MysqlText, SequenceCallsOfTheDatabase) {
  // Covers both letter cases, a call on another database, a quoted name with a doubled backquote,
  // and a call that sits inside a literal.
  const std::string text =
      "  `ticket` int(11) NOT NULL DEFAULT nextval(`shop`.`ticket_seq`),\n"
      "  `other` int(11) DEFAULT NEXTVAL(`elsewhere`.`s`),\n"
      "  `again` int(11) DEFAULT lastval(`shop`.`ticket_seq`) + nextval(`shop`.`b``q`),\n"
      "  `text` varchar(40) DEFAULT 'nextval(`shop`.`not_a_call`)'";
  EXPECT_EQ(LocalSequenceCalls(text, "shop"),
            "  `ticket` int(11) NOT NULL DEFAULT nextval(`ticket_seq`),\n"
            "  `other` int(11) DEFAULT NEXTVAL(`elsewhere`.`s`),\n"
            "  `again` int(11) DEFAULT lastval(`ticket_seq`) + nextval(`b``q`),\n"
            "  `text` varchar(40) DEFAULT 'nextval(`shop`.`not_a_call`)'");
  // Names come back unquoted, each once, in first-call order.
  EXPECT_EQ(SequencesCalled(text, "shop"), (std::vector<std::string>{"ticket_seq", "b`q"}));
  EXPECT_EQ(SequencesCalled(text, "elsewhere"), (std::vector<std::string>{"s"}));
  // A text too short to hold a full call is left as it is.
  EXPECT_EQ(LocalSequenceCalls("nextval(`shop`", "shop"), "nextval(`shop`");  // cut short
}

TEST(MysqlText, ObjectsNamedAndTheirOrder) {
  const std::string view =
      "select `v_films`.`id` AS `id` from `shop`.`v_films` where `v_films`.`note` = "
      "'`shop`.`v_hidden`' /* `shop`.`v_comment` */";
  // Only the qualified `shop`.`v_films` counts. The same pattern inside the literal or the comment
  // does not, and `v_films`.`id` is qualified by another name.
  EXPECT_TRUE(NamesObject(view, "shop", "v_films"));
  EXPECT_FALSE(NamesObject(view, "shop", "v_hidden"));
  EXPECT_FALSE(NamesObject(view, "shop", "v_comment"));
  EXPECT_FALSE(NamesObject(view, "shop", "id"));

  // c uses b, b uses d; a and e use nothing; x and y use each other.
  std::map<std::string, std::set<std::string>> uses = {
      {"c", {"b"}}, {"b", {"d"}}, {"x", {"y"}}, {"y", {"x"}}};
  // Sorted, the names are a b c d e x y. The rounds place a, then d (b still waits on d), then b,
  // c and e, then x because nothing in the x–y cycle is ready, and finally y.
  auto order = DependencyOrder(
      {"y", "e", "c", "b", "a", "d", "x"},
      [&](const std::string& a, const std::string& b) { return uses[a].count(b) > 0; });
  EXPECT_EQ(order, (std::vector<std::string>{"a", "d", "b", "c", "e", "x", "y"}));
  // An empty list returns empty without calling uses.
  EXPECT_TRUE(DependencyOrder({}, [](auto&, auto&) { return true; }).empty());
}

TEST(MysqlText, DelimiterNotInTheText) {
  EXPECT_EQ(DelimiterFor("BEGIN SELECT 1; END"), ";;");
  // Delimiters are found in the raw text, so one that appears only inside a quoted literal is
  // still passed over.
  EXPECT_EQ(DelimiterFor("BEGIN SELECT ';;'; END"), "$$");
  EXPECT_EQ(DelimiterFor("';;' '$$' '//'"), "//1");
  EXPECT_EQ(DelimiterFor("';;' '$$' '//1'"), "//2");
}

TEST(MysqlText, TypeAndDatabaseAnswers) {
  // Letter case does not matter in the version text.
  EXPECT_TRUE(IsMariaDBVersion("10.11.6-MariaDB"));
  EXPECT_FALSE(IsMariaDBVersion("8.0.36"));
  EXPECT_EQ(ListUsersQuery("mysql"),
            "SELECT User, Host, account_locked FROM mysql.user ORDER BY User, Host");
  EXPECT_EQ(ListUsersQuery("mariadb"), "SELECT User, Host FROM mysql.user ORDER BY User, Host");
  auto d = New();
  EXPECT_EQ(d->Type(), "mysql");
  // The feature list is compared in order.
  EXPECT_EQ(d->Features(),
            (std::vector<Feature>{"sql", "transactions", "stored_procedures", "functions",
                                  "triggers", "views", "foreign_keys", "users", "explain",
                                  "process_list", "server_variables", "replication", "flush"}));
}

TEST(MysqlText, UsersFromRows) {
  using R = std::vector<std::optional<std::string>>;
  // R holds name, host and account_locked, in the order ListUsersQuery selects them.
  auto locked = UserFromRow("mysql", R{"app", "%", "Y"});
  ASSERT_TRUE(locked);
  EXPECT_EQ(*locked, (User{"app", "%", {}, true}));
  EXPECT_FALSE(UserFromRow("mysql", R{"app", "%", "N"})->locked);
  // A null account_locked on MySQL rejects the row, and so does a row short of three columns.
  EXPECT_FALSE(UserFromRow("mysql", R{"app", "%", std::nullopt}));  // left out
  EXPECT_FALSE(UserFromRow("mysql", R{"app", "%"}));
  // MariaDB rows have two columns and are never locked.
  EXPECT_EQ(*UserFromRow("mariadb", R{"app", "localhost"}), (User{"app", "localhost", {}, false}));
  EXPECT_FALSE(UserFromRow("mariadb", R{std::nullopt, "localhost"}));
}

TEST(MysqlText, PrivilegesOfEachAccountByScope) {
  using R = std::vector<std::optional<std::string>>;
  const auto no = std::nullopt;
  std::vector<User> users = {{"app", "%", {}, false},
                             {"app", "localhost", {}, false},
                             {"root", "localhost", {}, false},
                             {"idle", "%", {}, false}};
  // The last three rows are skipped: one for an unknown grantee, one for a null privilege, and one
  // for having fewer than six columns.
  AddPrivileges(users, {
                           R{"'root'@'localhost'", "SELECT", "YES", no, no, no},
                           R{"'root'@'localhost'", "CREATE USER", "YES", no, no, no},
                           R{"'app'@'%'", "USAGE", "NO", no, no, no},
                           R{"'idle'@'%'", "USAGE", "NO", no, no, no},
                           R{"'app'@'%'", "SELECT", "NO", "shop", "orders", "total"},
                           R{"'app'@'%'", "UPDATE", "NO", "shop", "orders", no},
                           R{"'app'@'%'", "SELECT", "NO", "shop", no, no},
                           R{"'app'@'%'", "INSERT", "YES", "shop", no, no},
                           R{"'app'@'%'", "SELECT", "NO", "crm", no, no},
                           R{"'app'@'%'", "INSERT", "NO", "shop", "orders", "note"},
                           R{"'app'@'%'", "SELECT", "NO", "shop", "orders", "id"},
                           R{"'app'@'localhost'", "PROCESS", "NO", no, no, no},
                           R{"'gone'@'%'", "SELECT", "NO", no, no, no},  // no such account
                           R{"'app'@'%'", no, "NO", no, no, no},         // no privilege
                           R{"'app'@'%'", "SELECT"},                     // short row
                       });
  // Database scopes keep first-seen order, shop before crm, and shop gets GRANT OPTION from its
  // grantable INSERT. The table scope follows, then the column grants, with id and total sorted by
  // name.
  EXPECT_EQ(users[0].privileges,
            (std::vector<std::string>{"SELECT ON shop.*", "INSERT ON shop.*",
                                      "GRANT OPTION ON shop.*", "SELECT ON crm.*",
                                      "UPDATE ON shop.orders", "SELECT (id, total) ON shop.orders",
                                      "INSERT (note) ON shop.orders"}));
  EXPECT_EQ(users[1].privileges, (std::vector<std::string>{"PROCESS"}));
  // Grantable global rows give a GRANT OPTION with no ON suffix.
  EXPECT_EQ(users[2].privileges,
            (std::vector<std::string>{"SELECT", "CREATE USER", "GRANT OPTION"}));
  EXPECT_TRUE(users[3].privileges.empty());  // USAGE grants nothing
}

TEST(MysqlText, Privileges) {
  for (auto p : {"SELECT", "CREATE TEMPORARY TABLES", "LOCK_TABLES"})
    EXPECT_TRUE(ValidPrivilege(p)) << p;
  // Leading blanks, doubled blanks, punctuation and an ON clause all break the
  // letters-and-underscores rule.
  for (auto p : {"", " SELECT", "SELECT  INSERT", "ALL; DROP", "SELECT,INSERT", "SELECT ON *.*"})
    EXPECT_FALSE(ValidPrivilege(p)) << p;
}

TEST(MysqlText, InterpolateSkipsQuotedText) {
  auto esc = [](const std::string& s) {  // as the session escapes a quote in the default mode
    std::string out;
    for (char c : s) out += c == '\'' ? std::string("\\'") : std::string(1, c);
    return out;
  };
  // Placeholders inside a quoted name, a single-quoted string and a double-quoted string are left
  // alone. The four real ones take NULL, 1, 7 and the escaped text in quotes.
  EXPECT_EQ(Interpolate("SELECT `a?b`, '?', \"?\" FROM t WHERE x = ? AND y = ? AND z = ? AND w = ?",
                        {Json(nullptr), Json(true), Json(7), Json("it's")}, esc),
            "SELECT `a?b`, '?', \"?\" FROM t WHERE x = NULL AND y = 1 AND z = 7 AND w = 'it\\'s'");
  // A doubled backquote keeps the ? inside one quoted name.
  EXPECT_EQ(Interpolate("UPDATE `x``?` SET a = ?", {Json("v")}, esc), "UPDATE `x``?` SET a = 'v'");
  // Both too few and too many arguments throw.
  EXPECT_THROW(Interpolate("a = ?", {}, esc), Error);
  EXPECT_THROW(Interpolate("a = 1", {Json(1)}, esc), Error);
}

// A "?" in a comment is no placeholder, as the server reads comments.
TEST(MysqlText, InterpolateSkipsComments) {
  auto esc = [](const std::string& s) { return s; };
  EXPECT_EQ(Interpolate("SELECT ? -- why?\n, ? # or?\n/* ? */", {Json(1), Json(2)}, esc),
            "SELECT 1 -- why?\n, 2 # or?\n/* ? */");
  EXPECT_EQ(Interpolate("SELECT 1--?", {Json(2)}, esc), "SELECT 1--2");  // "--" without a blank
  // The backslash-escaped quote keeps the string open over the ?, so no argument is needed.
  EXPECT_EQ(Interpolate("SELECT 'a\\'?'", {}, esc), "SELECT 'a\\'?'");
}

TEST(MysqlText, TimesFromTheServer) {
  EXPECT_EQ(Rfc3339FromServer("2024-03-01 10:20:30"), "2024-03-01T10:20:30Z");
  EXPECT_EQ(Rfc3339FromServer("2024-03-01 10:20:30.123456"), "2024-03-01T10:20:30.123456Z");
  EXPECT_EQ(Rfc3339FromServer("2024-03-01 10:20:30.120000"), "2024-03-01T10:20:30.12Z");
  // An all-zero fraction is dropped entirely.
  EXPECT_EQ(Rfc3339FromServer("2024-03-01 10:20:30.000000"), "2024-03-01T10:20:30Z");
  // A date alone gets midnight.
  EXPECT_EQ(Rfc3339FromServer("2024-03-01"), "2024-03-01T00:00:00Z");
  // Zero dates name no real day, so they pass unchanged.
  EXPECT_EQ(Rfc3339FromServer("0000-00-00 00:00:00"), "0000-00-00 00:00:00");
  EXPECT_EQ(Rfc3339FromServer("0000-00-00"), "0000-00-00");
}

// What a row edit binds, from the form the page holds each value in.
TEST(MysqlText, EditValuesInTheColumnsForms) {
  const struct {
    std::string type;
    Json value, want;
  } cases[] = {
      // BIT travels as its unsigned number and goes back as one (bound as a
      // number, which the server writes as those bits).
      {"bit(1)", "1", uint64_t(1)},
      {"bit(10)", "682", uint64_t(682)},
      {"bit(64)", "18446744073709551615", uint64_t(18446744073709551615u)},
      {"bit(3)", 5, 5},
      {"bit(3)", "b'101'", "b'101'"},  // not a number: the server judges it
      {"bit(3)", "", ""},
      {"bit(3)", nullptr, nullptr},
      // The binary types keep the hex form; text as it is.
      {"varbinary(4)", "\\x00ff", Json::binary({0x00, 0xff})},
      {"blob", "plain", "plain"},
      {"datetime(6)", "2024-03-01T12:20:30.5+02:00", "2024-03-01 10:20:30.5"},
      {"date", "2006-02-15T00:00:00Z", "2006-02-15"},
      {"double", "Infinity", "Infinity"},
      {"int(11)", "7", "7"},
  };
  // Non-strings such as 5 and null pass through. "b'101'" and "" are not whole unsigned numbers,
  // while the largest 64-bit value still parses. "plain" is not in hex form. The +02:00 time
  // becomes 10:20:30.5 in UTC, and the date loses its time. DOUBLE and INT strings are left alone.
  for (const auto& c : cases)
    EXPECT_EQ(EditValue(c.type, c.value), c.want) << c.type << " " << c.value;
}

TEST(MysqlText, NotConnected) {
  // A driver from New() that has never connected.
  auto d = New();
  // Disconnect without a connection throws.
  EXPECT_THROW(d->Disconnect(), Error);
  try {
    d->Execute(Context::Background(), "SELECT 1");
    FAIL();
  } catch (const Error& e) {
    // Execute reports the kNotConnected kind, not just any error.
    EXPECT_TRUE(e.Is(ErrorKind::kNotConnected));
  }
  EXPECT_THROW(d->Tables(Context::Background(), "x"), Error);
  // AlterTableSQL with nothing to change answers without a connection.
  EXPECT_EQ(d->AlterTableSQL("d", {}, {}), "-- No changes detected");
}

}  // namespace
}  // namespace ostrel::driver::mysql
