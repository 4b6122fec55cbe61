#pragma once

namespace corvanta {

// The program: wires its pieces into the shell, has the application context built on a thread of
// its own, builds the shell and runs its event loop until the program ends. Never returns; every
// start-up failure ends the process with exit code 101 after a report on the error stream.
[[noreturn]] void run_app();

}  // namespace corvanta
