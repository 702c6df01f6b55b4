// What one large statement costs while a file is split into its spool and
// then run: about its size, at most about twice, above what was in use
// before. The heap is counted by this binary's own operator new and delete
// (the statements' texts are std::strings), so the bound holds under the
// sanitizers too, whose own memory is not counted.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "base/context.h"
#include "imports/runs.h"
#include "imports/sql_file.h"
#include "support/fake_driver.h"
#include "support/temp_env.h"

namespace {

std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void* Counted(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  const int64_t live = g_live += int64_t(malloc_usable_size(p));
  int64_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}

void Uncounted(void* p) {
  if (!p) return;
  g_live -= int64_t(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(size_t n) { return Counted(n); }
void* operator new[](size_t n) { return Counted(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return Counted(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  try {
    return Counted(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
void operator delete(void* p, size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, size_t) noexcept { Uncounted(p); }

namespace ostrel::imports {
namespace {

// A driver that runs whatever it is given and keeps none of it.
class ForgettingDriver : public testing::FakeDriver {
 public:
  using FakeDriver::FakeDriver;
  driver::ResultSummary Stream(const Context&, const std::string& statement,
                               const driver::ExecOptions&, driver::ResultSink&) override {
    largest = std::max(largest, statement.size());
    return {};
  }
  size_t largest = 0;
};

// Starts a measure: the peak from now, above what is live now.
int64_t Start() {
  const int64_t live = g_live.load();
  g_peak = live;
  return live;
}

TEST(SQLFileMemory, ALargeStatementCostsAboutItsSize) {
  constexpr size_t kLarge = 20 << 20;
  ostrel::testing::TempEnv env;
  const std::string path = env.root() + "/large.sql";
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("CREATE TABLE t (x TEXT);\nINSERT INTO t VALUES ('", f);
    const std::string chunk(1 << 16, 'a');
    for (size_t n = 0; n < kLarge; n += chunk.size()) std::fwrite(chunk.data(), 1, chunk.size(), f);
    std::fputs("');\nSELECT 1;\n", f);
    std::fclose(f);
  }

  const sqlscript::Rules rules;  // the standard's forms
  auto spool = std::make_unique<StatementSpool>();
  int64_t idle = Start();
  SpoolSQLFile(path, rules, *spool);
  const int64_t splitting = g_peak.load() - idle;
  ASSERT_EQ(spool->size(), 3u);
  EXPECT_GT(spool->LargestSize(), kLarge);
  EXPECT_LE(splitting, int64_t(kLarge) * 9 / 4) << "splitting peaked at " << splitting;

  auto d = std::make_shared<ForgettingDriver>("sqlite");
  Runs runs;
  runs.Open("r", "c", std::move(spool));
  idle = Start();
  auto steps = runs.RunFileStatements("r", "c", d, "main", 0, Context::Background());
  const int64_t running = g_peak.load() - idle;
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_GT(d->largest, kLarge);
  EXPECT_LE(running, int64_t(kLarge) * 9 / 4) << "running peaked at " << running;
  runs.End("r");
}

}  // namespace
}  // namespace ostrel::imports
