// kestro: runs deployment programs against the local engine and manages their stacks.
#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "common/util/cmdutil/diag.h"
#include "engine/cli/commands.h"

namespace kestro::engine::cli {
namespace {

// Putting the same two options on the app and on each subcommand lets them stand on either side of
// the command name: `kestro -s qa up` and `kestro up -s qa` both end in common.stack. An option
// that is not given leaves its field alone, so the registrations do not clear one another.
void AddCommonFlags(CLI::App& cmd, CommonFlags& common) {
  cmd.add_option("--cwd,-C", common.cwd, "Run as if started in this directory");
  cmd.add_option("--stack,-s", common.stack,
                 "The stack to use (default: the selected one, or dev)");
}

// Without `confirms` the flag is not registered, which makes `kestro preview --yes` a usage error
// instead of a flag without effect.
void AddDeployFlags(CLI::App& cmd, DeployFlags& flags, bool confirms) {
  if (confirms)
    cmd.add_flag("--yes,-y", flags.yes, "Go ahead without showing a preview and asking");
  // The check refuses `-p 0`. RunDeploy takes a value above 0 as given and otherwise falls back to
  // the number of cores.
  cmd.add_option("--parallel,-p", flags.parallel,
                 "Operations to run at once (default: the number of cores)")
      ->check(CLI::PositiveNumber);
  cmd.add_flag("--json", flags.json, "Write one JSON object per event on standard output");
}

// The options are bound to locals of this function and the callbacks capture those locals by
// reference, so they have to outlive app.parse, which fills them and then runs the callbacks. A
// callback hands its exit status back through `status`.
int Main(int argc, char** argv) {
  CLI::App app{"kestro: deploy a program's resources into the local emulated cloud", "kestro"};
  app.require_subcommand(1);
  // Has to come before the subcommands are added, since they inherit the setting when created: an
  // option a subcommand does not know is then tried on its parent.
  app.fallthrough();
  CommonFlags common;
  AddCommonFlags(app, common);
  int status = kExitOk;

  // The deploy commands can share one set of flags because a single command runs per invocation.
  DeployFlags deploy;
  struct DeployCommand {
    const char* name;
    const char* help;
    Command command;
    bool confirms;
  } deploy_commands[] = {
      {"up", "Create or update the stack's resources as the program declares them", Command::kUp,
       true},
      {"preview", "Show what `up` would do, changing nothing", Command::kPreview, false},
      {"destroy", "Delete every resource of the stack", Command::kDestroy, true},
      {"refresh", "Read the stack's resources back into its state", Command::kRefresh, false},
  };
  for (const DeployCommand& d : deploy_commands) {
    CLI::App* cmd = app.add_subcommand(d.name, d.help);
    AddCommonFlags(*cmd, common);
    AddDeployFlags(*cmd, deploy, d.confirms);
    // `command` is copied into the callback because `d` is gone by the time app.parse calls it;
    // `common` and `deploy` last as long as Main.
    cmd->callback([&, command = d.command] { status = RunDeploy(command, common, deploy); });
  }

  // config
  CLI::App* config = app.add_subcommand("config", "Show or change the stack's configuration");
  AddCommonFlags(*config, common);
  // `show_secrets` and `json` also serve `stack output` further down, and `key` serves get, set
  // and rm.
  bool show_secrets = false, json = false, secret = false;
  std::string key, value;
  config->add_flag("--show-secrets", show_secrets, "Show secret values in the clear");
  config->add_flag("--json", json, "Write the configuration as JSON");
  CLI::App* config_get = config->add_subcommand("get", "Print one configuration value");
  config_get->add_option("KEY", key, "The key ([namespace:]name)")->required();
  CLI::App* config_set = config->add_subcommand("set", "Set a configuration value");
  config_set->add_flag("--secret", secret, "Store the value encrypted");
  config_set->add_option("KEY", key, "The key ([namespace:]name)")->required();
  // Tells a VALUE that was left out from one given as an empty string, which value.empty() could
  // not.
  bool value_given = false;
  config_set
      ->add_option("VALUE", value,
                   "The value; read from standard input when left out (so that a secret is not "
                   "on the command line)")
      ->each([&](const std::string&) { value_given = true; });
  CLI::App* config_rm = config->add_subcommand("rm", "Remove a configuration value");
  config_rm->add_option("KEY", key, "The key ([namespace:]name)")->required();
  for (CLI::App* sub : {config_get, config_set, config_rm}) AddCommonFlags(*sub, common);
  config_get->callback([&] { status = ConfigGet(common, key); });
  // Runs once the whole line is parsed, so `secret` is right even when --secret follows KEY. A
  // failed read returns before ConfigSet, and nothing is stored.
  config_set->callback([&] {
    if (!value_given) {
      Result<std::string> read = ReadValue(secret);
      if (!read.ok()) {
        status = ReportError(read.error());
        return;
      }
      value = std::move(*read);
    }
    status = ConfigSet(common, key, value, secret);
  });
  config_rm->callback([&] { status = ConfigRemove(common, key); });
  // CLI11 also runs the parent's callback, after the one of the chosen subcommand. Without this
  // check `kestro config set a b` would print the list as well and replace the status of
  // ConfigSet.
  config->callback([&] {
    if (config->get_subcommands().empty()) status = ConfigList(common, show_secrets, json);
  });

  // stack
  CLI::App* stack = app.add_subcommand("stack", "Create, list and inspect stacks");
  // `config` alone lists the configuration, but `stack` alone has no action, so it is a usage
  // error.
  stack->require_subcommand(1);
  AddCommonFlags(*stack, common);
  // Left empty, `name` makes StackOutput show all outputs, and `file` selects standard output or
  // input.
  std::string name, file;
  CLI::App* stack_init = stack->add_subcommand("init", "Create a stack and select it");
  stack_init->add_option("NAME", name, "The stack's name")->required();
  CLI::App* stack_select = stack->add_subcommand("select", "Select the stack commands use");
  stack_select->add_option("NAME", name, "The stack's name")->required();
  CLI::App* stack_ls = stack->add_subcommand("ls", "List the project's stacks");
  CLI::App* stack_output = stack->add_subcommand("output", "Show the stack's outputs");
  stack_output->add_option("NAME", name, "One output: its value alone is printed");
  stack_output->add_flag("--show-secrets", show_secrets, "Show secret outputs in the clear");
  stack_output->add_flag("--json", json, "Write the outputs as JSON");
  CLI::App* stack_export = stack->add_subcommand("export", "Write the stack's state as JSON");
  stack_export->add_option("--file", file, "Write to this file instead of standard output");
  CLI::App* stack_import = stack->add_subcommand("import", "Replace the stack's state");
  stack_import->add_option("--file", file, "Read from this file instead of standard input");
  for (CLI::App* sub :
       {stack_init, stack_select, stack_ls, stack_output, stack_export, stack_import}) {
    AddCommonFlags(*sub, common);
  }
  stack_init->callback([&] { status = StackInit(common, name); });
  stack_select->callback([&] { status = StackSelect(common, name); });
  stack_ls->callback([&] { status = StackList(common); });
  stack_output->callback([&] { status = StackOutput(common, name, show_secrets, json); });
  stack_export->callback([&] { status = StackExport(common, file); });
  stack_import->callback([&] { status = StackImport(common, file); });

  // A request for --help arrives here as an exception too: app.exit prints the text and returns 0
  // for it. CLI11's other codes become kExitUsage. A command that fails does not throw but leaves
  // its code in `status`.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }
  return status;
}

}  // namespace
}  // namespace kestro::engine::cli

int main(int argc, char** argv) { return kestro::engine::cli::Main(argc, argv); }
