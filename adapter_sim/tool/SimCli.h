// The qlon-sim command line: add, list, read and erase simulated adapters.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace qlonsim {

// Runs one command; writes results to `out` and a one-line error to `err`.
// Returns the exit status (0 or 1).
int RunSimCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace qlonsim
