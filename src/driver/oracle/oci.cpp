/*
 * Loads the Oracle client library at run time and fills an Oci table with its functions.
 * OpenClient picks the file from a ClientSearch: an absolute explicit path (a folder gets
 * libclntsh.so appended), else the bare name through the system loader, else ORACLE_HOME/lib. It
 * then binds every function by its symbol name and throws on the first one that is missing.
 * LoadClient keeps the first success for the whole process under a mutex, and the shared handle
 * keeps the library open until the last Client holder goes.
 */
#include "driver/oracle/oci.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "base/error.h"

namespace ostrel::driver::oracle {
namespace {

constexpr const char* kLibrary = "libclntsh.so";

// The explicit-path branch passes the full path it tried; the search branch passes only the bare
// library name, even when ORACLE_HOME/lib was also tried.
Error NotFound(const std::string& file) {
  return Error("Oracle client library not found (" + file +
               "): install Oracle Instant Client or set OSTREL_ORACLE_CLIENT to its path");
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  // A failed stat counts as not a folder, so a missing path is tried as a file and is then
  // reported by its own name.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The library at path (a name the system's loader looks up when it holds
// no "/"), or null.
std::shared_ptr<void> Open(const std::string& path) {
  // RTLD_NOW resolves the library's references at load, so a broken install fails here rather than
  // on a later call; RTLD_LOCAL keeps its symbols out of the global lookup.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  return std::shared_ptr<void>(handle, [](void* h) { ::dlclose(h); });
}

// Each function of Oci looked up by its name.
template <typename F>
void Bind(const Client& client, void* handle, const char* name, F& slot) {
  void* fn = ::dlsym(handle, name);
  if (!fn) throw Error("Oracle client library " + client.path + " lacks " + name);
  slot = reinterpret_cast<F>(fn);
}

void BindAll(Client& c) {
  void* h = c.handle.get();
  Oci& o = c.oci;
// The macro turns each field name into its symbol string, so slot and symbol cannot differ; the
// first name in this order that the library lacks is the one the error reports.
#define OSTREL_OCI_BIND(name) Bind(c, h, #name, o.name)
  OSTREL_OCI_BIND(OCIEnvNlsCreate);
  OSTREL_OCI_BIND(OCIHandleAlloc);
  OSTREL_OCI_BIND(OCIHandleFree);
  OSTREL_OCI_BIND(OCIDescriptorFree);
  OSTREL_OCI_BIND(OCIErrorGet);
  OSTREL_OCI_BIND(OCIServerAttach);
  OSTREL_OCI_BIND(OCIServerDetach);
  OSTREL_OCI_BIND(OCIAttrSet);
  OSTREL_OCI_BIND(OCIAttrGet);
  OSTREL_OCI_BIND(OCISessionBegin);
  OSTREL_OCI_BIND(OCISessionEnd);
  OSTREL_OCI_BIND(OCIStmtPrepare2);
  OSTREL_OCI_BIND(OCIStmtRelease);
  OSTREL_OCI_BIND(OCIStmtExecute);
  OSTREL_OCI_BIND(OCIStmtFetch2);
  OSTREL_OCI_BIND(OCIParamGet);
  OSTREL_OCI_BIND(OCIDefineByPos);
  OSTREL_OCI_BIND(OCIDefineDynamic);
  OSTREL_OCI_BIND(OCIBindByPos);
  OSTREL_OCI_BIND(OCIBreak);
  OSTREL_OCI_BIND(OCIReset);
  OSTREL_OCI_BIND(OCIPing);
#undef OSTREL_OCI_BIND
}

}  // namespace

ClientSearch ClientSearch::FromEnvironment() {
  ClientSearch s;
  if (const char* v = std::getenv("OSTREL_ORACLE_CLIENT")) s.explicit_path = v;
  if (const char* v = std::getenv("ORACLE_HOME")) s.oracle_home = v;
  return s;
}

std::shared_ptr<const Client> OpenClient(const ClientSearch& search) {
  auto client = std::make_shared<Client>();
  if (!search.explicit_path.empty()) {
    // Never a relative path: it would load whatever the working folder holds.
    if (search.explicit_path[0] != '/') {
      throw Error("OSTREL_ORACLE_CLIENT must be an absolute path: " + search.explicit_path);
    }
    client->path = search.explicit_path;
    // Only an existing folder gets the file name appended; "/nonexistent" is not a folder, so it
    // is loaded and reported as given.
    if (IsFolder(client->path)) client->path += std::string("/") + kLibrary;
    client->handle = Open(client->path);
    if (!client->handle) throw NotFound(client->path);
  } else {
    client->path = kLibrary;
    client->handle = Open(kLibrary);
    // ORACLE_HOME counts only as an absolute folder, for the same reason.
    if (!client->handle && !search.oracle_home.empty() && search.oracle_home[0] == '/') {
      client->path = search.oracle_home + "/lib/" + kLibrary;
      client->handle = Open(client->path);
    }
    if (!client->handle) throw NotFound(kLibrary);
  }
  BindAll(*client);
  return client;
}

std::shared_ptr<const Client> LoadClient() {
  static std::mutex mu;
  static std::shared_ptr<const Client> loaded;  // guarded by mu
  // The lock is held through OpenClient, so concurrent first callers load the library once; if
  // OpenClient throws, loaded stays null and the next call searches again.
  std::lock_guard lock(mu);
  if (!loaded) loaded = OpenClient(ClientSearch::FromEnvironment());
  return loaded;
}

}  // namespace ostrel::driver::oracle
