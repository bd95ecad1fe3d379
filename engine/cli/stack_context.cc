/*
 * Finds the project and decides which stack a command works on. OpenStack loads the project from
 * --cwd or the working directory, then takes the stack from --stack, from the selection file or
 * from the default, in that order, and loads its settings. The selection is one line in
 * `.kestro/current-stack`, written by SelectStack and read back by SelectedStack.
 */
#include "engine/cli/stack_context.h"

#include <system_error>

#include "engine/project/files.h"

namespace kestro::engine::cli {
namespace {

std::filesystem::path SelectionFile(const project::Project& project) {
  return project.dir / ".kestro" / "current-stack";
}

}  // namespace

// The `ec` overload makes an unreadable state path count as absent instead of throwing.
bool StackContext::Exists() const {
  std::error_code ec;
  return settings.exists() || std::filesystem::exists(StateFile(), ec);
}

Result<std::shared_ptr<const secrets::AesGcmCrypter>> StackContext::Crypter() const {
  return secrets::NewStackCrypter(project.name, stack);
}

Result<project::Project> OpenProject(const CommonFlags& flags) {
  const std::filesystem::path start =
      flags.cwd.empty() ? std::filesystem::current_path() : std::filesystem::path(flags.cwd);
  Result<std::filesystem::path> dir = project::FindProjectDir(start);
  if (!dir.ok()) return dir.error();
  return project::LoadProject(*dir);
}

// Never fails: a missing, unreadable or unsafe selection gives the default. The name goes into
// file paths, hence the check on what the file holds.
std::string SelectedStack(const project::Project& project) {
  Result<std::string> text = project::ReadFile(SelectionFile(project));
  if (!text.ok()) return kDefaultStack;
  // Removes the newline SelectStack adds, so "qa\n" reads as "qa".
  std::string name = *text;
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  return secrets::IsSafeName(name) ? name : kDefaultStack;
}

Error SelectStack(const project::Project& project, const std::string& stack) {
  std::error_code ec;
  std::filesystem::create_directories(SelectionFile(project).parent_path(), ec);
  if (ec)
    return Errorf("creating %s: %s", SelectionFile(project).parent_path().string(), ec.message());
  return project::WriteFileAtomic(SelectionFile(project), stack + "\n");
}

Result<StackContext> OpenStack(const CommonFlags& flags, bool must_exist) {
  Result<project::Project> project = OpenProject(flags);
  if (!project.ok()) return project.error();
  StackContext ctx;
  ctx.stack = flags.stack.empty() ? SelectedStack(*project) : flags.stack;
  Result<project::StackSettings> settings = project::StackSettings::Load(*project, ctx.stack);
  if (!settings.ok()) return settings.error();
  // Moved only now, because Load above still needs the project; Exists below needs both fields in
  // place.
  ctx.project = std::move(*project);
  ctx.settings = std::move(*settings);
  if (must_exist && !ctx.Exists()) {
    return Errorf("no stack named %q in project %q: create it with `kestro stack init %s`",
                  ctx.stack, ctx.project.name, ctx.stack);
  }
  return ctx;
}

}  // namespace kestro::engine::cli
