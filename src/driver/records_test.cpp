/*
 * Pins the JSON form of the driver records. Each encode case builds a record, encodes it and
 * compares the text byte for byte. The decode tests check that missing, null and unknown keys are
 * tolerated, that wrong types throw an Error naming the key, and that records survive an
 * encode-then-decode round trip. Encode and Decode wrap Json/DumpJson and ParseJson/get, so each
 * check goes through the same conversions a caller uses. A last test covers FirstDatabase picking
 * the first non-blank name from a comma-separated list.
 */
#include "driver/records.h"

#include <gtest/gtest.h>

#include <functional>

namespace ostrel::driver {
namespace {

// Converts the record to Json and then dumps it, so each expected string pins key order, key
// omission and number formatting at once.
template <typename T>
std::string Encode(const T& value) {
  return DumpJson(Json(value));
}

// Parses first and converts second, so a malformed document and a wrong field type both surface
// from this one call as thrown errors.
template <typename T>
T Decode(const std::string& text) {
  return ParseJson(text).get<T>();
}

// One table-driven case: a label printed on failure, a deferred encoder so each record is encoded
// inside the loop, and the exact expected text.
struct EncodeCase {
  const char* what;
  std::function<std::string()> encode;
  const char* want;
};

TEST(RecordsJson, EncodesByteForByte) {
  // Every field gets a non-zero value, so the matching case shows the full key order and the
  // camelCase name written for each field.
  ConnectionConfig full;
  full.id = "c1";
  full.name = "Prod";
  full.type = "postgresql";
  full.host = "db";
  full.port = 5432;
  full.username = "u";
  full.password = "p";
  full.database = "app";
  full.file_path = "/f.db";
  full.use_ssl = true;
  full.ca_cert = "ca.pem";
  full.client_cert = "c.pem";
  full.client_key = "k.pem";
  full.use_ssh = true;
  full.ssh_host = "jump";
  full.ssh_port = 22;
  full.ssh_user = "su";
  full.ssh_password = "sp";
  full.ssh_key_file = "id";
  full.color = "#fff";
  full.group = "g";
  full.favorite = true;
  full.sort_order = 3;
  full.options = std::map<std::string, std::string>{{"instance", "SQL1"}};

  Connection saved;
  saved.id = "c2";
  saved.name = "n";
  saved.type = "sqlite";
  // The second stamp adds 250000000 ns, which encodes as a .25 fraction, while the whole-second
  // stamp is written with no fraction.
  saved.created_at = Time::FromUnix(1700000000);
  saved.updated_at = Time::FromUnix(1700000000, 250000000);

  QueryResult select;
  select.columns = std::vector<Column>{{"id", "INTEGER"}, {"name", "TEXT"}};
  select.rows = std::vector<Row>{{Json(1), Json("a")}, {Json(nullptr), Json(1.5)}};
  select.duration = 1500;
  select.is_select = true;

  QueryResult big_ints;
  big_ints.columns = std::vector<Column>{{"n", "BIGINT"}};
  // 2^53-1 stays a JSON number. The next value up, the negative one past -(2^53-1) and the uint64
  // maximum are written as strings, since a double cannot hold them exactly.
  big_ints.rows = std::vector<Row>{{Json(int64_t(9007199254740991))},
                                   {Json(int64_t(9007199254740992))},
                                   {Json(int64_t(-9007199254740993))},
                                   {Json(uint64_t(18446744073709551615ull))}};
  big_ints.is_select = true;

  // Columns and rows stay unset and encode as null, unlike the empty vectors of empty_set below,
  // which encode as [].
  QueryResult refused;
  refused.error = "no such table: t";
  refused.duration = 7;
  refused.truncated = true;
  refused.truncated_at = 1000001;

  QueryResult empty_set;
  empty_set.columns = std::vector<Column>{};
  empty_set.rows = std::vector<Row>{};
  empty_set.is_select = true;

  // Columns is std::nullopt, which encodes as null rather than being dropped.
  Index no_columns{"i", std::nullopt, false, ""};
  // empty_structure leaves every list unset while listed sets each one to an empty vector, so the
  // two cases separate null from [].
  TableStructure empty_structure;
  TableStructure listed;
  listed.columns = std::vector<TableColumn>{};
  listed.indexes = std::vector<Index>{};
  listed.foreign_keys = std::vector<ForeignKey>{};

  TableDefinition def;
  def.name = "t";
  // The positional fields follow TableColumn's member order. Only nullable, primaryKey and
  // autoIncrement join name and type in the output, because the empty strings are omitted.
  def.columns = std::vector<TableColumn>{{"id", "INTEGER", false, "", true, true, "", ""}};
  def.primary_key = {"id"};

  // Empty strings, zero numbers and false flags are omitted, but a ConnectionConfig still writes
  // id, name and type when they are empty, as the first case shows.
  const EncodeCase cases[] = {
      {"connection, zero values", [] { return Encode(ConnectionConfig{}); },
       R"({"id":"","name":"","type":""})"},
      {"connection, every field", [&] { return Encode(full); },
       R"({"id":"c1","name":"Prod","type":"postgresql","host":"db","port":5432,"username":"u",)"
       R"("password":"p","database":"app","filePath":"/f.db","useSSL":true,"caCert":"ca.pem",)"
       R"("clientCert":"c.pem","clientKey":"k.pem","useSSH":true,"sshHost":"jump","sshPort":22,)"
       R"("sshUser":"su","sshPassword":"sp","sshKeyFile":"id","color":"#fff","group":"g",)"
       R"("favorite":true,"sortOrder":3,"options":{"instance":"SQL1"}})"},
      {"connection, empty options map omitted",
       [] {
         ConnectionConfig c;
         c.options = std::map<std::string, std::string>{};
         return Encode(c);
       },
       R"({"id":"","name":"","type":""})"},
      {"saved connection with times", [&] { return Encode(saved); },
       R"({"id":"c2","name":"n","type":"sqlite","createdAt":"2023-11-14T22:13:20Z",)"
       R"("updatedAt":"2023-11-14T22:13:20.25Z"})"},
      {"query result, rows", [&] { return Encode(select); },
       R"({"columns":[{"name":"id","type":"INTEGER"},{"name":"name","type":"TEXT"}],)"
       R"("rows":[[1,"a"],[null,1.5]],"rowsAffected":0,"duration":1500,"isSelect":true})"},
      {"query result, integers beyond 2^53-1 as text", [&] { return Encode(big_ints); },
       R"({"columns":[{"name":"n","type":"BIGINT"}],"rows":[[9007199254740991],)"
       R"(["9007199254740992"],["-9007199254740993"],["18446744073709551615"]],)"
       R"("rowsAffected":0,"duration":0,"isSelect":true})"},
      {"query result, no columns is null, error and cut shown", [&] { return Encode(refused); },
       R"({"columns":null,"rows":null,"rowsAffected":0,"duration":7,)"
       R"("error":"no such table: t","isSelect":false,"truncated":true,"truncatedAt":1000001})"},
      {"query result, empty set is [] not null", [&] { return Encode(empty_set); },
       R"({"columns":[],"rows":[],"rowsAffected":0,"duration":0,"isSelect":true})"},
      {"database",
       [] {
         // A zero table count and an empty size are both dropped; the next case shows them once
         // they are set.
         return Encode(Database{"db", 0, ""});
       },
       R"({"name":"db"})"},
      {"database, counted",
       [] {
         return Encode(Database{"db", 11, "1.2 MB"});
       },
       R"({"name":"db","tables":11,"size":"1.2 MB"})"},
      {"table",
       [] {
         return Encode(Table{"t", "public", 5, "8 kB", "InnoDB", "c"});
       },
       R"({"name":"t","schema":"public","rows":5,"size":"8 kB","engine":"InnoDB","comment":"c"})"},
      {"table, empty", [] { return Encode(Table{}); }, R"({"name":""})"},
      {"view",
       [] {
         return Encode(View{"v", "", "SELECT 1"});
       },
       R"({"name":"v","definition":"SELECT 1"})"},
      {"routine",
       [] {
         return Encode(StoredProcedure{"p", "", "PROCEDURE", ""});
       },
       R"({"name":"p","type":"PROCEDURE"})"},
      {"trigger keeps every key", [] { return Encode(Trigger{}); },
       R"({"name":"","table":"","event":"","timing":"","statement":""})"},
      {"user",
       [] {
         return Encode(User{"u", "%", {"SELECT", "INSERT"}, true});
       },
       R"({"name":"u","host":"%","privileges":["SELECT","INSERT"],"locked":true})"},
      {"user, empty privileges omitted",
       [] {
         return Encode(User{"u", "", {}, false});
       },
       R"({"name":"u"})"},
      {"process keeps every key",
       [] {
         // Process, like Trigger, writes every key even when the value is empty or zero, unlike
         // the records above.
         return Encode(Process{7, "u", "h", "", "Query", 3, "", ""});
       },
       R"({"id":7,"user":"u","host":"h","database":"","command":"Query","time":3,"state":"",)"
       R"("info":""})"},
      {"server info",
       [] {
         return Encode(ServerInfo{"15.2", "postgresql", "", {}});
       },
       R"({"version":"15.2","type":"postgresql"})"},
      {"server info, variables",
       [] {
         // The variables are given with b first but come out with a first, following std::map key
         // order.
         return Encode(ServerInfo{"1", "mysql", "3 days", {{"b", "2"}, {"a", "1"}}});
       },
       R"({"version":"1","type":"mysql","uptime":"3 days","variables":{"a":"1","b":"2"}})"},
      {"table column",
       [] {
         return Encode(TableColumn{"id", "int", true, "0", false, false, "", ""});
       },
       R"({"name":"id","type":"int","nullable":true,"defaultValue":"0","primaryKey":false,)"
       R"("autoIncrement":false})"},
      {"table column the server computes",
       [] {
         // The ninth field is the generated flag; it and extra are the only keys added over the
         // plain column above.
         return Encode(TableColumn{"c", "int", true, "", false, false, "",
                                   "GENERATED ALWAYS AS (a) STORED", true});
       },
       R"({"name":"c","type":"int","nullable":true,"primaryKey":false,"autoIncrement":false,)"
       R"("extra":"GENERATED ALWAYS AS (a) STORED","generated":true})"},
      {"index, absent columns is null", [&] { return Encode(no_columns); },
       R"({"name":"i","columns":null,"unique":false})"},
      {"index",
       [] {
         return Encode(Index{"i", std::vector<std::string>{"a", "b"}, true, "BTREE"});
       },
       R"({"name":"i","columns":["a","b"],"unique":true,"type":"BTREE"})"},
      {"partial index",
       [] {
         // The expected text uses a j raw-string delimiter because it contains )" which would end
         // a plain raw string early.
         Index ix{"p", std::vector<std::string>{"a"}, false, "gin"};
         ix.where = "(a IS NOT NULL)";
         return Encode(ix);
       },
       R"j({"name":"p","columns":["a"],"unique":false,"type":"gin","where":"(a IS NOT NULL)"})j"},
      {"foreign key",
       [] {
         return Encode(ForeignKey{"fk", "a", "t", "id", "", "CASCADE"});
       },
       R"({"name":"fk","column":"a","referencedTable":"t","referencedColumn":"id",)"
       R"("onDelete":"CASCADE"})"},
      {"table structure, absent lists are null", [&] { return Encode(empty_structure); },
       R"({"columns":null,"indexes":null,"foreignKeys":null})"},
      {"table structure, empty lists are []", [&] { return Encode(listed); },
       R"({"columns":[],"indexes":[],"foreignKeys":[]})"},
      {"table structure, checks listed",
       [] {
         TableStructure s;
         // checks is written here because it has an entry, after the three lists that encode as
         // null.
         s.checks = {CheckConstraint{"positive", "n > 0"}};
         return Encode(s);
       },
       R"({"columns":null,"indexes":null,"foreignKeys":null,)"
       R"("checks":[{"name":"positive","expression":"n > 0"}]})"},
      {"table definition", [&] { return Encode(def); },
       R"({"name":"t","columns":[{"name":"id","type":"INTEGER","nullable":false,)"
       R"("primaryKey":true,"autoIncrement":true}],"primaryKey":["id"]})"},
      {"dump options",
       [] {
         // The first field, the table list, is empty and so omitted; the four flags are written
         // even when false.
         return Encode(DumpOptions{{}, true, false, true, false});
       },
       R"({"includeData":true,"includeStructure":false,"addDropTable":true,)"
       R"("addCreateDatabase":false})"},
  };
  // Each mismatch is reported under its case label, and the loop goes on to the remaining cases.
  for (const auto& c : cases) EXPECT_EQ(c.encode(), c.want) << c.what;
}

TEST(RecordsJson, InvalidUtf8BecomesReplacementCharacter) {
  QueryResult r;
  // 0xFF cannot occur in UTF-8, so the encoder replaces it with U+FFFD, whose UTF-8 bytes are EF
  // BF BD.
  r.error = std::string("bad \xff byte");
  EXPECT_EQ(Encode(r),
            "{\"columns\":null,\"rows\":null,\"rowsAffected\":0,\"duration\":0,"
            "\"error\":\"bad \xEF\xBF\xBD byte\",\"isSelect\":false}");
}

TEST(RecordsJson, DecodesMissingAndNullAsZeroValuesAndIgnoresUnknownKeys) {
  // Nulls for a number, a flag and the options map, plus an unknown nested key, all decode as if
  // absent; options stays unset rather than becoming an empty map.
  auto c = Decode<ConnectionConfig>(
      R"({"name":"n","port":null,"favorite":null,"options":null,"surprise":{"x":1}})");
  ConnectionConfig want;
  want.name = "n";
  EXPECT_EQ(c, want);
  EXPECT_FALSE(c.options.has_value());

  // A document that is just null yields the zero-valued record.
  EXPECT_EQ(Decode<ConnectionConfig>("null"), ConnectionConfig{});

  // An empty array leaves the optional set but empty, an absent key leaves it unset, and the null
  // triggers key raises no error.
  auto s = Decode<TableStructure>(R"({"columns":[],"triggers":null})");
  ASSERT_TRUE(s.columns.has_value());
  EXPECT_TRUE(s.columns->empty());
  EXPECT_FALSE(s.indexes.has_value());

  // The +01:00 offset is subtracted, giving Unix second 1709204400 plus 500000000 ns; the absent
  // updatedAt decodes to the zero time.
  auto conn = Decode<Connection>(R"({"id":"x","createdAt":"2024-02-29T12:00:00.5+01:00"})");
  EXPECT_EQ(conn.created_at, Time::FromUnix(1709204400, 500000000));
  EXPECT_TRUE(conn.updated_at.IsZero());
}

TEST(RecordsJson, RoundTripsEveryField) {
  ConnectionConfig c;
  c.id = "i";
  c.name = "n";
  c.type = "mysql";
  c.port = 3306;
  c.use_ssh = true;
  c.ssh_port = 2222;
  // A negative sort order checks that signed values survive the trip unchanged.
  c.sort_order = -1;
  c.options = std::map<std::string, std::string>{{"service_name", "XE"}};
  EXPECT_EQ(Decode<ConnectionConfig>(Encode(c)), c);

  TableDefinition d;
  d.name = "t";
  // The second column sets the trailing generated flag and the second check passes a third field,
  // so these optional trailing members round-trip too.
  d.columns = std::vector<TableColumn>{{"a", "TEXT", true, "'x'", false, false, "c", "e"},
                                       {"b", "INT", true, "", false, false, "", "", true}};
  d.indexes = {Index{"i", std::vector<std::string>{"a"}, true, ""}};
  d.indexes[0].where = "a <> ''";
  d.foreign_keys = {ForeignKey{"f", "a", "u", "id", "CASCADE", "SET NULL"}};
  d.triggers = {Trigger{"tr", "t", "INSERT", "AFTER", "SELECT 1"}};
  d.checks = {CheckConstraint{"ck", "a <> ''"}, CheckConstraint{"b", "b > 0", "b"}};
  d.engine = "InnoDB";
  d.charset = "utf8mb4";
  d.collation = "utf8mb4_bin";
  d.comment = "hi";
  EXPECT_EQ(Decode<TableDefinition>(Encode(d)), d);

  DumpOptions o{{"a", "b"}, true, true, false, true};
  EXPECT_EQ(Decode<DumpOptions>(Encode(o)), o);
}

TEST(RecordsJson, RejectsWrongTypes) {
  // Each input must throw an Error whose message contains the offending key, or the word
  // connection when the document is not an object.
  struct Case {
    const char* json;
    const char* error_part;
  } cases[] = {
      {R"({"port":"5432"})", "\"port\""},      {R"({"port":54.5})", "\"port\""},
      {R"({"port":99999999999})", "\"port\""}, {R"({"name":5})", "\"name\""},
      {R"({"useSSL":"true"})", "\"useSSL\""},  {R"({"options":{"a":1}})", "\"options\""},
      {R"({"options":[]})", "\"options\""},    {R"([1,2])", "connection"},
  };
  // ADD_FAILURE flags an accepted input without stopping the loop, so every case is tried.
  for (const auto& c : cases) {
    try {
      Decode<ConnectionConfig>(c.json);
      ADD_FAILURE() << "accepted " << c.json;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error_part), std::string::npos)
          << c.json << " -> " << e.what();
    }
  }
  // Nested column records, string lists, timestamps and the dump table list also reject values of
  // the wrong shape.
  EXPECT_THROW(Decode<TableDefinition>(R"({"columns":{"a":1}})"), Error);
  EXPECT_THROW(Decode<TableDefinition>(R"({"primaryKey":[1]})"), Error);
  EXPECT_THROW(Decode<Connection>(R"({"createdAt":"yesterday"})"), Error);
  EXPECT_THROW(Decode<DumpOptions>(R"({"tables":"t"})"), Error);
}

TEST(FirstDatabase, TakesTheFirstListedName) {
  // Entries are trimmed and blank ones skipped; a list with no non-blank entry yields an empty
  // string.
  const std::pair<const char*, const char*> cases[] = {
      {"Chinook,target", "Chinook"},
      {" shop , chinook", "shop"},
      {"shop", "shop"},
      {" , ,target,", "target"},
      {"", ""},
      {" , ", ""},
  };
  for (const auto& [list, want] : cases) EXPECT_EQ(FirstDatabase(list), want) << list;
}

}  // namespace
}  // namespace ostrel::driver
