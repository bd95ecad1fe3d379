// up, preview, destroy and refresh: build the deployment's options from the project and the
// stack, choose the view, confirm when asked to change the stack, run, and report.
#include <unistd.h>

#include <iostream>
#include <memory>
#include <thread>

#include "common/diag/colors/colorize.h"
#include "common/env/flags.h"
#include "common/util/ciutil/ciutil.h"
#include "common/util/cmdutil/diag.h"
#include "common/util/cmdutil/term.h"
#include "engine/cli/commands.h"
#include "engine/display/json_sink.h"
#include "engine/display/live_sink.h"
#include "engine/display/plain_sink.h"
#include "engine/state/snapshot.h"
#include "engine/state/stack_tools.h"

namespace kestro::engine::cli {
namespace {

namespace colors = diag::colors;

bool InCI() {
  for (const auto& [name, detector] : util::ciutil::Detectors()) {
    if (detector->IsCI()) return true;
  }
  return false;
}

// The live view on an interactive terminal with colour; plain lines otherwise (NO_COLOR, output
// to a file or pipe, TERM=dumb, a CI service); JSON when asked.
std::unique_ptr<EventSink> MakeSink(const DeploymentOptions& run, bool json) {
  const Command command = run.command;
  if (json) return std::make_unique<display::JsonSink>(std::cout);
  const bool live = ::isatty(STDOUT_FILENO) == 1 &&
                    util::cmdutil::GetGlobalColorization() == colors::Always && !InCI();
  if (live) {
    return std::make_unique<display::LiveSink>(std::cout,
                                               display::SinkOptions{.command = command,
                                                                    .color = colors::Always,
                                                                    .stack = run.stack,
                                                                    .project = run.project});
  }
  return std::make_unique<display::PlainSink>(
      std::cout,
      display::SinkOptions{
          .command = command, .color = colors::Never, .stack = run.stack, .project = run.project});
}

// Forwards events and remembers what the end of the run said.
class RecordingSink final : public EventSink {
 public:
  explicit RecordingSink(EventSink& inner) : inner_(inner) {}
  void OnEvent(const Event& event) override {
    if (event.kind == Event::Kind::kSummary) {
      summary_seen_ = true;
      summary_message_ = event.message;
    }
    inner_.OnEvent(event);
  }
  bool summary_seen() const { return summary_seen_; }
  const std::string& summary_message() const { return summary_message_; }

 private:
  EventSink& inner_;
  bool summary_seen_ = false;
  std::string summary_message_;
};

bool Confirm(const std::string& question) {
  std::cout << colors::Colorize(
                   util::cmdutil::GetGlobalColorization(),
                   std::string(colors::SpecPrompt) + question + " [y/N] " + colors::Reset)
            << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes";
}

// Runs one deployment with its view; the exit status.
int Run(const DeploymentOptions& options, bool json, bool* changed = nullptr) {
  std::unique_ptr<EventSink> view = MakeSink(options, json);
  RecordingSink sink(*view);
  Result<DeploymentResult> result = RunDeployment(options, sink);
  view.reset();  // the live view stops drawing before anything else is written
  if (!result.ok()) return ReportError(result.error());
  if (changed != nullptr) *changed = result->summary.changed();
  if (!result->error) return kExitOk;
  // The view has shown the error with the summary; say it again where it has not, and on
  // standard error for --json, whose standard output is for events only.
  if (json || !sink.summary_seen() || sink.summary_message().empty()) {
    ReportError(result->error);
  }
  if (result->program_exit_status > 0 &&
      result->error.Message().find("exited with status") == std::string::npos) {
    std::ostream& out = json ? std::cerr : std::cout;
    out << "The program exited with status " << result->program_exit_status << ".\n";
  }
  return kExitFailed;
}

// What destroy would delete, dependents first: one line per resource of the state. Secrets stay
// encrypted (no crypter), and only types and names are shown.
int ShowDestroyPlan(const StackContext& ctx) {
  Result<std::string> text = ExportStack(ctx.project.dir, ctx.stack);
  if (!text.ok()) {
    std::cout << "The stack " << ctx.stack << " has no resources.\n";
    return kExitOk;
  }
  Result<Snapshot> snapshot = DecodeSnapshot(*text, nullptr);
  if (!snapshot.ok()) return ReportError(snapshot.error());
  const std::string color = util::cmdutil::GetGlobalColorization();
  std::cout << "Destroying stack " << ctx.stack << " deletes:\n";
  for (auto it = snapshot->resources.rbegin(); it != snapshot->resources.rend(); ++it) {
    const size_t sep = it->urn.rfind("::");
    const std::string name = sep == std::string::npos ? it->urn : it->urn.substr(sep + 2);
    std::cout << colors::Colorize(color, std::string("  ") + colors::SpecDelete + "- " + it->type +
                                             " " + name + colors::Reset)
              << "\n";
  }
  return kExitOk;
}

}  // namespace

int ReportError(const Error& err) {
  util::cmdutil::Diag().Errorf(diag::Diag{.Message = err.Message(), .Raw = true});
  return kExitFailed;
}

int RunDeploy(Command command, const CommonFlags& common, const DeployFlags& flags) {
  Result<StackContext> ctx = OpenStack(common, /*must_exist=*/true);
  if (!ctx.ok()) return ReportError(ctx.error());

  DeploymentOptions options;
  options.command = command;
  options.project = ctx->project.name;
  options.stack = ctx->stack;
  options.project_dir = ctx->project.dir;
  const unsigned cores = std::thread::hardware_concurrency();
  options.parallel =
      flags.parallel > 0 ? flags.parallel : (cores > 0 ? static_cast<int>(cores) : 1);
  if (command == Command::kUp || command == Command::kPreview) {
    Result<std::filesystem::path> program = project::FindProgram(ctx->project);
    if (!program.ok()) return ReportError(program.error());
    options.program = *program;
  }
  Result<std::shared_ptr<const secrets::AesGcmCrypter>> crypter = ctx->Crypter();
  if (!crypter.ok()) return ReportError(crypter.error());
  options.crypter = *crypter;
  Result<project::ResolvedConfig> config = ctx->settings.Resolve(**crypter);
  if (!config.ok()) return ReportError(config.error());
  options.config = std::move(config->values);
  options.secret_keys = std::move(config->secret_keys);

  const bool changes_stack = command == Command::kUp || command == Command::kDestroy;
  if (!changes_stack || flags.yes || env::SkipConfirmations().Value()) {
    return Run(options, flags.json);
  }
  if (flags.json || !util::cmdutil::InteractiveTerminal()) {
    std::cerr << "kestro " << CommandName(command)
              << ": no terminal to confirm the changes on; pass --yes to "
              << (command == Command::kUp ? "update" : "destroy") << " the stack without asking\n";
    return kExitUsage;
  }
  if (command == Command::kUp) {
    DeploymentOptions preview = options;
    preview.command = Command::kPreview;
    bool changed = true;
    if (int status = Run(preview, false, &changed); status != kExitOk) return status;
    if (changed && !Confirm("Do you want to perform this update?")) {
      std::cout << "Update cancelled.\n";
      return kExitFailed;
    }
  } else {
    if (int status = ShowDestroyPlan(*ctx); status != kExitOk) return status;
    if (!Confirm("Do you want to destroy the stack?")) {
      std::cout << "Destroy cancelled.\n";
      return kExitFailed;
    }
  }
  return Run(options, false);
}

}  // namespace kestro::engine::cli
