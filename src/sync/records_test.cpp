#include "sync/records.h"

#include <gtest/gtest.h>

namespace ostrel::sync {
namespace {

TEST(SyncRecords, DefaultsAsThePageReceivesThem) {
  EXPECT_EQ(DumpJson(Json(DefaultStructureOptions())),
            R"({"syncTables":true,"syncColumns":true,"syncIndexes":true,"syncForeignKeys":true,)"
            R"("syncViews":true,"syncTriggers":true,"createMissing":true,"dropExtra":false,)"
            R"("alterDifferent":true,"preserveData":true,"dropBeforeCreate":false,)"
            R"("includeTables":null,"excludeTables":null,"generateScriptOnly":false,)"
            R"("useTransaction":true})");
  EXPECT_EQ(DumpJson(Json(DefaultDataOptions())),
            R"({"direction":"source_to_target","insertMissing":true,"updateDifferent":true,)"
            R"("deleteExtra":false,"compareByPrimaryKey":true,"compareColumns":null,)"
            R"("ignoreColumns":null,"includeTables":null,"excludeTables":null,)"
            R"("whereClause":"","batchSize":1000,"useTransaction":true,"maxRows":0,)"
            R"("generateScriptOnly":false})");
}

TEST(SyncRecords, MissingKeysDecodeToZeroValues) {
  EXPECT_EQ(Json::parse("{}").get<StructureSyncOptions>(), StructureSyncOptions{});
  EXPECT_EQ(Json::parse("{}").get<DataSyncOptions>(), DataSyncOptions{});
  EXPECT_EQ(Json::parse(R"({"maxRows":null})").get<DataSyncOptions>().max_rows, 0);
  DataSyncOptions want;
  want.include_tables = std::vector<std::string>{"a"};
  want.max_rows = 7;
  EXPECT_EQ(Json::parse(R"({"maxRows":7,"includeTables":["a"]})").get<DataSyncOptions>(), want);
  EXPECT_ANY_THROW(Json::parse(R"({"syncTables":"yes"})").get<StructureSyncOptions>());
}

TEST(SyncRecords, TableFilter) {
  using L = std::optional<std::vector<std::string>>;
  struct Case {
    std::string table;
    L include, exclude;
    bool included;
  } cases[] = {
      {"users", std::nullopt, std::nullopt, true},
      {"users", L{std::vector<std::string>{}}, L{std::vector<std::string>{}}, true},
      {"users", L{{"Users"}}, std::nullopt, true},
      {"orders", L{{"Users"}}, std::nullopt, false},
      {"users", L{{"users"}}, L{{"USERS"}}, false},  // the exclude list wins
      {"users", std::nullopt, L{{"users"}}, false},
      {"straße", L{{"STRASSE"}}, std::nullopt, false},  // simple folding: ß stays ß
      {"STRAẞE", L{{"straße"}}, std::nullopt, true},    // capital sharp s folds to ß
      {"k", L{{"\u212A"}}, std::nullopt, true},         // the Kelvin sign folds to k
      {"\xff", L{{"\xff"}}, std::nullopt, true},
      {"\xff", L{{"\xfe"}}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShouldIncludeTable(c.table, c.include, c.exclude), c.included) << c.table;
  }
}

TEST(SyncRecords, ResultsKeepTheirNullsAndOrder) {
  ComparisonResult r;
  r.source_connection = "a";
  EXPECT_EQ(DumpJson(Json(r)),
            R"({"sourceConnection":"a","sourceDatabase":"","targetConnection":"",)"
            R"("targetDatabase":"","structureDiffs":null,"dataSummary":null,"tablesCompared":0,)"
            R"("structureChanges":0,"rowsToInsert":0,"rowsToUpdate":0,"rowsToDelete":0})");
  SyncResult done;
  done.success = true;
  EXPECT_EQ(DumpJson(Json(done)),
            R"({"success":true,"script":"","statementsRun":0,"rowsAffected":0,)"
            R"("errors":null,"warnings":null})");
  StructureDifference d{"column", "a", "t", "missing", "a int", "", "ALTER", true, std::nullopt};
  Json j = d;
  EXPECT_EQ(j.get<StructureDifference>(), d);
}

}  // namespace
}  // namespace ostrel::sync
