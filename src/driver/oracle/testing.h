// The Connection seam of the Oracle driver for its tests: a fake session
// that records every statement and its binds and answers with fed rows, and
// a fixture holding a driver connected through it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/oracle/driver.h"
#include "driver/types.h"

namespace ostrel::driver::oracle::seam {

inline std::string ErrorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// ---- the seam

// What one fake session was sent, and how it answers: a statement that
// contains a key of `answers` gets its rows (a query) or its error.
struct Script {
  struct Answer {
    std::vector<ColumnInfo> columns;  // empty: no query
    std::vector<std::vector<std::optional<std::string>>> rows;
    std::string error;
    int64_t affected = 1;                   // the rows a statement that is no query affected
    std::vector<std::string> outputs = {};  // what a block assigns to its outputs
  };
  std::vector<std::pair<std::string, Answer>> answers;  // first match wins
  std::vector<std::string> sent;                        // every statement, in order
  std::vector<std::vector<Json>> binds;
  std::vector<std::string> sessions_closed;  // the home schema of each closed session
  int sessions_opened = 0;
  ConnectParams params;
  // A refusal ends with ": " and the refused statement.
  bool echo = false;
  // Asked when no answer matched: true with the rows of a query of text
  // columns, for answers that depend on the binds.
  std::function<bool(const std::string& sql, const std::vector<Json>& binds,
                     std::vector<std::vector<std::optional<std::string>>>& rows)>
      per_bind;
};

class FakeConnection : public Connection {
 public:
  explicit FakeConnection(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  ~FakeConnection() override { script_->sessions_closed.push_back(home_); }
  Outcome Run(const Context&, const std::string& sql, const std::vector<Json>& binds,
              RowReader& reader) override {
    script_->sent.push_back(sql);
    script_->binds.push_back(binds);
    Outcome out;
    for (const auto& [key, answer] : script_->answers) {
      if (sql.find(key) == std::string::npos) continue;
      if (!answer.error.empty()) {
        out.error = answer.error + (script_->echo ? ": " + sql : "");
        return out;
      }
      if (answer.columns.empty()) {
        out.rows_affected = answer.affected;
        out.outputs = answer.outputs;
        return out;
      }
      out.query = true;
      reader.Columns(answer.columns);
      std::vector<RawValue> values(answer.columns.size());
      for (const auto& row : answer.rows) {
        for (size_t i = 0; i < values.size(); ++i) {
          // A row shorter than the columns ends in NULLs.
          const bool present = i < row.size() && row[i];
          values[i].null = !present;
          values[i].data = present ? std::string_view(*row[i]) : std::string_view();
          values[i].real = 0;
          if (present && answer.columns[i].kind == ValueKind::kReal) {
            values[i].real = std::stod(*row[i]);
            values[i].data = {};
          }
        }
        if (!reader.Row(values)) break;
      }
      return out;
    }
    std::vector<std::vector<std::optional<std::string>>> rows;
    if (script_->per_bind && script_->per_bind(sql, binds, rows)) {
      out.query = true;
      size_t width = 1;
      for (const auto& row : rows) width = std::max(width, row.size());
      std::vector<ColumnInfo> columns(width, ColumnInfo{"C", "VARCHAR2", ValueKind::kText});
      reader.Columns(columns);
      std::vector<RawValue> values(width);
      for (const auto& row : rows) {
        for (size_t i = 0; i < width; ++i) {
          values[i].null = i >= row.size() || !row[i];
          values[i].data = values[i].null ? std::string_view() : std::string_view(*row[i]);
        }
        if (!reader.Row(values)) break;
      }
      return out;
    }
    out.rows_affected = 1;
    return out;
  }
  void Ping(const Context&) override {}
  const std::string& HomeSchema() const override { return home_; }

 private:
  std::shared_ptr<Script> script_;
  std::string home_ = "SCOTT";
};

inline ConnectionConfig Config() {
  ConnectionConfig c;
  c.type = kOracle;
  c.host = "db.example";
  c.port = 1521;
  c.username = "scott";
  c.password = "tiger";
  c.database = "XE";
  return c;
}

class Seam : public ::testing::Test {
 protected:
  void SetUp() override {
    script_ = std::make_shared<Script>();
    driver_ = std::make_shared<Driver>(
        [s = script_](const Context&, const ConnectParams& p) -> std::unique_ptr<Connection> {
          ++s->sessions_opened;
          s->params = p;
          return std::make_unique<FakeConnection>(s);
        });
    driver_->Connect(Context::Background(), Config());
  }
  void TearDown() override { driver_->Disconnect(); }

  // Feeds rows to the statements holding key.
  void Answer(const std::string& key, std::vector<ColumnInfo> columns,
              std::vector<std::vector<std::optional<std::string>>> rows) {
    script_->answers.push_back({key, {std::move(columns), std::move(rows), ""}});
  }
  void Refuse(const std::string& key, const std::string& error) {
    script_->answers.push_back({key, {{}, {}, error}});
  }
  // Statements holding key affect that many rows.
  void Affect(const std::string& key, int64_t rows) {
    script_->answers.push_back({key, {{}, {}, "", rows}});
  }
  // Blocks holding key assign outputs to their output placeholders.
  void Output(const std::string& key, std::vector<std::string> outputs) {
    script_->answers.push_back({key, {{}, {}, "", 1, std::move(outputs)}});
  }
  // The statements sent since the fixture's connect, from the n-th on.
  std::vector<std::string> SentFrom(size_t n) const {
    return std::vector<std::string>(script_->sent.begin() + static_cast<std::ptrdiff_t>(n),
                                    script_->sent.end());
  }
  static std::vector<ColumnInfo> Texts(std::vector<std::string> names) {
    std::vector<ColumnInfo> out;
    for (auto& n : names) out.push_back({n, "VARCHAR2", ValueKind::kText});
    return out;
  }

  std::shared_ptr<Script> script_;
  std::shared_ptr<Driver> driver_;
};

}  // namespace ostrel::driver::oracle::seam
