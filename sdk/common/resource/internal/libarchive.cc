/*
 * Resolves libarchive's functions from the shared library at run time into a table of pointers,
 * kept with any load error in one static that both accessors read.
 */
#include "common/resource/internal/libarchive.h"

#include "common/util/contract/contract.h"
#include "common/util/shared_library.h"

namespace kestro::resource::internal {
namespace {

Result<LibarchiveFunctions> OpenLibarchive() {
  Result<util::SharedLibrary> library = util::SharedLibrary::Open(KESTRO_LIBARCHIVE_SONAME);
  if (!library.ok()) return library.error();
  LibarchiveFunctions functions;
#define KESTRO_LIBARCHIVE_RESOLVE(name) \
  if (Error err = library->Resolve(#name, functions.name)) return err;
  // For archive_read_new this expands to a Resolve of "archive_read_new" into the field of that
  // name; the first failure returns, so a partly filled table never gets out.
  KESTRO_LIBARCHIVE_FUNCTIONS(KESTRO_LIBARCHIVE_RESOLVE)
#undef KESTRO_LIBARCHIVE_RESOLVE
  return functions;
}

const Result<LibarchiveFunctions>& Loaded() {
  // Concurrent first callers wait for this one initialisation; a failure is stored too, so nothing
  // retries it.
  static const Result<LibarchiveFunctions> loaded = OpenLibarchive();
  return loaded;
}

}  // namespace

Result<const LibarchiveFunctions*> LoadLibarchive() {
  const Result<LibarchiveFunctions>& loaded = Loaded();
  if (!loaded.ok()) return loaded.error();
  // Points into the static in Loaded(): callers do not own it.
  return &*loaded;
}

const LibarchiveFunctions& libarchive() {
  const Result<LibarchiveFunctions>& loaded = Loaded();
  util::contract::Assertf(loaded.ok(), "libarchive used before it was loaded: %v", loaded.error());
  return *loaded;
}

}  // namespace kestro::resource::internal
