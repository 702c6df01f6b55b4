#include "app/ops.h"

namespace ostrel::app {

void RegisterTableOps(HandlerMap&) {}

}  // namespace ostrel::app
