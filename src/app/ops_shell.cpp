#include "app/ops.h"

namespace ostrel::app {

void RegisterShellOps(HandlerMap&) {}

}  // namespace ostrel::app
