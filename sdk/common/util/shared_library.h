#pragma once

// Opening a shared library when a program first needs it instead of when it starts.
//
// A library that the dynamic loader maps at start-up costs every program its loading, its
// relocations and its initialisers (and those of everything it depends on), whether or not the
// program ever reaches it. The HTTP client and the archive reader are of that kind: only remote
// assets and archives need them, so they are opened here on first use and their functions
// called through pointers.

#include <string>

#include "common/util/errors.h"
#include "common/util/result.h"
#include "kestro_util_export.h"

namespace kestro::util {

// An opened shared library, kept open until the process exits (its functions may be held
// anywhere). Cheap to copy.
class KESTRO_UTIL_EXPORT SharedLibrary {
 public:
  // Opens the library named `soname` (e.g. "libcurl.so.4") with its symbols resolved now and
  // kept out of the process's global scope. An error names the library and the loader's reason.
  static Result<SharedLibrary> Open(const std::string& soname);

  // Sets `function` to the library's function `name`; an error names the library and the
  // function when the library has no such symbol.
  template <typename F>
  Error Resolve(const char* name, F*& function) const {
    Result<void*> symbol = Symbol(name);
    if (!symbol.ok()) return symbol.error();
    function = reinterpret_cast<F*>(*symbol);
    return Error();
  }

  // The name the library was opened by.
  const std::string& soname() const { return soname_; }

 private:
  SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  Result<void*> Symbol(const char* name) const;

  void* handle_;
  std::string soname_;
};

}  // namespace kestro::util
