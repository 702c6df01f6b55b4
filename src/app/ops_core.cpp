#include "app/ops.h"

namespace ostrel::app {

void RegisterCoreOps(HandlerMap&) {}

}  // namespace ostrel::app
