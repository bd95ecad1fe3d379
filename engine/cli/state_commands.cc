#include "engine/cli/commands.h"
namespace kestro::engine::cli {
int StackOutput(const CommonFlags&, const std::string&, bool, bool) {
  return ReportError(NewError("pending"));
}
int StackExport(const CommonFlags&, const std::string&) { return ReportError(NewError("pending")); }
int StackImport(const CommonFlags&, const std::string&) { return ReportError(NewError("pending")); }
}  // namespace kestro::engine::cli
