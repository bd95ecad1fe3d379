#include "common/util/shared_library.h"

#include <dlfcn.h>

namespace kestro::util {
namespace {

std::string LoaderReason() {
  const char* reason = dlerror();
  return reason != nullptr ? reason : "unknown reason";
}

}  // namespace

Result<SharedLibrary> SharedLibrary::Open(const std::string& soname) {
  // RTLD_LOCAL: the library's symbols serve only the pointers resolved from this handle, so a
  // program that links a different copy of the same library keeps its own.
  void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return Errorf("loading %s: %s", soname, LoaderReason());
  return SharedLibrary(handle, soname);
}

Result<void*> SharedLibrary::Symbol(const char* name) const {
  (void)dlerror();  // a null symbol is only an error when dlerror says so
  void* symbol = dlsym(handle_, name);
  if (symbol == nullptr) {
    if (const char* reason = dlerror(); reason != nullptr) {
      return Errorf("loading %s: no function %s (%s)", soname_, name, reason);
    }
    return Errorf("loading %s: function %s is null", soname_, name);
  }
  return symbol;
}

}  // namespace kestro::util
