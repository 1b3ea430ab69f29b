#pragma once

namespace host {
// Builds the application, runs the GUI loop and ends the process; never returns.
[[noreturn]] void run(int argc, char** argv);
}  // namespace host
