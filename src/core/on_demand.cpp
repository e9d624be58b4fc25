#include "core/on_demand.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

extern "C" {
extern const char* const corvane_on_demand_libraries[];
extern const int corvane_on_demand_library_count;
extern const char* const corvane_on_demand_functions[];
extern const unsigned char corvane_on_demand_library_of[];
extern const int corvane_on_demand_function_count;
// One address a function, filled at the function's first call (read by the stubs).
extern void* corvane_on_demand_address[];
void* corvane_on_demand_resolve(unsigned index);
}

namespace corvane {
namespace {

constexpr int kMaxLibraries = 8;

struct Opened {
  std::mutex mutex;
  void* handles[kMaxLibraries] = {};
  std::string errors[kMaxLibraries];
};

Opened& State() {
  static Opened opened;
  return opened;
}

int IndexOf(const std::string& fileName) {
  for (int i = 0; i < corvane_on_demand_library_count && i < kMaxLibraries; ++i)
    if (fileName == corvane_on_demand_libraries[i]) return i;
  return -1;
}

// The library's handle, opening it the first time; null with the reason when it cannot be.
void* Open(int library, std::string* error) {
  Opened& state = State();
  std::lock_guard lock(state.mutex);
  if (!state.handles[library]) {
    // Local binding: the library's names do not mix with those of the program or of other
    // libraries; the program reaches them only through its stubs.
    state.handles[library] = dlopen(corvane_on_demand_libraries[library], RTLD_NOW | RTLD_LOCAL);
    if (!state.handles[library]) {
      const char* reason = dlerror();
      state.errors[library] = reason ? reason : "cannot be loaded";
    }
  }
  if (!state.handles[library] && error) *error = state.errors[library];
  return state.handles[library];
}

}  // namespace

std::string LoadOnDemandLibrary(const std::string& fileName) {
  const int library = IndexOf(fileName);
  if (library < 0) return fileName + ": not a library the program loads on demand";
  std::string error;
  return Open(library, &error) ? std::string() : error;
}

bool OnDemandLibraryLoaded(const std::string& fileName) {
  const int library = IndexOf(fileName);
  if (library < 0) return false;
  Opened& state = State();
  std::lock_guard lock(state.mutex);
  return state.handles[library] != nullptr;
}

}  // namespace corvane

// Called by a stub the first time its function is used: returns the function's address
// and keeps it for the later calls. A library or function that cannot be found ends the
// program with its reason (callers check the library with LoadOnDemandLibrary before they
// start work that needs it, so this happens only with a broken installation).
extern "C" void* corvane_on_demand_resolve(unsigned index) {
  using namespace corvane;
  if (index >= static_cast<unsigned>(corvane_on_demand_function_count)) std::abort();
  const char* name = corvane_on_demand_functions[index];
  const int library = corvane_on_demand_library_of[index];
  std::string error;
  void* handle = Open(library, &error);
  void* address = handle ? dlsym(handle, name) : nullptr;
  if (!address) {
    if (handle) {
      const char* reason = dlerror();
      error = reason ? reason : "not found";
    }
    std::fprintf(stderr, "corvane: cannot use %s from %s: %s\n", name,
                 corvane_on_demand_libraries[library], error.c_str());
    std::abort();
  }
  __atomic_store_n(&corvane_on_demand_address[index], address, __ATOMIC_RELEASE);
  return address;
}
