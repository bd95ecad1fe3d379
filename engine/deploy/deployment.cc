/*
 * Runs one deployment from loading the stack's state to the final summary. Run locks the stack,
 * loads the old records, then runs the program, deletes or refreshes, while PutLocked and
 * RemoveLocked keep the current records up to date under `mu_`. Each change they report to the
 * state writer yields a generation number, which AfterDurable uses to delay a callback until that
 * change is stored. A preview takes the same path with neither lock nor writer, so its plan stays
 * in memory.
 */
#include "engine/deploy/deployment.h"

#include "engine/deploy/deployment_internal.h"
#include "engine/server/program.h"

// Events are built with designated initializers naming only the fields they use; the others keep
// their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kestro::engine {

Result<DeploymentResult> RunDeployment(const DeploymentOptions& options, EventSink& sink) {
  deploy_internal::Deployment deployment(options, sink);
  return deployment.Run();
}

}  // namespace kestro::engine

namespace kestro::engine::deploy_internal {

// Data is kept apart per stack: project `/work/app` with stack `qa` uses
// `/work/app/.kestro/data/qa`.
Deployment::Deployment(const DeploymentOptions& options, EventSink& sink)
    : opts_(options), sink_(sink), preview_(options.command == Command::kPreview) {
  host_.project = opts_.project;
  host_.stack = opts_.stack;
  host_.data_dir = opts_.project_dir / ".kestro" / "data" / opts_.stack;
}

// An error is returned only when the run could not begin or its program could not be started.
// Later failures go into result.error, so the caller still gets the summary and the outputs.
Result<DeploymentResult> Deployment::Run() {
  const auto start = Clock::now();
  if (!opts_.crypter) return NewError("the deployment needs a secrets crypter");
  if (opts_.project.empty()) return NewError("the deployment needs a project name");
  if (!IsValidStackName(opts_.stack)) return Errorf("invalid stack name %q", opts_.stack);
  storage_ = NewDirectoryStorage(opts_.project_dir);
  // Locked before the state is read, so another deployment cannot change it between the read and
  // the first write.
  if (!preview_) {
    Result<std::unique_ptr<StackLock>> lock = storage_->Lock(opts_.stack);
    if (!lock.ok()) return lock.error();
    lock_ = *std::move(lock);
  }
  if (Error err = LoadState()) return err;
  // Created after LoadState, so loading does not count as a change. A null `writer_` is also how
  // PutLocked recognizes a preview.
  if (!preview_) {
    writer_ = std::make_unique<StateWriter>(*storage_, opts_.stack, [this] { return Records(); });
  }
  pool_ = std::make_unique<StepPool>(std::max(1, opts_.parallel));

  Emit({.kind = Event::Kind::kStart,
        .message = Sprintf("%s %s", CommandName(opts_.command), opts_.stack)});

  DeploymentResult result;
  Error failure;
  switch (opts_.command) {
    case Command::kUp:
    case Command::kPreview: {
      Result<int> status = RunProgram();
      if (!status.ok()) return status.error();
      result.program_exit_status = *status;
      // A failed step comes first, as it is often the reason the program then exits with an error.
      // Deletion waits until both are clear: a program that stopped halfway has not declared all
      // its resources, and the rest would seem unwanted.
      failure = FirstStepError();
      if (!failure) failure = program_error_;
      if (!failure) failure = DeleteUnclaimed();
      break;
    }
    case Command::kDestroy:
      failure = DeleteAll();
      break;
    case Command::kRefresh:
      failure = RefreshAll();
      break;
  }
  // Steps finish before the flush, so their last records are part of what is written. From here on
  // an error counts only if no earlier one was found.
  pool_->Drain();
  if (writer_) {
    if (Error err = writer_->Flush(); err && !failure) failure = err;
  }
  for (std::thread& t : calls_) t.join();
  calls_.clear();

  {
    std::lock_guard lock(mu_);
    if (state_error_ && !failure) failure = state_error_;
  }
  {
    std::lock_guard lock(mu_);
    result.summary = summary_;
    json masked = json::object();  // no stack (after a destroy): no outputs
    for (auto& [urn, entry] : current_) {
      // Only the root stack resource has the outputs to report; a nested one of the same type has
      // a parent and is skipped.
      if (entry.record.type != kStackType || !entry.record.parent.empty()) continue;
      for (auto it = entry.record.outputs.begin(); it != entry.record.outputs.end(); ++it) {
        if (ContainsSecrets(it.value())) result.secret_outputs.insert(it.key());
        result.outputs[it.key()] = RevealSecrets(it.value());
      }
      masked = MaskSecrets(entry.record.outputs);
    }
    // Emit runs with `mu_` held here, so the order is `mu_`, then `sink_mu_`. Code that takes them
    // the other way round could deadlock.
    Emit({.kind = Event::Kind::kOutputs, .outputs = std::move(masked)});
  }
  result.summary.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.error = failure;
  Emit({.kind = Event::Kind::kSummary,
        .message = failure ? failure.Message() : "",
        .summary = result.summary});
  return result;
}

// The sink sees one event at a time, so a line of program output cannot cut into another event.
void Deployment::Emit(Event e) {
  std::lock_guard lock(sink_mu_);
  sink_.OnEvent(e);
}

Error Deployment::LoadState() {
  Result<std::optional<std::string>> text = storage_->Read(opts_.stack);
  if (!text.ok()) return text.error();
  // A stack without a stored state starts with no records.
  if (!text->has_value()) return Error();
  Result<Snapshot> snapshot = DecodeSnapshot(**text, opts_.crypter.get());
  if (!snapshot.ok()) return Errorf("reading the state of %q: %w", opts_.stack, snapshot.error());
  for (ResourceRecord& r : snapshot->resources) {
    // Records are keyed by URN. A second one would be dropped from `current_` while `by_seq_`
    // listed it twice.
    if (old_.count(r.urn)) {
      return Errorf(
          "the state of %q lists %s twice; repair it (kestro stack export, fix, "
          "import)",
          opts_.stack, r.urn);
    }
    old_order_.push_back(r.urn);
    Result<std::string> encoded = EncodeRecord(r, *opts_.crypter);
    if (!encoded.ok()) return encoded.error();
    // Sequence numbers follow the order of the file, and Records writes in that order. The text is
    // encoded once here and reused for as long as the record does not change.
    Entry entry{r, std::make_shared<const std::string>(*std::move(encoded)), next_seq_++};
    by_seq_[entry.seq] = r.urn;
    old_.emplace(r.urn, r);
    current_.emplace(r.urn, std::move(entry));
  }
  return Error();
}

// Takes `mu_` itself, so call it without the lock. It copies pointers, not texts; a later update
// swaps in a new string and leaves the ones handed out intact.
std::vector<std::shared_ptr<const std::string>> Deployment::Records() {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<const std::string>> out;
  out.reserve(by_seq_.size());
  for (const auto& [seq, urn] : by_seq_) out.push_back(current_.at(urn).text);
  return out;
}

// The caller holds `mu_`. Returns the generation to wait for, or 0 when there is none: an equal
// record, a failed encoding or a preview.
uint64_t Deployment::PutLocked(ResourceRecord record) {
  auto it = current_.find(record.urn);
  if (it != current_.end() && SameRecord(it->second.record, record)) return 0;
  std::shared_ptr<const std::string> shared;
  if (writer_) {  // a preview keeps its plan in memory only
    Result<std::string> text = EncodeRecord(record, *opts_.crypter);
    if (!text.ok()) {
      // Keeps the first encoding error for Run to report. The maps have not been touched yet, so
      // the former record and its text still match.
      if (!state_error_) state_error_ = text.error();
      return 0;
    }
    shared = std::make_shared<const std::string>(*std::move(text));
  }
  if (it != current_.end()) {
    it->second.record = std::move(record);
    it->second.text = std::move(shared);
  } else {
    // Only a new record gets a number and goes to the end; an updated one keeps its place.
    const uint64_t seq = next_seq_++;
    by_seq_[seq] = record.urn;
    // Copied first, because `record` is moved in the same call that needs its URN as the key.
    std::string urn = record.urn;
    current_.emplace(std::move(urn), Entry{std::move(record), std::move(shared), seq});
  }
  return writer_ ? writer_->Changed() : 0;
}

uint64_t Deployment::RemoveLocked(const std::string& urn) {
  auto it = current_.find(urn);
  if (it == current_.end()) return 0;
  by_seq_.erase(it->second.seq);
  current_.erase(it);
  return writer_ ? writer_->Changed() : 0;
}

// With nothing to wait for, `done` runs at once on the calling thread, so a caller must not hold a
// lock that `done` takes.
void Deployment::AfterDurable(uint64_t gen, StateWriter::Callback done) {
  if (gen == 0 || !writer_) {
    done(Error());
    return;
  }
  writer_->WhenDurable(gen, std::move(done));
}

Result<int> Deployment::RunProgram() {
  // Started before the program, whose environment needs the server's address.
  Result<std::unique_ptr<EngineServer>> server = EngineServer::Start(*this);
  if (!server.ok()) return server.error();
  json config = json::object();
  for (const auto& [k, v] : opts_.config) config[k] = v;
  json secret_keys = json::array();
  for (const std::string& k : opts_.secret_keys) secret_keys.push_back(k);
  ProgramLaunch launch;
  launch.program = opts_.program;
  launch.working_dir = opts_.project_dir;
  launch.env = {{"KESTRO_PROJECT", opts_.project},
                {"KESTRO_STACK", opts_.stack},
                {"KESTRO_CONFIG", config.dump()},
                {"KESTRO_CONFIG_SECRET_KEYS", secret_keys.dump()},
                {"KESTRO_PARALLEL", std::to_string(std::max(1, opts_.parallel))},
                {"KESTRO_DRY_RUN", preview_ ? "true" : "false"},
                {"KESTRO_MONITOR", (*server)->address()},
                {"KESTRO_ENGINE", (*server)->address()},
                {"KESTRO_ORGANIZATION", opts_.organization}};
  Result<std::unique_ptr<RunningProgram>> program =
      RunningProgram::Start(launch, [this](std::string_view stream, std::string line) {
        Emit({.kind = Event::Kind::kProgramOutput,
              .stream = std::string(stream),
              .message = std::move(line)});
      });
  if (!program.ok()) return program.error();
  const ProgramExit exit = (*program)->Wait();
  // Steps and calls the program started still finish, and their answers are sent, before the
  // services stop.
  {
    // The lock is released during each join, so a running call can still add threads. The index
    // and the fresh size() pick those up, where an iterator could be invalidated; each thread is
    // moved out before unlocking.
    std::unique_lock lock(calls_mu_);
    for (size_t i = 0; i < calls_.size(); ++i) {
      std::thread t = std::move(calls_[i]);
      lock.unlock();
      t.join();
      lock.lock();
    }
    calls_.clear();
  }
  pool_->Drain();
  // Stores what the steps recorded before the server stops; Run flushes again after any deletions.
  if (writer_) (void)writer_->Flush();
  (*server)->Shutdown();
  // Kept in `program_error_` instead of returned, so Run can put a failed step ahead of it.
  if (exit.signal != 0) {
    program_error_ = Errorf("the program was killed by signal %d", exit.signal);
  } else if (exit.status != 0) {
    program_error_ = Errorf("the program exited with status %d", exit.status);
  }
  return exit.status;
}

Error Deployment::FirstStepError() {
  std::lock_guard lock(mu_);
  return first_step_error_;
}

}  // namespace kestro::engine::deploy_internal
