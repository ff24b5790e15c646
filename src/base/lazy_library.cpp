#include "base/lazy_library.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace vt {

namespace {

[[noreturn]] void missing(const char* what, const char* name) {
  const char* why = dlerror();
  std::fprintf(stderr, "velmora-torvane: cannot load %s %s: %s\n", what, name,
               why ? why : "not found");
  std::abort();
}

}  // namespace

void* LazyLibrary::symbol(const char* name) {
  std::call_once(opened_, [this] {
    handle_ = dlopen(soname_, RTLD_LAZY | RTLD_LOCAL);
    if (!handle_) missing("the library", soname_);
  });
  // dlsym on the library's own handle: its definition, never the program's function of that name.
  void* found = dlsym(handle_, name);
  if (!found) missing("the function", name);
  return found;
}

}  // namespace vt
