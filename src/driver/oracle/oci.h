// Oci — the functions of Oracle's client library (OCI) this driver uses,
// loaded at run time, so that the program neither links to nor needs the
// library until an Oracle connection is made.
//
// Written from Oracle's public OCI documentation; it declares only what the
// driver uses: the handles as opaque pointers, the few scalar types, the
// constants and the functions' signatures.
//
// Where the library comes from (FindClient): OSTREL_ORACLE_CLIENT when it is
// set (a file, or a folder holding libclntsh.so; never a relative path),
// else libclntsh.so through the system's loader, else $ORACLE_HOME/lib.
// LoadClient loads it once per process and keeps it; a failed load is tried
// again on the next call, so that a client installed meanwhile is found.
// Safe for concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ostrel::driver::oracle {

// OCI's scalar types.
using sword = int;
using sb1 = int8_t;
using ub1 = uint8_t;
using sb2 = int16_t;
using ub2 = uint16_t;
using sb4 = int32_t;
using ub4 = uint32_t;

// Return codes.
inline constexpr sword kOciSuccess = 0;
inline constexpr sword kOciSuccessWithInfo = 1;
inline constexpr sword kOciNoData = 100;
inline constexpr sword kOciError = -1;
inline constexpr sword kOciInvalidHandle = -2;
inline constexpr sb4 kOciContinue = -24200;

// Modes.
inline constexpr ub4 kOciDefault = 0;
inline constexpr ub4 kOciThreaded = 0x1;
inline constexpr ub4 kOciCommitOnSuccess = 0x20;
inline constexpr ub4 kOciDynamicFetch = 0x2;
inline constexpr ub4 kOciNtvSyntax = 1;
inline constexpr ub4 kOciCredRdbms = 1;
inline constexpr ub2 kOciFetchNext = 2;
inline constexpr ub1 kOciOnePiece = 0;
inline constexpr ub1 kOciFirstPiece = 1;
inline constexpr ub1 kOciNextPiece = 2;

// Handle and descriptor types.
inline constexpr ub4 kHtypeEnv = 1;
inline constexpr ub4 kHtypeError = 2;
inline constexpr ub4 kHtypeSvcCtx = 3;
inline constexpr ub4 kHtypeStmt = 4;
inline constexpr ub4 kHtypeServer = 8;
inline constexpr ub4 kHtypeSession = 9;
inline constexpr ub4 kDtypeParam = 53;

// Attributes.
inline constexpr ub4 kAttrDataSize = 1;
inline constexpr ub4 kAttrDataType = 2;
inline constexpr ub4 kAttrName = 4;
inline constexpr ub4 kAttrPrecision = 5;
inline constexpr ub4 kAttrScale = 6;
inline constexpr ub4 kAttrServer = 6;
inline constexpr ub4 kAttrSession = 7;
inline constexpr ub4 kAttrRowCount = 9;
inline constexpr ub4 kAttrPrefetchRows = 11;
inline constexpr ub4 kAttrParamCount = 18;
inline constexpr ub4 kAttrUsername = 22;
inline constexpr ub4 kAttrPassword = 23;
inline constexpr ub4 kAttrStmtType = 24;
inline constexpr ub4 kAttrCharsetForm = 32;
inline constexpr ub4 kAttrRowsFetched = 197;
inline constexpr ub4 kAttrCallTimeout = 531;

inline constexpr ub2 kStmtSelect = 1;

// External data types.
inline constexpr ub2 kSqltChr = 1;
inline constexpr ub2 kSqltNum = 2;
inline constexpr ub2 kSqltLng = 8;
inline constexpr ub2 kSqltDat = 12;
inline constexpr ub2 kSqltBfloat = 21;
inline constexpr ub2 kSqltBdouble = 22;
inline constexpr ub2 kSqltBin = 23;
inline constexpr ub2 kSqltLbi = 24;
inline constexpr ub2 kSqltAfc = 96;
inline constexpr ub2 kSqltIbfloat = 100;
inline constexpr ub2 kSqltIbdouble = 101;
inline constexpr ub2 kSqltRdd = 104;
inline constexpr ub2 kSqltClob = 112;
inline constexpr ub2 kSqltBlob = 113;
inline constexpr ub2 kTypeTimestamp = 180;
inline constexpr ub2 kTypeTimestampTz = 181;
inline constexpr ub2 kTypeIntervalYm = 182;
inline constexpr ub2 kTypeIntervalDs = 183;
inline constexpr ub2 kSqltTimestamp = 187;
inline constexpr ub2 kSqltTimestampTz = 188;
inline constexpr ub2 kTypeTimestampLtz = 231;
inline constexpr ub2 kSqltTimestampLtz = 232;
inline constexpr ub1 kSqlcsNchar = 2;

// AL32UTF8, the client's character set for both CHAR and NCHAR data.
inline constexpr ub2 kAl32Utf8 = 873;

// The dynamic-fetch callback of OCIDefineDynamic.
using OciFetchCallback = sb4 (*)(void* ctx, void* define, ub4 iter, void** buf, ub4** len,
                                 ub1* piece, void** ind, ub2** rcode);

// The functions, by their OCI names.
struct Oci {
  sword (*OCIEnvNlsCreate)(void** env, ub4 mode, void* ctx, void* (*malloc_fn)(void*, size_t),
                           void* (*realloc_fn)(void*, void*, size_t), void (*free_fn)(void*, void*),
                           size_t extra, void** user_mem, ub2 charset, ub2 ncharset);
  sword (*OCIHandleAlloc)(const void* parent, void** handle, ub4 type, size_t extra,
                          void** user_mem);
  sword (*OCIHandleFree)(void* handle, ub4 type);
  sword (*OCIDescriptorFree)(void* descriptor, ub4 type);
  sword (*OCIErrorGet)(void* handle, ub4 record, unsigned char* sqlstate, sb4* code,
                       unsigned char* buf, ub4 size, ub4 type);
  sword (*OCIServerAttach)(void* server, void* error, const unsigned char* db, sb4 db_len,
                           ub4 mode);
  sword (*OCIServerDetach)(void* server, void* error, ub4 mode);
  sword (*OCIAttrSet)(void* handle, ub4 type, void* value, ub4 size, ub4 attr, void* error);
  sword (*OCIAttrGet)(const void* handle, ub4 type, void* value, ub4* size, ub4 attr, void* error);
  sword (*OCISessionBegin)(void* svc, void* error, void* session, ub4 credentials, ub4 mode);
  sword (*OCISessionEnd)(void* svc, void* error, void* session, ub4 mode);
  sword (*OCIStmtPrepare2)(void* svc, void** stmt, void* error, const unsigned char* text,
                           ub4 text_len, const unsigned char* key, ub4 key_len, ub4 language,
                           ub4 mode);
  sword (*OCIStmtRelease)(void* stmt, void* error, const unsigned char* key, ub4 key_len, ub4 mode);
  sword (*OCIStmtExecute)(void* svc, void* stmt, void* error, ub4 iters, ub4 row_off,
                          const void* snap_in, void* snap_out, ub4 mode);
  sword (*OCIStmtFetch2)(void* stmt, void* error, ub4 rows, ub2 orientation, sb4 offset, ub4 mode);
  sword (*OCIParamGet)(const void* handle, ub4 type, void* error, void** param, ub4 pos);
  sword (*OCIDefineByPos)(void* stmt, void** define, void* error, ub4 pos, void* value, sb4 size,
                          ub2 type, void* ind, ub2* len, ub2* rcode, ub4 mode);
  sword (*OCIDefineDynamic)(void* define, void* error, void* ctx, OciFetchCallback callback);
  sword (*OCIBindByPos)(void* stmt, void** bind, void* error, ub4 pos, void* value, sb4 size,
                        ub2 type, void* ind, ub2* len, ub2* rcode, ub4 max_array, ub4* cur_array,
                        ub4 mode);
  sword (*OCIBreak)(void* handle, void* error);
  sword (*OCIReset)(void* handle, void* error);
  sword (*OCIPing)(void* svc, void* error, ub4 mode);
};

// Where the client library is looked for, from the process's environment.
struct ClientSearch {
  std::string explicit_path;  // OSTREL_ORACLE_CLIENT
  std::string oracle_home;    // ORACLE_HOME
  static ClientSearch FromEnvironment();
};

// A loaded client library: its functions, and the path it was found at.
struct Client {
  Oci oci{};
  std::string path;
  std::shared_ptr<void> handle;  // dlclose when the last holder goes
};

// The library search finds, loaded with every function of Oci; throws Error:
//   "OSTREL_ORACLE_CLIENT must be an absolute path: <path>" for a relative one,
//   "Oracle client library not found (<file>): install Oracle Instant Client
//   or set OSTREL_ORACLE_CLIENT to its path" when none loads,
//   "Oracle client library <path> lacks <function>" for a missing function.
std::shared_ptr<const Client> OpenClient(const ClientSearch& search);

// OpenClient of the environment, loaded once and kept for the process.
std::shared_ptr<const Client> LoadClient();

}  // namespace ostrel::driver::oracle
