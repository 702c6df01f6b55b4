#include "beta/service.h"

#include "base/error.h"

namespace ostrel::beta {

void Service::CheckUpdate(const std::string&) {
  // The HTTP exchange with the maker's service is not part of this build yet.
  throw Error("update check not available in this build");
}

}  // namespace ostrel::beta
