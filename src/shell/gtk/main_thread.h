// Running work on the GTK main thread from any thread.
#pragma once

#include <functional>

namespace ostrel::shell::gtk {

// Queues fn to run on the GTK main loop; returns at once. fn is dropped
// unrun if the loop never runs again.
void RunOnMain(std::function<void()> fn);

}  // namespace ostrel::shell::gtk
