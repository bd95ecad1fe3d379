// stack init, select and ls: the project's stacks.
#include <iostream>
#include <set>
#include <system_error>

#include "engine/cli/commands.h"
#include "engine/project/files.h"
#include "engine/state/stack_tools.h"

namespace kestro::engine::cli {
namespace {

// The names of the stacks that have a settings file or a state.
Result<std::set<std::string>> StackNames(const project::Project& project) {
  // A set, because a stack with both a settings file and a state is found twice; it also gives
  // StackList its sorted order.
  std::set<std::string> names;
  // With `ec`, a missing configuration directory gives an empty loop instead of an exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(project.stack_config_dir, ec)) {
    const std::string file = entry.path().filename().string();
    constexpr std::string_view kPrefix = "Kestro.", kSuffix = ".yaml";
    // The length test keeps out `Kestro.yaml`, which passes both other tests because prefix and
    // suffix share its dot: 11 characters against 7 + 5 = 12, so the subtraction below would wrap
    // around. `Kestro.qa.yaml` has 14, leaving substr(7, 2), "qa".
    if (file.size() > kPrefix.size() + kSuffix.size() && file.starts_with(kPrefix) &&
        file.ends_with(kSuffix)) {
      std::string name = file.substr(kPrefix.size(), file.size() - kPrefix.size() - kSuffix.size());
      if (secrets::IsSafeName(name)) names.insert(std::move(name));
    }
  }
  Result<std::vector<std::string>> with_state = ListStacks(project.dir);
  if (!with_state.ok()) return with_state.error();
  names.insert(with_state->begin(), with_state->end());
  return names;
}

}  // namespace

// NAME replaces any --stack in a copy of the flags. The settings file is written before the
// selection, so a failed write leaves the earlier selection in place.
int StackInit(const CommonFlags& common, const std::string& name) {
  CommonFlags flags = common;
  flags.stack = name;
  Result<StackContext> ctx = OpenStack(flags, /*must_exist=*/false);
  if (!ctx.ok()) return ReportError(ctx.error());
  // A state without a settings file counts as existing too, so init does not adopt leftover
  // resources under a new stack.
  if (ctx->Exists()) {
    return ReportError(Errorf("stack %q already exists in project %q", name, ctx->project.name));
  }
  const std::string text = "# The settings of stack " + name +
                           ": its configuration, set with `kestro config set KEY VALUE`.\n"
                           "config:\n";
  std::error_code ec;
  std::filesystem::create_directories(ctx->settings.path().parent_path(), ec);
  if (Error err = project::WriteFileAtomic(ctx->settings.path(), text)) return ReportError(err);
  if (Error err = SelectStack(ctx->project, name)) return ReportError(err);
  std::cout << "Created stack " << name << " (" << ctx->settings.path().filename().string()
            << ") and selected it.\n";
  return kExitOk;
}

// Requiring the stack to exist keeps a mistyped name from being stored as the selection.
int StackSelect(const CommonFlags& common, const std::string& name) {
  CommonFlags flags = common;
  flags.stack = name;
  Result<StackContext> ctx = OpenStack(flags, /*must_exist=*/true);
  if (!ctx.ok()) return ReportError(ctx.error());
  if (Error err = SelectStack(ctx->project, name)) return ReportError(err);
  return kExitOk;
}

// Opens the project alone, so the list works even when the selected stack does not exist.
int StackList(const CommonFlags& common) {
  Result<project::Project> project = OpenProject(common);
  if (!project.ok()) return ReportError(project.error());
  // --stack moves the star, which marks the stack that other commands would use with the same
  // flags.
  const std::string selected = common.stack.empty() ? SelectedStack(*project) : common.stack;
  Result<std::set<std::string>> names = StackNames(*project);
  if (!names.ok()) return ReportError(names.error());
  for (const std::string& name : *names) {
    std::cout << name << (name == selected ? " *" : "") << "\n";
  }
  return kExitOk;
}

}  // namespace kestro::engine::cli
