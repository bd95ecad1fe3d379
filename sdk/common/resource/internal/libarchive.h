#pragma once

// libarchive, opened when the first archive is read or written instead of linked.
//
// The library and what it brings (compressors, libxml2, ICU, ...) would otherwise load and
// initialise at the start of every program, while only archives use it. The archive reader and
// writer call it through these pointers; each of their entry points loads it first and reports a
// library that cannot be loaded as its error.

#include <archive.h>
#include <archive_entry.h>

#include "common/util/result.h"

namespace kestro::resource::internal {

// The libarchive functions this library calls, by their own names.
#define KESTRO_LIBARCHIVE_FUNCTIONS(X)        \
  X(archive_entry_copy_pathname)              \
  X(archive_entry_filetype)                   \
  X(archive_entry_free)                       \
  X(archive_entry_hardlink)                   \
  X(archive_entry_is_encrypted)               \
  X(archive_entry_new)                        \
  X(archive_entry_pathname)                   \
  X(archive_entry_pathname_utf8)              \
  X(archive_entry_set_filetype)               \
  X(archive_entry_set_mtime)                  \
  X(archive_entry_set_perm)                   \
  X(archive_entry_set_size)                   \
  X(archive_entry_size)                       \
  X(archive_error_string)                     \
  X(archive_filter_code)                      \
  X(archive_read_data)                        \
  X(archive_read_free)                        \
  X(archive_read_new)                         \
  X(archive_read_next_header)                 \
  X(archive_read_open1)                       \
  X(archive_read_open_memory)                 \
  X(archive_read_set_callback_data)           \
  X(archive_read_set_read_callback)           \
  X(archive_read_set_seek_callback)           \
  X(archive_read_set_skip_callback)           \
  X(archive_read_support_filter_gzip)         \
  X(archive_read_support_format_empty)        \
  X(archive_read_support_format_tar)          \
  X(archive_read_support_format_zip_seekable) \
  X(archive_set_error)                        \
  X(archive_write_close)                      \
  X(archive_write_data)                       \
  X(archive_write_finish_entry)               \
  X(archive_write_free)                       \
  X(archive_write_header)                     \
  X(archive_write_new)                        \
  X(archive_write_open2)                      \
  X(archive_write_set_bytes_in_last_block)    \
  X(archive_write_set_format_pax_restricted)  \
  X(archive_write_set_format_zip)             \
  X(archive_write_zip_set_compression_deflate)

struct LibarchiveFunctions {
#define KESTRO_LIBARCHIVE_POINTER(name) decltype(&::name) name = nullptr;
  KESTRO_LIBARCHIVE_FUNCTIONS(KESTRO_LIBARCHIVE_POINTER)
#undef KESTRO_LIBARCHIVE_POINTER
};

// Opens libarchive once for the process (thread-safe) and returns its functions, or why it
// cannot be loaded (the same error on every call).
Result<const LibarchiveFunctions*> LoadLibarchive();

// The functions of the libarchive that `LoadLibarchive` opened. Only for code that runs after
// a successful `LoadLibarchive` (on a reader or writer that one of them created); a contract
// failure otherwise.
const LibarchiveFunctions& libarchive();

}  // namespace kestro::resource::internal
