#include "connection/manager.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "base/secret.h"
#include "support/errors.h"
#include "support/fake_driver.h"
#include "support/server_env.h"
#include "support/temp_env.h"

namespace ostrel::connection {
namespace {

using driver::ConnectionConfig;
using ostrel::testing::FakeDriver;
using ostrel::testing::TempEnv;

using ostrel::testing::Env;
using ostrel::testing::ErrorOf;
using ostrel::testing::HostPort;

// What a server on 127.0.0.1:port answers to text within five seconds; ""
// when nothing listens there.
std::string Answer(int port, const std::string& text) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size())) {
    char buf[256];
    while (out.size() < text.size()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = store::Store::New();
    registry.Register("fake", [this] {
      auto d = std::make_shared<FakeDriver>("fake");
      if (script) script(*d);
      std::lock_guard lock(mu);
      made.push_back(d);
      return d;
    });
    manager = std::make_unique<Manager>(*store, registry);
  }
  void TearDown() override {
    manager.reset();
    store->Close();
  }

  ConnectionConfig Config(std::string name) {
    ConnectionConfig c;
    c.name = std::move(name);
    c.type = "fake";
    return c;
  }
  std::vector<std::shared_ptr<FakeDriver>> Made() {
    std::lock_guard lock(mu);
    return made;
  }

  TempEnv env;
  std::unique_ptr<store::Store> store;
  driver::Registry registry;
  std::unique_ptr<Manager> manager;
  std::function<void(FakeDriver&)> script;
  std::mutex mu;
  std::vector<std::shared_ptr<FakeDriver>> made;
};

TEST_F(ManagerTest, SaveAssignsIdAndKeepsCreatedAtOnReplace) {
  ConnectionConfig c = Config("prod");
  c.host = "db.local";
  c.port = 3306;
  c.username = "app";
  c.password = "s3cret";
  c.database = "shop";
  c.use_ssl = true;
  c.use_ssh = true;
  c.ssh_host = "bastion";
  c.ssh_port = 22;
  c.ssh_user = "ops";
  c.ssh_password = "ssh-pass";
  c.color = "#f00";
  c.group = "work";
  c.favorite = true;
  c.sort_order = 3;
  c.options = std::map<std::string, std::string>{{"charset", "utf8mb4"}};
  std::string id = manager->Save(c);
  ASSERT_EQ(id.size(), 36u);

  Connection first = manager->Get(id);
  ConnectionConfig expected = c;
  expected.id = id;
  EXPECT_EQ(static_cast<ConnectionConfig>(first), expected);
  EXPECT_FALSE(first.created_at.IsZero());

  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  expected.name = "prod 2";
  expected.ssh_password.clear();  // absent from the record: stored empty
  EXPECT_EQ(manager->Save(expected), id);
  Connection second = manager->Get(id);
  EXPECT_EQ(static_cast<ConnectionConfig>(second), expected);
  EXPECT_EQ(second.created_at, first.created_at);
  EXPECT_GT(second.updated_at, first.updated_at);
}

TEST_F(ManagerTest, PasswordsAreProtectedAtRestAndLegacyClearValuesRead) {
  ConnectionConfig c = Config("a");
  c.password = "hunter2-PLAIN";
  c.ssh_password = "tunnel-PLAIN";
  std::string id = manager->Save(c);

  std::string raw;
  store->DB().Query("SELECT password || '|' || ssh_password FROM connections", {},
                    [&](const store::RowReader& row) { raw = row.Text(0); });
  EXPECT_EQ(raw.find("PLAIN"), std::string::npos) << raw;
  EXPECT_EQ(raw.rfind(std::string(secret::kPrefix), 0), 0u) << raw;
  std::string file = ostrel::testing::ReadFileBytes(env.store_path()) +
                     ostrel::testing::ReadFileBytes(env.store_path() + "-wal");
  EXPECT_EQ(file.find("hunter2-PLAIN"), std::string::npos);
  EXPECT_EQ(file.find("tunnel-PLAIN"), std::string::npos);

  auto list = manager->List();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].password, "hunter2-PLAIN");
  EXPECT_EQ((*list)[0].ssh_password, "tunnel-PLAIN");

  store->DB().Exec("UPDATE connections SET password = 'old-clear', ssh_password = NULL");
  Connection legacy = manager->Get(id);
  EXPECT_EQ(legacy.password, "old-clear");
  EXPECT_EQ(legacy.ssh_password, "");
}

// A key file deleted, replaced or cut short must not cost the saved
// passwords: Get names the fault, the list keeps the sealed text (never a
// password in clear nor sealed again), a save of that record is refused and
// the stored values stay byte for byte; no new key is made while they need
// the old one.
TEST_F(ManagerTest, AChangedKeyFileNeverCostsAStoredPassword) {
  const std::string kUndecryptable =
      "stored password cannot be decrypted: the key file has changed or is damaged";
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
    std::string new_password_error;  // saving a fresh password; "" when it works
  };
  const std::vector<Case> cases = {
      {"deleted", [](const std::string& p) { ::unlink(p.c_str()); }, " is missing"},
      {"replaced",
       [](const std::string& p) { ostrel::testing::WriteFileBytes(p, std::string(32, 'k')); }, ""},
      {"truncated", [](const std::string& p) { ostrel::testing::WriteFileBytes(p, "short"); },
       " is damaged"},
  };
  auto raw = [&](const std::string& id) {
    std::string out;
    store->DB().Query("SELECT password || '|' || ssh_password FROM connections WHERE id = ?", {id},
                      [&](const store::RowReader& row) { out = row.Text(0); });
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store->DB().Exec("DELETE FROM connections");
    ::unlink(secret::KeyPath().c_str());
    ConnectionConfig config = Config("a");
    config.password = "hunter2";
    config.ssh_password = "tunnel";
    std::string id = manager->Save(config);
    const std::string stored = raw(id);
    c.change(secret::KeyPath());
    const std::string key_before = ostrel::testing::FileExists(secret::KeyPath())
                                       ? ostrel::testing::ReadFileBytes(secret::KeyPath())
                                       : "<none>";

    EXPECT_EQ(ErrorOf([&] { manager->Get(id); }), kUndecryptable);
    EXPECT_EQ(ErrorOf([&] { manager->Connect(Context::Background(), id); }), kUndecryptable);
    auto list = manager->List();
    ASSERT_TRUE(list);
    Connection listed = (*list)[0];
    EXPECT_EQ(listed.password + "|" + listed.ssh_password, stored);
    EXPECT_EQ(ErrorOf([&] { manager->List(true); }), kUndecryptable);

    // The page saves the listed record back (a re-order, a renamed entry).
    listed.name = "renamed";
    EXPECT_EQ(ErrorOf([&] { manager->Save(listed); }),
              "failed to save connection: " + kUndecryptable);
    EXPECT_EQ(raw(id), stored);
    EXPECT_EQ(manager->List()->at(0).name, "a");

    // A fresh password needs a key: the old one is gone, and a new one is
    // made only while nothing stored needs the old one.
    ConnectionConfig fresh = Config("b");
    fresh.password = "new-one";
    std::string err = ErrorOf([&] { manager->Save(fresh); });
    if (c.new_password_error.empty()) {
      EXPECT_EQ(err.find("failed"), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "failed to save connection: failed to protect secret: key file " +
                         secret::KeyPath() + c.new_password_error +
                         (c.new_password_error == " is missing"
                              ? ": the stored passwords were encrypted with it; restore it"
                              : ""));
    }
    EXPECT_EQ(ostrel::testing::FileExists(secret::KeyPath())
                  ? ostrel::testing::ReadFileBytes(secret::KeyPath())
                  : "<none>",
              key_before);
    EXPECT_EQ(raw(id), stored);
  }
}

TEST_F(ManagerTest, ASealedPasswordHandedBackIsKeptNotSealedAgain) {
  ConnectionConfig c = Config("a");
  c.password = "hunter2";
  std::string id = manager->Save(c);
  std::string sealed;
  store->DB().Query("SELECT password FROM connections", {},
                    [&](const store::RowReader& row) { sealed = row.Text(0); });
  Connection back = manager->Get(id);
  back.password = sealed;  // an older page carried the stored text back
  manager->Save(back);
  EXPECT_EQ(manager->Get(id).password, "hunter2");
}

TEST_F(ManagerTest, WithoutSealedValuesAMissingKeyIsMadeAgain) {
  ConnectionConfig c = Config("a");
  c.password = "first";
  std::string id = manager->Save(c);
  store->DB().Exec("UPDATE connections SET password = 'clear'");
  ::unlink(secret::KeyPath().c_str());
  c.id = id;
  c.password = "second";
  manager->Save(c);
  EXPECT_TRUE(ostrel::testing::FileExists(secret::KeyPath()));
  EXPECT_EQ(manager->Get(id).password, "second");
}

TEST_F(ManagerTest, ListOrdersFavouritesFirstThenNamesByBytes) {
  EXPECT_FALSE(manager->List().has_value());
  for (auto [name, fav] : std::vector<std::pair<std::string, bool>>{
           {"beta", false}, {"Zeta", false}, {"alpha", true}, {"Alpha", false}}) {
    ConnectionConfig c = Config(name);
    c.favorite = fav;
    c.sort_order = 7;
    manager->Save(c);
  }
  auto list = manager->List();
  ASSERT_TRUE(list);
  std::vector<std::string> names;
  for (const auto& c : *list) {
    names.push_back(c.name);
    EXPECT_EQ(c.sort_order, 7);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Alpha", "Zeta", "beta"}));
}

TEST_F(ManagerTest, ListToleratesNullsInNullableColumns) {
  manager->Save(Config("normal"));
  store->DB().Exec(
      "INSERT INTO connections (id, name, driver_type, host, port, username, password, "
      "database_name, file_path, use_ssl, ca_cert, client_cert, client_key, use_ssh, ssh_host, "
      "ssh_port, ssh_user, ssh_password, ssh_key_file, color, group_name, favorite, options, "
      "created_at, updated_at, sort_order) VALUES ('odd', 'odd', 'fake', NULL, NULL, NULL, "
      "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
      "NULL, NULL, NULL, NULL, NULL, NULL)");
  auto list = manager->List();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  Connection odd = manager->Get("odd");
  EXPECT_EQ(odd.host, "");
  EXPECT_EQ(odd.port, 0);
  EXPECT_FALSE(odd.options.has_value());
  EXPECT_TRUE(odd.created_at.IsZero());
}

TEST_F(ManagerTest, OptionsRoundTripAndBadTextLeavesThemAbsent) {
  ConnectionConfig c = Config("o");
  std::string none = manager->Save(c);
  EXPECT_FALSE(manager->Get(none).options.has_value());
  std::string raw;
  store->DB().Query("SELECT options FROM connections WHERE id = ?", {none},
                    [&](const store::RowReader& row) { raw = row.Text(0); });
  EXPECT_EQ(raw, "null");

  c.options = std::map<std::string, std::string>{{"k", "v"}};
  std::string with = manager->Save(c);
  EXPECT_EQ(manager->Get(with).options, c.options);

  store->DB().Exec("UPDATE connections SET options = '{not json' WHERE id = ?", {with});
  EXPECT_FALSE(manager->Get(with).options.has_value());
}

TEST_F(ManagerTest, GetUnknownIdNamesIt) {
  EXPECT_EQ(ErrorOf([&] { manager->Get("nope-1"); }), "connection not found: nope-1");
  EXPECT_EQ(ErrorOf([&] { manager->Connect(Context::Background(), "nope-1"); }),
            "connection not found: nope-1");
}

TEST_F(ManagerTest, ConnectOpensOneDriverAndDisconnectCloses) {
  std::string id = manager->Save(Config("c"));
  EXPECT_FALSE(manager->IsConnected(id));
  manager->Connect(Context::Background(), id);
  manager->Connect(Context::Background(), id);
  ASSERT_EQ(Made().size(), 1u);
  EXPECT_TRUE(manager->IsConnected(id));
  EXPECT_EQ(manager->GetDriver(id), Made()[0]);
  EXPECT_EQ(Made()[0]->connected_with()->id, id);

  manager->Disconnect(id);
  EXPECT_FALSE(manager->IsConnected(id));
  EXPECT_FALSE(Made()[0]->connected());
  EXPECT_NO_THROW(manager->Disconnect(id));
  EXPECT_NO_THROW(manager->Disconnect("never-open"));
}

TEST_F(ManagerTest, ConnectFailuresKeepNothing) {
  ConnectionConfig unknown = Config("u");
  unknown.type = "nosuch";
  std::string bad_type = manager->Save(unknown);
  EXPECT_EQ(ErrorOf([&] { manager->Connect(Context::Background(), bad_type); }),
            "failed to create driver: unsupported driver type: nosuch");

  std::string id = manager->Save(Config("c"));
  script = [](FakeDriver& d) { d.connect_error = "access denied"; };
  EXPECT_EQ(ErrorOf([&] { manager->Connect(Context::Background(), id); }),
            "failed to connect: access denied");
  EXPECT_FALSE(manager->IsConnected(id));
}

TEST_F(ManagerTest, DisconnectRemovesTheDriverEvenWhenItFails) {
  std::string id = manager->Save(Config("c"));
  script = [](FakeDriver& d) {
    d.on_call = [](const FakeDriver::Call& call) {
      if (call.op == "Disconnect") throw Error("socket closed");
    };
  };
  manager->Connect(Context::Background(), id);
  EXPECT_EQ(ErrorOf([&] { manager->Disconnect(id); }), "socket closed");
  EXPECT_FALSE(manager->IsConnected(id));
}

TEST_F(ManagerTest, ConcurrentConnectsEndWithOneActiveDriver) {
  std::string id = manager->Save(Config("c"));
  std::atomic<int> connecting{0};
  script = [&](FakeDriver& d) {
    d.on_call = [&](const FakeDriver::Call& call) {
      if (call.op != "Connect") return;
      // Both calls are past the "already open" check before either finishes.
      ++connecting;
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (connecting < 2 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
  };
  std::thread a([&] { manager->Connect(Context::Background(), id); });
  std::thread b([&] { manager->Connect(Context::Background(), id); });
  a.join();
  b.join();
  auto made_now = Made();
  ASSERT_EQ(made_now.size(), 2u);
  int still_connected = 0;
  for (const auto& d : made_now) still_connected += d->connected();
  EXPECT_EQ(still_connected, 1);
  ASSERT_TRUE(manager->GetDriver(id));
  EXPECT_TRUE(static_cast<FakeDriver*>(manager->GetDriver(id).get())->connected());
}

TEST_F(ManagerTest, DriverHeldByACallOutlivesDisconnect) {
  std::string id = manager->Save(Config("c"));
  manager->Connect(Context::Background(), id);
  std::shared_ptr<driver::Driver> held = manager->GetDriver(id);
  manager->Disconnect(id);
  EXPECT_EQ(ErrorOf([&] { held->Execute(Context::Background(), "SELECT 1"); }),
            "not connected to database");
}

TEST_F(ManagerTest, DeleteClosesTheConnectionAndRemovesItsHistory) {
  std::string id = manager->Save(Config("c"));
  manager->Connect(Context::Background(), id);
  store::QueryHistoryEntry entry;
  entry.connection_id = id;
  entry.query = "SELECT 1";
  store->AddQueryHistory(entry);
  ASSERT_TRUE(store->GetQueryHistory(id, 10));
  manager->Delete(id);
  EXPECT_FALSE(manager->IsConnected(id));
  EXPECT_FALSE(Made()[0]->connected());
  EXPECT_FALSE(store->GetQueryHistory(id, 10).has_value());
  EXPECT_EQ(ErrorOf([&] { manager->Get(id); }), "connection not found: " + id);
}

TEST_F(ManagerTest, TestConnectionLeavesNothingOpen) {
  ConnectionConfig c = Config("t");
  manager->TestConnection(Context::Background(), c);
  ASSERT_EQ(Made().size(), 1u);
  std::vector<std::string> ops;
  for (const auto& call : Made()[0]->calls()) ops.push_back(call.op);
  EXPECT_EQ(ops, (std::vector<std::string>{"Connect", "Ping", "Disconnect"}));
  EXPECT_FALSE(Made()[0]->connected());

  script = [](FakeDriver& d) { d.connect_error = "password authentication failed"; };
  EXPECT_EQ(ErrorOf([&] { manager->TestConnection(Context::Background(), c); }),
            "connection failed: password authentication failed");

  script = [](FakeDriver& d) {
    d.on_call = [](const FakeDriver::Call& call) {
      if (call.op == "Ping") throw Error("timeout");
    };
  };
  EXPECT_EQ(ErrorOf([&] { manager->TestConnection(Context::Background(), c); }),
            "ping failed: timeout");
  EXPECT_FALSE(Made().back()->connected());

  c.type = "nosuch";
  EXPECT_EQ(ErrorOf([&] { manager->TestConnection(Context::Background(), c); }),
            "unsupported driver: unsupported driver type: nosuch");
  EXPECT_FALSE(manager->List().has_value());
}

// A connection saved with SSH reaches its host through a tunnel the manager
// opens, whatever the driver: the driver connects to the tunnel's loopback
// port (the test sshd forwards it to the echo server, the saved host) and is
// given the saved host as the TLS name. The tunnel closes with the
// connection, after a failed connect and after a test connection; an unknown
// host key is refused with the tunnel's text before any driver connects.
TEST_F(ManagerTest, SshConnectionsGoThroughATunnelThatLivesWithTheConnection) {
  ostrel::testing::MakeDirs(env.root() + "/home/.ssh");
  ostrel::testing::WriteFileBytes(
      env.root() + "/home/.ssh/known_hosts",
      ostrel::testing::ReadFileBytes(Env("OSTREL_TEST_SSH_KNOWN_HOSTS")));
  ConnectionConfig c = Config("tunnelled");
  std::tie(c.host, c.port) = HostPort(Env("OSTREL_TEST_ECHO"));
  c.use_ssl = true;
  c.use_ssh = true;
  std::tie(c.ssh_host, c.ssh_port) = HostPort(Env("OSTREL_TEST_SSH"));
  c.ssh_user = Env("OSTREL_TEST_SSH_USER");
  c.ssh_key_file = Env("OSTREL_TEST_SSH_KEY");
  ASSERT_FALSE(HasFailure());
  std::string id = manager->Save(c);
  manager->Connect(Context::Background(), id);
  ConnectionConfig routed = *Made().back()->connected_with();
  EXPECT_EQ(routed.host, "127.0.0.1");
  EXPECT_NE(routed.port, c.port);
  EXPECT_EQ(routed.tls_server_name, c.host);
  EXPECT_TRUE(routed.use_ssl);
  EXPECT_FALSE(routed.use_ssh);
  EXPECT_EQ(routed.ssh_key_file, "");
  EXPECT_EQ(Answer(routed.port, "through"), "through");
  manager->Disconnect(id);
  EXPECT_EQ(Answer(routed.port, "through"), "");

  manager->TestConnection(Context::Background(), c);
  EXPECT_EQ(Answer(Made().back()->connected_with()->port, "x"), "");

  script = [](FakeDriver& d) { d.connect_error = "refused"; };
  EXPECT_EQ(ErrorOf([&] { manager->Connect(Context::Background(), id); }),
            "failed to connect: refused");
  EXPECT_EQ(Answer(Made().back()->connected_with()->port, "x"), "");
  EXPECT_FALSE(manager->IsConnected(id));

  script = nullptr;
  size_t made = Made().size();
  ::unlink((env.root() + "/home/.ssh/known_hosts").c_str());
  std::string refused = ErrorOf([&] { manager->Connect(Context::Background(), id); });
  EXPECT_EQ(
      refused.rfind("failed to connect: failed to create SSH tunnel: failed to connect to SSH "
                    "server: host key verification failed",
                    0),
      0u)
      << refused;
  EXPECT_FALSE(Made().back()->connected_with().has_value());
  EXPECT_EQ(Made().size(), made + 1);
}

TEST_F(ManagerTest, DisconnectAllClosesEveryConnection) {
  std::string a = manager->Save(Config("a"));
  std::string b = manager->Save(Config("b"));
  manager->Connect(Context::Background(), a);
  manager->Connect(Context::Background(), b);
  manager->DisconnectAll();
  EXPECT_FALSE(manager->IsConnected(a));
  EXPECT_FALSE(manager->IsConnected(b));
  for (const auto& d : Made()) EXPECT_FALSE(d->connected());
}

}  // namespace
}  // namespace ostrel::connection
