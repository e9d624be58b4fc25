// Libraries the programs load on first use (TLS, SSH): most runs of the programs never
// connect securely, and loading those libraries at start would cost more than a short
// command itself. The functions used from them are reached through small stubs (made at
// build time from cmake/on_demand_libraries.txt) that open the library at their first call.
#pragma once

#include <string>

namespace corvane {

// Opens the library (its file name, e.g. "libssl.so.3") now, so that its absence is a clear
// error instead of ending the program at the first call into it. Returns "" when it is
// ready, else the reason it cannot be loaded. Safe from any thread.
std::string LoadOnDemandLibrary(const std::string& fileName);

// Whether the library has been opened in this process.
bool OnDemandLibraryLoaded(const std::string& fileName);

}  // namespace corvane
