#include "support/holds.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>

namespace ostrel::testing {
namespace {

// ---- PostgreSQL

class PostgresHold : public Hold {
 public:
  PostgresHold(const Login& login, const std::string& database, const std::string& table) {
    std::string port = std::to_string(login.port);
    const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", nullptr};
    const char* values[] = {login.host.c_str(),
                            port.c_str(),
                            login.user.c_str(),
                            login.password.c_str(),
                            database.c_str(),
                            "disable",
                            nullptr};
    conn_ = PQconnectdbParams(keys, values, 0);
    if (PQstatus(conn_) != CONNECTION_OK) {
      ADD_FAILURE() << "hold: cannot connect: " << PQerrorMessage(conn_);
      Close();
      return;
    }
    if (!Run("BEGIN") || !Run("LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE")) Close();
  }
  ~PostgresHold() override { Release(); }
  bool Holding() const override { return conn_ != nullptr; }
  void Release() override {
    if (!conn_) return;
    Run("ROLLBACK");
    Close();
  }

 private:
  bool Run(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) ADD_FAILURE() << "hold: " << sql << ": " << PQerrorMessage(conn_);
    PQclear(r);
    return ok;
  }
  void Close() {
    PQfinish(conn_);
    conn_ = nullptr;
  }
  PGconn* conn_ = nullptr;
};

// ---- MariaDB

// The text of s as one quoted MariaDB identifier.
std::string Backquoted(const std::string& s) {
  std::string out = "`";
  for (char c : s) {
    out += c;
    if (c == '`') out += '`';
  }
  return out + "`";
}

std::string Quoted(MYSQL* m, const std::string& s) {
  std::string out(s.size() * 2 + 1, '\0');
  out.resize(mysql_real_escape_string(m, out.data(), s.data(), s.size()));
  return "'" + out + "'";
}

MYSQL* OpenMaria(const Login& login) {
  MYSQL* m = mysql_init(nullptr);
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!mysql_real_connect(m, login.host.c_str(), login.user.c_str(), login.password.c_str(),
                          nullptr, static_cast<unsigned>(login.port), nullptr, 0)) {
    ADD_FAILURE() << "hold: cannot connect: " << mysql_error(m);
    mysql_close(m);
    return nullptr;
  }
  return m;
}

class MariaHold : public Hold {
 public:
  MariaHold(const Login& login, const std::string& database, const std::string& table) {
    holder_ = OpenMaria(login);
    waiter_ = OpenMaria(login);
    if (!holder_ || !waiter_) {
      Close();
      return;
    }
    const std::string db = Backquoted(database) + ".";
    anchor_ = db + Backquoted(table + "~anchor");
    const std::string rename = "RENAME TABLE " + db + Backquoted(table) + " TO " + db +
                               Backquoted(table + "~held") + ", " + anchor_ + " TO " + db +
                               Backquoted(table + "~anchor~held");
    // The anchor's key sorts after the table's ("t\0" < "t~anchor\0"), so the
    // RENAME takes the table's exclusive lock and then waits for the anchor,
    // which the holder's open transaction keeps under a shared lock.
    if (!Run(holder_, "CREATE TABLE IF NOT EXISTS " + anchor_ + " (id INT)") ||
        !Run(holder_, "START TRANSACTION") || !Run(holder_, "SELECT * FROM " + anchor_)) {
      Close();
      return;
    }
    waiter_id_ = mysql_thread_id(waiter_);
    if (mysql_send_query(waiter_, rename.c_str(), rename.size()) != 0) {
      ADD_FAILURE() << "hold: " << rename << ": " << mysql_error(waiter_);
      Close();
      return;
    }
    sent_ = true;
    // Held once the server shows the RENAME waiting for the anchor's lock.
    const std::string waiting =
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " +
        std::to_string(waiter_id_) +
        " AND STATE = 'Waiting for table metadata lock' AND INFO = " + Quoted(holder_, rename);
    for (int i = 0; i < 200; ++i) {
      if (Scalar(holder_, waiting) == "1") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "hold: the RENAME never waited for the anchor's lock";
    Release();
  }
  ~MariaHold() override { Release(); }
  bool Holding() const override { return sent_; }
  void Release() override {
    if (!holder_) return;
    if (sent_) {
      // Kill the waiting RENAME before the anchor's lock goes, so that it
      // renames nothing.
      Run(holder_, "KILL QUERY " + std::to_string(waiter_id_));
      if (mysql_read_query_result(waiter_) == 0) {
        ADD_FAILURE() << "hold: the RENAME ran to its end";
      } else if (mysql_errno(waiter_) != 1317) {  // ER_QUERY_INTERRUPTED
        ADD_FAILURE() << "hold: the RENAME failed otherwise: " << mysql_error(waiter_);
      }
      sent_ = false;
    }
    Run(holder_, "ROLLBACK");
    Run(holder_, "DROP TABLE IF EXISTS " + anchor_);
    Close();
  }

 private:
  static bool Run(MYSQL* m, const std::string& sql) {
    if (mysql_real_query(m, sql.c_str(), sql.size()) != 0) {
      ADD_FAILURE() << "hold: " << sql << ": " << mysql_error(m);
      return false;
    }
    if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
    return true;
  }
  static std::string Scalar(MYSQL* m, const std::string& sql) {
    if (mysql_real_query(m, sql.c_str(), sql.size()) != 0) return "";
    MYSQL_RES* r = mysql_store_result(m);
    if (!r) return "";
    MYSQL_ROW row = mysql_fetch_row(r);
    std::string out = row && row[0] ? row[0] : "";
    mysql_free_result(r);
    return out;
  }
  void Close() {
    if (waiter_) mysql_close(waiter_);
    if (holder_) mysql_close(holder_);
    waiter_ = holder_ = nullptr;
  }

  MYSQL* holder_ = nullptr;  // the open transaction on the anchor
  MYSQL* waiter_ = nullptr;  // the RENAME that holds the table's lock
  unsigned long waiter_id_ = 0;
  bool sent_ = false;  // the RENAME is sent and its answer not read
  std::string anchor_;
};

// ---- SQLite

class SQLiteHold : public Hold {
 public:
  explicit SQLiteHold(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "hold: cannot open " << path << ": " << sqlite3_errmsg(db_);
      Close();
      return;
    }
    sqlite3_busy_timeout(db_, 5000);
    if (!Run("BEGIN IMMEDIATE")) Close();
  }
  ~SQLiteHold() override { Release(); }
  bool Holding() const override { return db_ != nullptr; }
  void Release() override {
    if (!db_) return;
    Run("ROLLBACK");
    Close();
  }

 private:
  bool Run(const std::string& sql) {
    char* err = nullptr;
    bool ok = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK;
    if (!ok) ADD_FAILURE() << "hold: " << sql << ": " << (err ? err : sqlite3_errmsg(db_));
    sqlite3_free(err);
    return ok;
  }
  void Close() {
    sqlite3_close(db_);
    db_ = nullptr;
  }
  sqlite3* db_ = nullptr;
};

}  // namespace

std::unique_ptr<Hold> HoldPostgresTable(const Login& login, const std::string& database,
                                        const std::string& qualified_table) {
  return std::make_unique<PostgresHold>(login, database, qualified_table);
}

std::unique_ptr<Hold> HoldMariaTable(const Login& login, const std::string& database,
                                     const std::string& table) {
  return std::make_unique<MariaHold>(login, database, table);
}

std::unique_ptr<Hold> HoldSQLiteFile(const std::string& path) {
  return std::make_unique<SQLiteHold>(path);
}

}  // namespace ostrel::testing
