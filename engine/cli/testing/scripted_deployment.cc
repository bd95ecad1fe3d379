// A stand-in for the engine, linked into `kestro_scripted` so the command line can be tested on
// its own: RunDeployment writes the options it was given to $KESTRO_SCRIPTED_OPTIONS (as JSON)
// and plays a fixed run of one bucket. With $KESTRO_SCRIPTED_FAIL set the bucket's step fails and
// the program exits with status 32; with $KESTRO_SCRIPTED_REFUSE set the run cannot begin.
#include <cstdlib>
#include <fstream>

#include "engine/deploy/deployment.h"

namespace kestro::engine {

// Plays its events on the calling thread in a fixed order: start, step, diagnostic, then the
// ending that `fail` selects, and the summary last.
Result<DeploymentResult> RunDeployment(const DeploymentOptions& options, EventSink& sink) {
  // Comes before the refusal, so the options of a refused run are recorded too.
  if (const char* path = std::getenv("KESTRO_SCRIPTED_OPTIONS")) {
    nlohmann::json j = {{"command", static_cast<int>(options.command)},
                        {"project", options.project},
                        {"stack", options.stack},
                        {"project_dir", options.project_dir.string()},
                        {"program", options.program.string()},
                        {"parallel", options.parallel},
                        {"config", options.config},
                        {"secret_keys", options.secret_keys},
                        {"crypter", options.crypter != nullptr}};
    // Appends one line per call. A confirmed `up` calls this twice, so the file gets a preview
    // line and then an update line.
    std::ofstream(path, std::ios::app) << j.dump() << "\n";
  }
  // Returns an error in place of a result, before any event, so the caller meets a run without a
  // summary.
  if (std::getenv("KESTRO_SCRIPTED_REFUSE") != nullptr) {
    return NewError("the stack is locked by another deployment");
  }
  const bool fail = std::getenv("KESTRO_SCRIPTED_FAIL") != nullptr;
  const bool preview = options.command == Command::kPreview;
  // Fills in the fields the bucket's events share. The stack in the URN is fixed and does not
  // follow options.stack.
  auto event = [](Event::Kind kind) {
    Event e;
    e.kind = kind;
    e.urn = "urn:kestro:dev::bucket::aws:s3/bucket:Bucket::my-bucket";
    e.type = "aws:s3/bucket:Bucket";
    e.name = "my-bucket";
    e.op = Operation::kUpdate;
    return e;
  };
  Event start;
  start.kind = Event::Kind::kStart;
  start.message = "Updating stack " + options.stack;
  sink.OnEvent(start);
  Event step = event(Event::Kind::kStepStarted);
  PropertyChange change;
  change.kind = PropertyChange::Kind::kChanged;
  change.key = "region";
  change.old_value = "us-west-2";
  change.new_value = "eu-west-1";
  step.diff.push_back(change);
  sink.OnEvent(step);
  Event log = event(Event::Kind::kDiagnostic);
  log.severity = "info";
  log.message = "moving the bucket";
  sink.OnEvent(log);

  DeploymentResult result;
  // Built here but sent later: before the outputs on success, after the error diagnostic on
  // failure.
  Event end = event(fail ? Event::Kind::kStepFailed : Event::Kind::kStepFinished);
  end.elapsed_seconds = 0.1;
  Event summary;
  summary.kind = Event::Kind::kSummary;
  if (fail) {
    end.message = "the region is not available";
    Event error;
    error.kind = Event::Kind::kDiagnostic;
    error.severity = "error";
    error.message = "an unhandled error occurred: program failed: \nboom";
    sink.OnEvent(error);
    // The returned Result is still ok; the failure travels inside it, next to the exit status and
    // the summary. This text lacks "exited with status", so the command line adds its own line
    // about status 32.
    result.error = NewError("updating my-bucket: the region is not available");
    result.program_exit_status = 32;
    // With the error repeated in the summary, the command line does not report it again unless
    // --json is on.
    summary.message = result.error.Message();
  } else {
    result.summary.updated = 1;
    result.program_exit_status = preview ? 0 : 0;
    // The result holds plain values and lists the secret keys apart, while the outputs event
    // carries the mask.
    result.outputs = {{"bucketID", "my-bucket-1234"}, {"token", "hunter2"}};
    result.secret_outputs = {"token"};
    Event outputs;
    outputs.kind = Event::Kind::kOutputs;
    outputs.outputs = {
        {"bucketID", preview ? "04da6b54-80e4-46f7-96ec-b56ff0331ba9" : "my-bucket-1234"},
        {"token", "[secret]"}};
    sink.OnEvent(end);
    sink.OnEvent(outputs);
  }
  if (fail) sink.OnEvent(end);
  // Copied after the branches, so it includes the update counted on success and stays at its
  // defaults on failure.
  summary.summary = result.summary;
  sink.OnEvent(summary);
  return result;
}

}  // namespace kestro::engine
