// Starting the system's URL handler as a separate program: an argument vector
// (never a shell), not waited for; a helper thread reaps it when it ends.
#pragma once

#include <string>

namespace ostrel::app {

// Starts the URL handler ("xdg-open", or the program named by the
// environment variable OSTREL_URL_OPENER) on target. Throws Error with the
// reason when the program cannot be started.
void OpenWithSystemHandler(const std::string& target);

}  // namespace ostrel::app
