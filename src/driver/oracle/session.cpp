// Connection on Oracle's client library: one environment, server, service
// context and session per connection, in threaded mode with AL32UTF8 for
// both character sets.
#include "driver/oracle/session.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/error.h"
#include "driver/oracle/oci.h"

namespace ostrel::driver::oracle {
namespace {

// The settings every session runs under, so that no client locale shapes
// numbers or date-times: the forms values.h reads, and UTC for TIMESTAMP
// WITH LOCAL TIME ZONE.
constexpr const char* kSessionSettings =
    "ALTER SESSION SET NLS_DATE_FORMAT = 'YYYY-MM-DD HH24:MI:SS' "
    "NLS_TIMESTAMP_FORMAT = 'YYYY-MM-DD HH24:MI:SS.FF' "
    "NLS_TIMESTAMP_TZ_FORMAT = 'YYYY-MM-DD HH24:MI:SS.FF TZH:TZM' "
    "NLS_NUMERIC_CHARACTERS = '.,' TIME_ZONE = '+00:00'";

// Errors after which a session is lost: end of file on the channel, not
// connected, lost contact, session killed, not logged on.
bool LostSession(sb4 code) {
  // Report sets out.broken on any of these codes whatever the context's state; any other code
  // leaves the session usable.
  return code == 3113 || code == 3114 || code == 3135 || code == 28 || code == 1012 ||
         code == 12537 || code == 12170;
}

// Bytes fetched per piece of a LOB or LONG value.
constexpr ub4 kPiece = 64 * 1024;
// The largest fetch array, and the buffer it may take.
constexpr ub4 kMaxArray = 1000;
// Fetch divides this by the summed per-row buffer sizes and clamps the result to 1..kMaxArray;
// e.g. rows of 400 bytes give 4,194,304 / 400 = 10,485, clamped to 1,000.
constexpr size_t kArrayBytes = 4 * 1024 * 1024;

// One column of a query being fetched.
struct Fetched {
  // What DescribeColumn made of the column, passed on to the reader's Columns call.
  ColumnInfo info;
  ub2 type = kSqltChr;   // the external type it is defined as
  ub4 size = 0;          // bytes a value, for a defined buffer
  bool dynamic = false;  // LOB and LONG values, fetched in pieces
  // Fixed-size columns only: rows values of size bytes each, side by side, with one indicator,
  // length and return code per row.
  std::vector<char> buf;
  std::vector<sb2> ind;
  std::vector<ub2> len;
  std::vector<ub2> rcode;
  // A dynamic value: its bytes so far and the current piece.
  std::string data;
  // Bytes written before the current piece; once the value is complete, its length is used plus
  // piece_len.
  ub4 used = 0;
  ub4 piece_len = 0;
  // Cleared before every fetch; if OCI never asks for a piece, it stays false and Fetch reads the
  // value as NULL.
  bool started = false;
  // Fetch resets it to -1 before each fetch, so a value that gets no piece reads as NULL.
  sb2 ind1 = -1;
  ub2 rcode1 = 0;
};

// Hands OCI the next piece of a dynamic value: room after what came so far.
sb4 NextPiece(void* ctx, void*, ub4, void** buf, ub4** len, ub1* piece, void** ind, ub2** rcode) {
  // ctx is the Fetched registered with OCIDefineDynamic for this column.
  auto& f = *static_cast<Fetched*>(ctx);
  // On a later call the previous piece is counted in: OCI has left the number of bytes it wrote in
  // piece_len.
  if (f.started) {
    f.used += f.piece_len;
  } else {
    f.started = true;
    f.used = 0;
  }
  // Grows data so kPiece bytes fit after used; data is never shrunk, so later values reuse the
  // room. E.g. the third call, with used at 131,072, needs 196,608 bytes.
  if (f.data.size() < size_t(f.used) + kPiece) f.data.resize(size_t(f.used) + kPiece);
  *buf = f.data.data() + f.used;
  // OCI may write up to kPiece bytes and reports the count it wrote through len.
  f.piece_len = kPiece;
  *len = &f.piece_len;
  // A value that gets a piece starts out not NULL; ind hands OCI the field it sets.
  f.ind1 = 0;
  *ind = &f.ind1;
  *rcode = &f.rcode1;
  *piece = kOciNextPiece;
  // Lets the fetch go on and call back again for the next piece, if there is one.
  return kOciContinue;
}

// Owns one environment and every handle made under it; copying is deleted because the destructor
// ends the session and frees the environment.
class OciConnection : public Connection {
 public:
  explicit OciConnection(std::shared_ptr<const Client> client) : client_(std::move(client)) {}
  OciConnection(const OciConnection&) = delete;
  OciConnection& operator=(const OciConnection&) = delete;

  // Undoes only the steps Open reached: the flags are set after attach and session begin succeed,
  // so a throw from Open midway tears down just those.
  ~OciConnection() override {
    if (began_) o().OCISessionEnd(svc_, err_, ses_, kOciDefault);
    if (attached_) o().OCIServerDetach(srv_, err_, kOciDefault);
    if (env_) o().OCIHandleFree(env_, kHtypeEnv);  // frees every handle under it
  }

  // Steps run in order: environment, handles, attach, credentials, session begin, then the session
  // settings and the home schema. Any failure throws Error, with the context's error if ctx was
  // cancelled.
  void Open(const Context& ctx, const ConnectParams& p) {
    if (o().OCIEnvNlsCreate(&env_, kOciThreaded, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                            kAl32Utf8, kAl32Utf8) != kOciSuccess ||
        !env_) {
      throw Error("cannot create the Oracle client environment");
    }
    // err_ takes the errors of ordinary calls; brk_err_ is a second error handle for OCIBreak,
    // OCIReset and the call time-out, which may run while err_ is in use.
    for (auto [handle, type] : {std::pair{&err_, kHtypeError}, std::pair{&brk_err_, kHtypeError},
                                std::pair{&srv_, kHtypeServer}, std::pair{&svc_, kHtypeSvcCtx},
                                std::pair{&ses_, kHtypeSession}}) {
      if (o().OCIHandleAlloc(env_, handle, type, 0, nullptr) != kOciSuccess) {
        throw Error("cannot allocate an Oracle client handle");
      }
    }
    {
      // While the attach runs, a cancel of ctx breaks it from another thread; the hook is held in
      // watch for this block only.
      auto watch = ctx.OnCancel([this] { o().OCIBreak(srv_, brk_err_); });
      sword rc = o().OCIServerAttach(srv_, err_, Text(p.connect_string),
                                     static_cast<sb4>(p.connect_string.size()), kOciDefault);
      if (rc != kOciSuccess && rc != kOciSuccessWithInfo) Fail(ctx, rc);
      // Set only after success, so the destructor detaches only a server that was attached.
      attached_ = true;
    }
    // The service context must point at the server before a session can begin on it.
    Check(ctx, o().OCIAttrSet(svc_, kHtypeSvcCtx, srv_, 0, kAttrServer, err_));
    // User and password go with explicit lengths, so no terminating byte is needed.
    Check(ctx, o().OCIAttrSet(ses_, kHtypeSession, const_cast<char*>(p.user.data()),
                              static_cast<ub4>(p.user.size()), kAttrUsername, err_));
    Check(ctx, o().OCIAttrSet(ses_, kHtypeSession, const_cast<char*>(p.password.data()),
                              static_cast<ub4>(p.password.size()), kAttrPassword, err_));
    {
      auto watch = ctx.OnCancel([this] { o().OCIBreak(srv_, brk_err_); });
      sword rc = o().OCISessionBegin(svc_, err_, ses_, kOciCredRdbms, kOciDefault);
      if (rc != kOciSuccess && rc != kOciSuccessWithInfo) Fail(ctx, rc);
      began_ = true;
    }
    // Only from here does svc_ carry the session, so statements run through it run as this user.
    Check(ctx, o().OCIAttrSet(svc_, kHtypeSvcCtx, ses_, 0, kAttrSession, err_));
    // A reader that keeps the first column of any non-NULL row it sees; the settings statement
    // returns no rows, so only the query fills it.
    struct Home : RowReader {
      std::string schema;
      void Columns(const std::vector<ColumnInfo>&) override {}
      bool Row(std::span<const RawValue> v) override {
        if (!v.empty() && !v[0].null) schema = v[0].data;
        return true;
      }
    } home;
    // The settings run first, so the query and every later statement see the fixed formats. Both
    // go through Run, which executes non-queries with a commit.
    for (const char* sql :
         {kSessionSettings, "SELECT SYS_CONTEXT('USERENV', 'CURRENT_SCHEMA') FROM dual"}) {
      Outcome out = Run(ctx, sql, {}, home);
      if (!out.error.empty()) throw Error(out.error);
    }
    // Kept for HomeSchema; stays empty if the query returned NULL.
    home_ = home.schema;
  }

  // Prepares sql and binds values by position, counting from 1. A non-query is executed once with
  // commit, giving affected rows and outputs; a query is executed and its rows streamed into
  // reader. Failures never throw: they end up in out.error.
  Outcome Run(const Context& ctx, const std::string& sql, const std::vector<Json>& binds,
              RowReader& reader) override {
    Outcome out;
    // A context that is already done makes no call to the server.
    if (ctx.Done()) {
      out.error = ctx.Err();
      return out;
    }
    void* stmt = nullptr;
    sword rc = o().OCIStmtPrepare2(svc_, &stmt, err_, Text(sql), static_cast<ub4>(sql.size()),
                                   nullptr, 0, kOciNtvSyntax, kOciDefault);
    if (rc != kOciSuccess && rc != kOciSuccessWithInfo) {
      Report(ctx, rc, out);
      return out;
    }
    // Releases the prepared statement on every return below, error returns included.
    struct Release {
      const Oci& o;
      void* stmt;
      void* err;
      ~Release() { o.OCIStmtRelease(stmt, err, nullptr, 0, kOciDefault); }
    } release{o(), stmt, err_};

    // Values bound as text, bytes as RAW (LONG RAW past RAW's 2,000 bytes,
    // which a BLOB column takes too), NULL by indicator; an output as a
    // buffer of kOutputBytes whose length the client sets.
    std::vector<std::string> texts(binds.size());
    // 0 means a value; -1 marks a NULL bind, or an output not yet written.
    std::vector<sb2> inds(binds.size(), 0);
    std::vector<ub2> lengths(binds.size(), 0);
    std::vector<size_t> outputs;
    for (size_t i = 0; i < binds.size(); ++i) {
      const Json& v = binds[i];
      ub2 as = kSqltChr;
      ub2* length = nullptr;
      if (v.is_null()) {
        inds[i] = -1;
      } else if (v.is_binary() && v.get_binary().has_subtype() &&
                 v.get_binary().subtype() == kOutputText) {
        // An output slot is kOutputBytes zero bytes with indicator -1, so an output the statement
        // never sets comes back as an empty string.
        texts[i].assign(kOutputBytes, '\0');
        inds[i] = -1;
        length = &lengths[i];
        outputs.push_back(i);
      } else if (v.is_binary()) {
        const auto& bytes = v.get_binary();
        texts[i].assign(bytes.begin(), bytes.end());
        as = texts[i].size() <= 2000 ? kSqltBin : kSqltLbi;
      } else if (v.is_string()) {
        texts[i] = v.get<std::string>();
      } else if (v.is_boolean()) {
        // Booleans go as the text 1 or 0.
        texts[i] = v.get<bool>() ? "1" : "0";
      } else {
        // Numbers and anything else go as their JSON text, e.g. 42 as "42" and 1.5 as "1.5".
        texts[i] = v.dump();
      }
      void* bind = nullptr;
      // texts, inds and lengths are sized before the loop and never resized, so the addresses OCI
      // keeps stay valid through the execute.
      rc = o().OCIBindByPos(stmt, &bind, err_, static_cast<ub4>(i + 1), texts[i].data(),
                            static_cast<sb4>(texts[i].size()), as, &inds[i], length, nullptr, 0,
                            nullptr, kOciDefault);
      if (rc != kOciSuccess) {
        Report(ctx, rc, out);
        return out;
      }
    }
    ub2 type = 0;
    // The statement type picks the path. A failed read leaves type at 0, which is not kStmtSelect,
    // so the statement runs as a non-query.
    o().OCIAttrGet(stmt, kHtypeStmt, &type, nullptr, kAttrStmtType, err_);
    // From here until Run returns, a cancel breaks the execute or the fetch.
    auto watch = ctx.OnCancel([this] { o().OCIBreak(svc_, brk_err_); });
    if (type != kStmtSelect) {
      // One iteration runs the statement once; kOciCommitOnSuccess commits it as soon as it
      // succeeds.
      rc = o().OCIStmtExecute(svc_, stmt, err_, 1, 0, nullptr, nullptr, kOciCommitOnSuccess);
      if (rc != kOciSuccess && rc != kOciSuccessWithInfo) {
        Report(ctx, rc, out);
        return out;
      }
      ub4 count = 0;
      o().OCIAttrGet(stmt, kHtypeStmt, &count, nullptr, kAttrRowCount, err_);
      out.rows_affected = count;
      for (size_t i : outputs) {
        // The length OCI set, capped at the buffer size, gives the text; e.g. an output of 5 bytes
        // yields texts[i].substr(0, 5).
        out.outputs.push_back(inds[i] == -1
                                  ? std::string()
                                  : texts[i].substr(0, std::min<size_t>(lengths[i], kOutputBytes)));
      }
      return out;
    }
    out.query = true;
    // A prefetch of 256 rows lets the client pull rows ahead of the fetch calls. Zero iterations
    // for a query means the execute fetches nothing and Fetch does all the fetching.
    ub4 prefetch = 256;
    o().OCIAttrSet(stmt, kHtypeStmt, &prefetch, 0, kAttrPrefetchRows, err_);
    rc = o().OCIStmtExecute(svc_, stmt, err_, 0, 0, nullptr, nullptr, kOciDefault);
    if (rc != kOciSuccess && rc != kOciSuccessWithInfo) {
      Report(ctx, rc, out);
      return out;
    }
    Fetch(ctx, stmt, reader, out);
    return out;
  }

  void Ping(const Context& ctx) override {
    // The call time-out where the client has it; the break on ctx's end
    // covers the clients without.
    if (auto deadline = ctx.Deadline()) {
      // Time left until the deadline, at least 1 ms: a deadline already past still sets 1, because
      // 0 is the value that clears the time-out.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      ub4 ms = static_cast<ub4>(std::max<int64_t>(1, left.count()));
      o().OCIAttrSet(svc_, kHtypeSvcCtx, &ms, 0, kAttrCallTimeout, brk_err_);
    }
    sword rc;
    {
      auto watch = ctx.OnCancel([this] { o().OCIBreak(svc_, brk_err_); });
      rc = o().OCIPing(svc_, err_, kOciDefault);
    }
    ub4 none = 0;
    // Clears the time-out so it does not carry over to later calls on this service context; the
    // error is raised only after that.
    o().OCIAttrSet(svc_, kHtypeSvcCtx, &none, 0, kAttrCallTimeout, brk_err_);
    if (rc != kOciSuccess && rc != kOciSuccessWithInfo) Fail(ctx, rc);
  }

  const std::string& HomeSchema() const override { return home_; }

 private:
  const Oci& o() const { return client_->oci; }
  // The bytes as OCI's text type; every caller also passes the length.
  static const unsigned char* Text(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.c_str());
  }

  // The client's first line for the last call's failure, and its code.
  std::string ErrorText(sword rc, sb4* code = nullptr) {
    // The code stays 0 unless the client reports one.
    if (code) *code = 0;
    if (rc == kOciInvalidHandle) return "invalid Oracle client handle";
    unsigned char buf[3072] = {0};
    sb4 c = 0;
    // Reads record 1 of err_ only, so errors reported on brk_err_ are not seen here.
    if (o().OCIErrorGet(err_, 1, nullptr, &c, buf, sizeof buf, kHtypeError) != kOciSuccess) {
      return "Oracle client error " + std::to_string(rc);
    }
    if (code) *code = c;
    std::string text(reinterpret_cast<char*>(buf));
    // Keeps only the first line and trims trailing spaces and carriage returns, so the text starts
    // with the server's code, e.g. ORA-00001.
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
    return text;
  }

  // The failure into out; a call cut by a cancel is reset and the session
  // left out of reuse, as is a lost one.
  void Report(const Context& ctx, sword rc, Outcome& out) {
    sb4 code = 0;
    out.error = ErrorText(rc, &code);
    // When ctx is done, the failure is taken as the result of the break: OCIReset clears the break
    // on the service context, and the outcome is broken whatever the code.
    if (ctx.Done()) {
      o().OCIReset(svc_, brk_err_);
      out.broken = true;
    }
    if (LostSession(code)) out.broken = true;
  }

  // The client's text is read first. A cancelled context wins and throws its own error instead.
  [[noreturn]] void Fail(const Context& ctx, sword rc) {
    std::string text = ErrorText(rc);
    if (ctx.Done()) throw Error(ctx.Err());
    throw Error(text);
  }

  void Check(const Context& ctx, sword rc) {
    if (rc != kOciSuccess && rc != kOciSuccessWithInfo) Fail(ctx, rc);
  }

  // Describes each select-list column, picks an external type and buffer size for it, defines it,
  // then fetches arrays until no data is left. Each row goes to reader as RawValues pointing into
  // these buffers, which the next fetch overwrites.
  void Fetch(const Context& ctx, void* stmt, RowReader& reader, Outcome& out) {
    ub4 count = 0;
    o().OCIAttrGet(stmt, kHtypeStmt, &count, nullptr, kAttrParamCount, err_);
    std::vector<Fetched> cols(count);
    std::vector<ColumnInfo> infos;
    bool dynamic = false;
    size_t row_bytes = 0;
    for (ub4 i = 0; i < count; ++i) {
      void* param = nullptr;
      // Select-list positions count from 1.
      if (o().OCIParamGet(stmt, kHtypeStmt, err_, &param, i + 1) != kOciSuccess) {
        Report(ctx, kOciError, out);
        return;
      }
      ub2 code = 0, size = 0;
      ub1 form = 0;
      sb2 precision = 0;
      sb1 scale = 0;
      char* name = nullptr;
      ub4 name_len = 0;
      o().OCIAttrGet(param, kDtypeParam, &code, nullptr, kAttrDataType, err_);
      o().OCIAttrGet(param, kDtypeParam, &size, nullptr, kAttrDataSize, err_);
      o().OCIAttrGet(param, kDtypeParam, &form, nullptr, kAttrCharsetForm, err_);
      o().OCIAttrGet(param, kDtypeParam, &precision, nullptr, kAttrPrecision, err_);
      o().OCIAttrGet(param, kDtypeParam, &scale, nullptr, kAttrScale, err_);
      o().OCIAttrGet(param, kDtypeParam, &name, &name_len, kAttrName, err_);
      std::string column_name = name ? std::string(name, name_len) : std::string();
      // The name is copied before this, so nothing refers to the descriptor once it is freed.
      o().OCIDescriptorFree(param, kDtypeParam);
      Fetched& f = cols[i];
      f.info = DescribeColumn(column_name, code, form, precision, scale);
      switch (code) {
        case 8:  // LONG, CLOB, NCLOB: text in pieces
        case kSqltClob:
          f.dynamic = true;
          f.type = kSqltLng;
          break;
        case kSqltLbi:  // LONG RAW, BLOB: bytes in pieces
        case kSqltBlob:
          f.dynamic = true;
          f.type = kSqltLbi;
          break;
        // RAW is defined as bytes of its declared size, at least 1 so a zero size still gets a
        // buffer.
        case kSqltBin:
          f.type = kSqltBin;
          f.size = std::max<ub4>(size, 1);
          break;
        // Both binary types are fetched as double, and Fetch copies sizeof(double) bytes into
        // v.real.
        case kSqltIbfloat:
        case kSqltIbdouble:
          f.type = kSqltBdouble;
          f.size = sizeof(double);
          break;
        // Numbers, dates, timestamps and intervals come as text in the formats Open set for the
        // session, in up to 128 bytes each.
        case kSqltNum:
        case kSqltDat:
        case kTypeTimestamp:
        case kTypeTimestampTz:
        case kTypeTimestampLtz:
        case kTypeIntervalYm:
        case kTypeIntervalDs:
          f.size = 128;
          break;
        // E.g. a column reported as 10 bytes gets max(40, 64) = 64, one of 100 bytes gets 400, and
        // one reported as 0 gets 4,000.
        default:
          // Character data grows up to four bytes a character in UTF-8.
          f.size = size == 0 ? 4000 : std::max<ub4>(ub4(size) * 4, 64);
          break;
      }
      // A single piecewise column is enough to make every fetch one row.
      dynamic = dynamic || f.dynamic;
      row_bytes += f.size;
      infos.push_back(f.info);
    }
    // Rows a fetch: one where a value comes in pieces, else what fits.
    ub4 rows = dynamic ? 1
                       : static_cast<ub4>(std::clamp<size_t>(
                             kArrayBytes / std::max<size_t>(row_bytes, 1), 1, kMaxArray));
    for (ub4 i = 0; i < count; ++i) {
      Fetched& f = cols[i];
      void* define = nullptr;
      sword rc;
      if (f.dynamic) {
        // A dynamic column gets no buffer: the largest length lets a value grow without limit, and
        // NextPiece supplies room piece by piece with &f as its context. cols is never resized
        // after this, so the pointer stays valid.
        rc =
            o().OCIDefineByPos(stmt, &define, err_, i + 1, nullptr, std::numeric_limits<sb4>::max(),
                               f.type, nullptr, nullptr, nullptr, kOciDynamicFetch);
        if (rc == kOciSuccess) rc = o().OCIDefineDynamic(define, err_, &f, &NextPiece);
      } else {
        // rows values of f.size bytes each, so the value for row r starts at r * f.size.
        f.buf.assign(size_t(f.size) * rows, 0);
        f.ind.assign(rows, 0);
        f.len.assign(rows, 0);
        f.rcode.assign(rows, 0);
        rc = o().OCIDefineByPos(stmt, &define, err_, i + 1, f.buf.data(), static_cast<sb4>(f.size),
                                f.type, f.ind.data(), f.len.data(), f.rcode.data(), kOciDefault);
      }
      if (rc != kOciSuccess) {
        Report(ctx, rc, out);
        return;
      }
    }
    reader.Columns(infos);
    std::vector<RawValue> values(count);
    for (;;) {
      // Resets the piece state before each fetch, so a dynamic value starts from zero and reads as
      // NULL unless OCI asks for a piece. Dynamic columns fetch one row at a time, so this is one
      // reset per row.
      for (auto& f : cols) {
        f.started = false;
        f.used = f.piece_len = 0;
        f.ind1 = -1;
      }
      // A fetch that returns kOciNoData may still bring a last partial array, so its rows are read
      // before the loop stops.
      sword rc = o().OCIStmtFetch2(stmt, err_, rows, kOciFetchNext, 0, kOciDefault);
      if (rc != kOciSuccess && rc != kOciSuccessWithInfo && rc != kOciNoData) {
        Report(ctx, rc, out);
        return;
      }
      ub4 got = 0;
      // The rows this fetch brought, not a running total.
      o().OCIAttrGet(stmt, kHtypeStmt, &got, nullptr, kAttrRowsFetched, err_);
      for (ub4 r = 0; r < got; ++r) {
        for (ub4 i = 0; i < count; ++i) {
          Fetched& f = cols[i];
          RawValue& v = values[i];
          if (f.dynamic) {
            v.null = !f.started || f.ind1 == -1;
            // The length is the earlier pieces plus the last one's count; e.g. a value of 150,000
            // bytes arrives as 65,536 + 65,536 + 18,928, so used is 131,072 and piece_len 18,928.
            v.data = std::string_view(f.data.data(), v.null ? 0 : size_t(f.used) + f.piece_len);
          } else {
            v.null = f.ind[r] == -1;
            const char* at = f.buf.data() + size_t(r) * f.size;
            if (f.type == kSqltBdouble) {
              std::memcpy(&v.real, at, sizeof(double));
            } else {
              v.data = std::string_view(at, f.len[r]);
            }
          }
        }
        // A false from the reader stops the fetch; the rest stays unread and the statement is
        // released.
        if (!reader.Row(values)) return;
      }
      if (rc == kOciNoData || got == 0) return;
    }
  }

  std::shared_ptr<const Client> client_;
  void* env_ = nullptr;
  void* err_ = nullptr;
  void* brk_err_ = nullptr;  // for the break, called from another thread
  void* srv_ = nullptr;
  void* svc_ = nullptr;
  void* ses_ = nullptr;
  // Read by the destructor to undo only what Open completed.
  bool attached_ = false;
  bool began_ = false;
  std::string home_;
};

}  // namespace

// Maps an OCI data type code and charset form to the type name and kind reported for a column;
// form 2 picks the national variant of the character types. Codes that set no kind keep
// ColumnInfo's default.
ColumnInfo DescribeColumn(std::string name, int code, int form, int precision, int scale) {
  ColumnInfo c;
  c.name = std::move(name);
  const bool national = form == 2;
  switch (code) {
    case 1:
      c.type = national ? "NVARCHAR2" : "VARCHAR2";
      break;
    case 96:
      c.type = national ? "NCHAR" : "CHAR";
      break;
    case 2:
      // A NUMBER with a positive precision and scale -127 reports as FLOAT.
      c.type = precision > 0 && scale == -127 ? "FLOAT" : "NUMBER";
      c.kind = ValueKind::kNumber;
      break;
    case 8:
      c.type = "LONG";
      break;
    case 12:
      c.type = "DATE";
      c.kind = ValueKind::kDate;
      break;
    case 23:
      c.type = "RAW";
      c.kind = ValueKind::kBytes;
      break;
    case 24:
      c.type = "LONG RAW";
      c.kind = ValueKind::kBytes;
      break;
    case 100:
      c.type = "BINARY_FLOAT";
      c.kind = ValueKind::kReal;
      break;
    case 101:
      c.type = "BINARY_DOUBLE";
      c.kind = ValueKind::kReal;
      break;
    // Both codes report as ROWID.
    case 11:
    case 104:
      c.type = "ROWID";
      break;
    case 208:
      c.type = "UROWID";
      break;
    case 112:
      c.type = national ? "NCLOB" : "CLOB";
      break;
    case 113:
      c.type = "BLOB";
      c.kind = ValueKind::kBytes;
      break;
    case 180:
      c.type = "TIMESTAMP";
      c.kind = ValueKind::kTimestamp;
      break;
    case 181:
      c.type = "TIMESTAMP WITH TIME ZONE";
      c.kind = ValueKind::kTimestampTz;
      break;
    case 231:
      c.type = "TIMESTAMP WITH LOCAL TIME ZONE";
      c.kind = ValueKind::kTimestamp;
      break;
    case 182:
      c.type = "INTERVAL YEAR TO MONTH";
      break;
    case 183:
      c.type = "INTERVAL DAY TO SECOND";
      break;
    case 252:
      c.type = "BOOLEAN";
      break;
    // An unknown code keeps its number in the name; e.g. a code of 999 gives "TYPE 999".
    default:
      c.type = "TYPE " + std::to_string(code);
      break;
  }
  return c;
}

// Returns a factory. Each call loads the client, builds a connection on it and opens it, so
// callers only get opened connections; an Error from Open propagates and the half-built connection
// is destroyed.
Connector OciConnector() {
  return [](const Context& ctx, const ConnectParams& params) -> std::unique_ptr<Connection> {
    auto connection = std::make_unique<OciConnection>(LoadClient());
    connection->Open(ctx, params);
    return connection;
  };
}

}  // namespace ostrel::driver::oracle
