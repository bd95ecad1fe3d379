/*
 * Carries out the single steps of a deployment and records what each one did. RunStep finds a
 * goal's previous record, stops if something the goal refers to has failed, hands over to the step
 * function for its kind and, on success, stores the record that function filled in. Deletion and
 * refresh start from the old records instead: they post steps to the pool and block until all have
 * reported. mu_ is taken to look up goals and to store results but is not held during provider
 * calls, so slow operations can overlap.
 */
#include "engine/deploy/deployment_internal.h"

// Events are built with designated initializers naming only the fields they use; the others keep
// their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kestro::engine::deploy_internal {

// Returns what PutLocked gives for the stored record, or 0 when the goal failed. On failure the
// new record is dropped and nothing is put in the state, so an earlier record is not overwritten
// by a half-finished one.
uint64_t Deployment::RunStep(Goal& g) {
  const auto start = Clock::now();
  std::optional<ResourceRecord> old;
  {
    std::lock_guard lock(mu_);
    auto it = old_.find(g.urn);
    if (it != old_.end()) {
      old = it->second;
    } else {
      // Renamed or moved: the previous state under an alias nobody else claims.
      for (const std::string& alias : g.alias_urns) {
        auto earlier = old_.find(alias);
        // An alias that is itself the URN of a current goal belongs to that goal. The insert
        // succeeds for one claimant only, so two goals listing the same alias cannot both inherit
        // its record, and DeleteUnclaimed later skips whatever was claimed here.
        if (earlier != old_.end() && !goals_.count(alias) && aliased_.insert(alias).second) {
          old = earlier->second;
          break;
        }
      }
    }
    // A goal whose dependencies failed does not run.
    for (const std::string& ref : References(g)) {
      auto dep = goals_.find(ref);
      if (dep != goals_.end() && dep->second->error) {
        // Failure spreads along references: if A fails, B that depends on A gets an error here,
        // and so does C that depends on B. These goals emit no event of their own and leave
        // first_step_error_ alone, so the root cause stays the reported error.
        g.error = Errorf("%s %q: %s failed: %v", g.type, g.name, ref, dep->second->error);
        return 0;
      }
    }
  }
  ResourceRecord record;
  record.urn = g.urn;
  record.type = g.type;
  record.parent = g.parent;
  record.provider = g.provider;
  record.protect = g.protect;
  record.retain_on_delete = g.retain_on_delete;
  record.delete_before_replace = g.delete_before_replace;
  record.deleted_with = g.deleted_with;
  record.dependencies = g.dependencies;
  record.inputs = g.inputs;

  Event started{.kind = Event::Kind::kStepStarted, .urn = g.urn, .type = g.type, .name = g.name};
  Operation op = Operation::kSame;
  Error err;
  switch (g.kind) {
    case Goal::Kind::kComponent:
    case Goal::Kind::kRemoteComponent:
      err = ComponentStep(g, old, record, op, started);
      break;
    case Goal::Kind::kProvider:
      err = ProviderStep(g, old, record, op, started);
      break;
    case Goal::Kind::kCustom:
      err = CustomStep(g, old, record, op, started);
      break;
    case Goal::Kind::kRead:
      err = ReadStep(g, record, op, started);
      break;
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  // The step functions set op before they can fail in a provider operation such as Create or
  // Update, so the failure event names the operation that was under way. An error before that
  // point is reported as kSame.
  if (err) {
    g.error = err;
    std::lock_guard lock(mu_);
    if (!first_step_error_) first_step_error_ = err;
    Emit({.kind = Event::Kind::kStepFailed,
          .urn = g.urn,
          .type = g.type,
          .name = g.name,
          .op = op,
          .message = err.Message(),
          .elapsed_seconds = elapsed});
    return 0;
  }
  g.id = record.id;
  g.outputs = record.outputs;
  std::lock_guard lock(mu_);
  // Forgets the entry held under this provider's URN once its step has succeeded, so nothing set
  // up from earlier inputs is picked up from there afterwards.
  if (g.kind == Goal::Kind::kProvider) instances_.erase(g.urn);
  Count(op);
  Emit({.kind = Event::Kind::kStepFinished,
        .urn = g.urn,
        .type = g.type,
        .name = g.name,
        .op = op,
        .elapsed_seconds = elapsed,
        .outputs = MaskSecrets(record.outputs)});
  // The record was inherited through an alias: drop the old URN and store the new one under the
  // same lock, so that nobody who takes mu_ sees the resource twice or not at all.
  if (old && old->urn != g.urn) RemoveLocked(old->urn);
  return PutLocked(std::move(record));
}

// A provider reference has the form URN::ID. Only the URN part is returned, since goals_ is keyed
// by URN.
std::vector<std::string> Deployment::References(const Goal& g) const {
  std::vector<std::string> refs = g.dependencies;
  if (!g.parent.empty()) refs.push_back(g.parent);
  if (!g.provider.empty()) refs.push_back(ProviderUrnOf(g.provider));
  return refs;
}

// Changes summary_ without locking; the callers here already hold mu_. Updates and refreshes share
// one counter.
void Deployment::Count(Operation op) {
  switch (op) {
    case Operation::kSame:
      ++summary_.same;
      break;
    case Operation::kCreate:
      ++summary_.created;
      break;
    case Operation::kUpdate:
    case Operation::kRefresh:
      ++summary_.updated;
      break;
    case Operation::kReplace:
      ++summary_.replaced;
      break;
    case Operation::kDelete:
      ++summary_.deleted;
      break;
    case Operation::kRead:
      ++summary_.read;
      break;
  }
}

void Deployment::StartStep(Event& e, Operation op) {
  e.op = op;
  Emit(e);
}

Error Deployment::ComponentStep(Goal& g, const std::optional<ResourceRecord>& old,
                                ResourceRecord& record, Operation& op, Event& started) {
  record.custom = false;
  if (g.kind == Goal::Kind::kRemoteComponent) {
    Result<std::shared_ptr<Provider>> provider = ProviderInstance(ProviderUrnOf(g.provider));
    if (!provider.ok()) return provider.error();
    // A remote component is constructed on each run, even if its inputs are unchanged, and its
    // outputs come from that call rather than from the old record. The deployment passes itself
    // along for the provider to use while constructing.
    Result<json> outputs = (*provider)->Construct(g.type, g.name, g.inputs, *this);
    if (!outputs.ok()) return Errorf("constructing %s %q: %w", g.type, g.name, outputs.error());
    record.outputs = *std::move(outputs);
  } else if (old) {
    record.outputs = old->outputs;  // kept until the program registers new ones
  }
  // A component is never replaced: changed inputs, or a changed type after a rename, count as an
  // update.
  if (!old) {
    op = Operation::kCreate;
  } else if (old->inputs != record.inputs || old->type != record.type) {
    op = Operation::kUpdate;
    started.diff = DiffInputs(old->inputs, record.inputs, {});
  }
  StartStep(started, op);
  return Error();
}

Error Deployment::ProviderStep(Goal& g, const std::optional<ResourceRecord>& old,
                               ResourceRecord& record, Operation& op, Event& started) {
  record.custom = true;
  auto plugin = Plugin(g.type.substr(kProvidersPrefix.size()));
  Result<CheckResult> checked = plugin->CheckConfig(RevealSecrets(g.inputs), g.config_hint);
  if (!checked.ok()) return checked.error();
  if (!checked->failures.empty()) {
    std::string reasons;
    for (const CheckFailure& f : checked->failures)
      reasons += (reasons.empty() ? "" : "; ") + f.reason;
    StartStep(started, old ? Operation::kSame : Operation::kCreate);
    op = old ? Operation::kSame : Operation::kCreate;
    return Errorf("configuring the provider %s: %s", g.urn, reasons);
  }
  // CheckConfig received and returned plain values, so the keys that were secret in the goal are
  // sealed again before anything is stored. A provider's outputs are simply its checked inputs.
  record.inputs = SealOutputs(checked->inputs, SecretKeys(g.inputs));
  record.outputs = record.inputs;
  if (!old || old->id.empty()) {
    op = Operation::kCreate;
    record.id = NewProviderId();
  } else {
    // The ID survives a change of configuration, so references of the form URN::ID that other
    // resources hold to this provider stay valid.
    record.id = old->id;
    if (old->inputs != record.inputs) {
      op = Operation::kUpdate;
      started.diff = DiffInputs(old->inputs, record.inputs, {});
    }
  }
  StartStep(started, op);
  return Error();
}

// Brings one resource to its goal: check the inputs, then create, or diff against the old record
// and keep, update or replace. The provider works on revealed values throughout, and everything it
// returns is sealed again before it goes into the record. The caller stores the record only if
// this returns no error.
Error Deployment::CustomStep(Goal& g, const std::optional<ResourceRecord>& old,
                             ResourceRecord& record, Operation& op, Event& started) {
  record.custom = true;
  const std::string provider_urn = ProviderUrnOf(g.provider);
  std::string provider_id;
  {
    std::lock_guard lock(mu_);
    auto it = goals_.find(provider_urn);
    if (it != goals_.end()) provider_id = it->second->id;
  }
  // Skips the URN and the two colons: with a URN of 40 characters the ID starts at index 42. An
  // unknown ID is let through, and the record is then given the ID that the provider's goal holds.
  const std::string sent_id = g.provider.substr(provider_urn.size() + 2);
  if (sent_id != UnknownValue() && sent_id != provider_id) {
    return Errorf("%s %q: the provider reference %s does not match the provider's ID %q", g.type,
                  g.name, g.provider, provider_id);
  }
  record.provider = provider_urn + "::" + provider_id;
  Result<std::shared_ptr<Provider>> provider = ProviderInstance(provider_urn);
  if (!provider.ok()) return provider.error();

  json news = g.inputs;
  if (old) {
    // An ignored key keeps its old value, or stays absent if it was absent before. With old inputs
    // {size: 1}, new inputs {size: 2, tag: "a"} and both keys ignored, the provider is sent {size:
    // 1}. On a first creation there is nothing to keep, so the list has no effect.
    for (const std::string& key : g.ignore_changes) {
      if (old->inputs.contains(key)) {
        news[key] = old->inputs[key];
      } else {
        news.erase(key);
      }
    }
  }
  // Taken after the ignored keys were merged, so a secret value carried over from the old inputs
  // is still treated as secret. This set seals the outputs; the inputs are sealed without the
  // extra secret_outputs keys.
  std::set<std::string> secret_keys = SecretKeys(news);
  for (const std::string& k : g.secret_outputs) secret_keys.insert(k);
  const json olds = old ? RevealSecrets(old->inputs) : json();
  Result<CheckResult> checked = (*provider)->Check(g.type, g.name, olds, RevealSecrets(news));
  if (!checked.ok()) return Errorf("%s %q: %w", g.type, g.name, checked.error());
  if (!checked->failures.empty()) {
    std::string reasons;
    for (const CheckFailure& f : checked->failures) {
      reasons += Sprintf("%s%s: %s", reasons.empty() ? "" : "; ", f.property, f.reason);
    }
    return Errorf("%s %q: invalid inputs: %s", g.type, g.name, reasons);
  }
  const json& inputs = checked->inputs;
  record.inputs = SealOutputs(inputs, SecretKeys(news));

  if (!old || old->id.empty()) {
    op = Operation::kCreate;
    StartStep(started, op);
    Result<CreateResult> made = (*provider)->Create(g.type, inputs, preview_);
    if (!made.ok()) return Errorf("creating %s %q: %w", g.type, g.name, made.error());
    record.id = made->id;
    record.outputs = SealOutputs(made->outputs, secret_keys);
    return Error();
  }
  Result<DiffResult> diff =
      (*provider)->Diff(g.type, old->id, olds, RevealSecrets(old->outputs), inputs);
  if (!diff.ok()) return Errorf("diffing %s %q: %w", g.type, g.name, diff.error());
  std::set<std::string> replace_keys = diff->replace_keys;
  // Listed keys force a replacement only if the provider reports them as changed. With
  // changed_keys {a, b}, no replace_keys and a goal listing {b, c}, the result is {b}, and what
  // would have been an update becomes a replacement.
  for (const std::string& key : g.replace_on_changes) {
    if (diff->changed_keys.count(key)) replace_keys.insert(key);
  }
  // Both conditions are needed: a key that demands replacement wins even over a provider that
  // answers kNone. In the unchanged case the ID and outputs are carried over, but the newly
  // checked inputs are still recorded.
  if (diff->change == DiffResult::Change::kNone && replace_keys.empty()) {
    op = Operation::kSame;
    StartStep(started, op);
    record.id = old->id;
    record.outputs = old->outputs;
    return Error();
  }
  started.diff = DiffInputs(old->inputs, record.inputs, replace_keys);
  if (replace_keys.empty()) {
    op = Operation::kUpdate;
    StartStep(started, op);
    Result<json> outputs =
        (*provider)->Update(g.type, old->id, RevealSecrets(old->outputs), inputs, preview_);
    if (!outputs.ok()) return Errorf("updating %s %q: %w", g.type, g.name, outputs.error());
    record.id = old->id;
    record.outputs = SealOutputs(*std::move(outputs), secret_keys);
    return Error();
  }
  op = Operation::kReplace;
  StartStep(started, op);
  // The old record's flag decides, not the goal's new one. The test comes before the preview
  // branch, so a preview reports the refusal as well.
  if (old->protect) {
    return Errorf(
        "%s %q must be replaced, but it is protected; remove its protect option "
        "first",
        g.type, g.name);
  }
  // The old resource is deleted through the provider that its record names, which may differ from
  // the new one when the goal has switched providers. Without a recorded provider, the current one
  // is used.
  Result<std::shared_ptr<Provider>> old_provider =
      old->provider.empty() ? provider : ProviderInstance(ProviderUrnOf(old->provider));
  if (!old_provider.ok()) return old_provider.error();
  // A preview asks only for the expected outputs: nothing is deleted and the record's ID stays
  // empty.
  if (preview_) {
    Result<CreateResult> made = (*provider)->Create(g.type, inputs, true);
    if (!made.ok()) return Errorf("replacing %s %q: %w", g.type, g.name, made.error());
    record.outputs = SealOutputs(made->outputs, secret_keys);
    return Error();
  }
  // Deleting first is for resources that cannot exist side by side with their successor. If this
  // delete fails, nothing has been created and the old record stays in the state.
  if (g.delete_before_replace) {
    if (Error err = (*old_provider)->Delete(g.type, old->id, RevealSecrets(old->outputs))) {
      return Errorf("replacing %s %q: %w", g.type, g.name, err);
    }
  }
  Result<CreateResult> made = (*provider)->Create(g.type, inputs, false);
  if (!made.ok()) return Errorf("replacing %s %q: %w", g.type, g.name, made.error());
  record.id = made->id;
  record.outputs = SealOutputs(made->outputs, secret_keys);
  if (!g.delete_before_replace && !old->retain_on_delete) {
    if (Error err = (*old_provider)->Delete(g.type, old->id, RevealSecrets(old->outputs))) {
      // The new resource exists: keep it in the state, and report the old one left behind.
      Emit({.kind = Event::Kind::kDiagnostic,
            .urn = g.urn,
            .type = g.type,
            .name = g.name,
            .severity = "warning",
            .message = Sprintf("the replaced resource %q could not be deleted: %v", old->id, err)});
    }
  }
  return Error();
}

Error Deployment::ReadStep(Goal& g, ResourceRecord& record, Operation& op, Event& started) {
  record.custom = true;
  // Marks the resource as not owned by the deployment: DeleteStep later drops such a record
  // without calling the provider.
  record.external = true;
  op = Operation::kRead;
  StartStep(started, op);
  const std::string provider_urn = ProviderUrnOf(g.provider);
  Result<std::shared_ptr<Provider>> provider = ProviderInstance(provider_urn);
  if (!provider.ok()) return provider.error();
  {
    std::lock_guard lock(mu_);
    auto it = goals_.find(provider_urn);
    record.provider = provider_urn + "::" + (it != goals_.end() ? it->second->id : "");
  }
  Result<ReadResult> read =
      (*provider)->Read(g.type, g.read_id, RevealSecrets(g.inputs), json::object());
  if (!read.ok()) return Errorf("reading %s %q: %w", g.type, g.name, read.error());
  // An empty ID means the resource was not found. That is an error here, because the program asked
  // for it by ID, while RefreshStep takes the same answer as a deletion.
  if (read->id.empty()) {
    return Errorf("reading %s %q: no resource with ID %q exists", g.type, g.name, g.read_id);
  }
  record.id = read->id;
  record.outputs = SealOutputs(read->outputs, g.secret_outputs);
  return Error();
}

Error Deployment::DeleteUnclaimed() {
  std::vector<std::string> doomed;
  {
    std::lock_guard lock(mu_);
    for (const std::string& urn : old_order_) {
      // Records claimed through an alias are left out, because their resources live on under a new
      // URN.
      if (!goals_.count(urn) && !aliased_.count(urn)) doomed.push_back(urn);
    }
  }
  return DeleteInOrder(doomed);
}

Error Deployment::DeleteAll() { return DeleteInOrder(old_order_); }

// Deletes referrers before what they refer to, with independent resources in parallel. Each
// resource waits until its count of doomed referrers reaches zero. If A refers to B and B to C,
// the counts are B 1 and C 1, so A goes first, then B, then C. This blocks its caller, so it must
// not run on a pool worker: with a single worker, the posted deletes could never start.
Error Deployment::DeleteInOrder(const std::vector<std::string>& doomed) {
  if (doomed.empty()) return Error();
  std::unordered_set<std::string> set(doomed.begin(), doomed.end());
  // For each doomed resource, how many doomed resources refer to it, and whom it refers to.
  std::unordered_map<std::string, int> referrers;
  std::unordered_map<std::string, std::vector<std::string>> refers_to;
  for (const std::string& urn : doomed) {
    const ResourceRecord& r = old_.at(urn);
    std::vector<std::string> refs = r.References();
    // Sorted because std::unique drops only neighbouring duplicates. A resource that names its
    // parent as a dependency too counts as one referrer.
    std::sort(refs.begin(), refs.end());
    refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
    for (const std::string& ref : refs) {
      if (ref != urn && set.count(ref)) {
        ++referrers[ref];
        refers_to[urn].push_back(ref);
      }
    }
  }
  std::mutex mu;
  std::condition_variable cv;
  size_t finished = 0;
  Error first;
  std::unordered_set<std::string> failed;
  std::function<void(const std::string&)> schedule;
  // `kept`: the resource stays (its delete failed or was skipped), and so must everything it
  // refers to.
  auto finish = [&](const std::string& urn, const Error& err, bool kept) {
    std::vector<std::string> ready;
    {
      std::lock_guard lock(mu);
      if (err && !first) first = err;
      for (const std::string& ref : refers_to[urn]) {
        // Marked before the resource can become ready, so its task sees the mark. If A refers to B
        // and B to C and deleting A fails, B is skipped and passes the mark on to C; all three
        // still count as finished.
        if (kept) failed.insert(ref);
        if (--referrers[ref] == 0) ready.push_back(ref);
      }
    }
    for (const std::string& r : ready) schedule(r);
    // The count goes up only after the ready resources were scheduled, and the notification is
    // sent under the lock. The waiting caller owns mu, cv and schedule on its stack, and may
    // return and destroy them once the last count is visible.
    std::lock_guard lock(mu);
    ++finished;
    cv.notify_all();
  };
  schedule = [&](const std::string& urn) {
    pool_->Post([&, urn] {
      bool skip;
      {
        std::lock_guard lock(mu);
        skip = failed.count(urn) > 0;
      }
      if (skip) {
        // A skipped resource reports no error of its own, so the caller gets the failure that
        // caused the skip.
        finish(urn, Error(), true);
        return;
      }
      const ResourceRecord& r = old_.at(urn);
      Error err = DeleteStep(r, !r.deleted_with.empty() && set.count(r.deleted_with) > 0);
      finish(urn, err, static_cast<bool>(err));
    });
  };
  // Gathered before anything is scheduled: finish changes referrers from the workers, and a
  // resource whose count fell to zero during this scan would otherwise be scheduled twice.
  std::vector<std::string> roots;
  for (const std::string& urn : doomed) {
    if (referrers[urn] == 0) roots.push_back(urn);
  }
  for (const std::string& urn : roots) schedule(urn);
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return finished == doomed.size(); });
  return first;
}

// with_owner says that the resource named in deleted_with is being deleted too, so no separate
// provider call is made for this one.
Error Deployment::DeleteStep(const ResourceRecord& r, bool with_owner) {
  const auto start = Clock::now();
  Event started{
      .kind = Event::Kind::kStepStarted, .urn = r.urn, .type = r.type, .name = NameOfUrn(r.urn)};
  StartStep(started, Operation::kDelete);
  Error err;
  if (r.protect) {
    err = Errorf("cannot delete %s %q: it is protected; remove its protect option first", r.type,
                 NameOfUrn(r.urn));
  } else if (r.custom && !r.external && !r.retain_on_delete && !with_owner &&
             !IsProviderType(r.type) && !r.id.empty() && !preview_) {
    Result<std::shared_ptr<Provider>> provider = ProviderInstance(ProviderUrnOf(r.provider));
    err = provider.ok() ? (*provider)->Delete(r.type, r.id, RevealSecrets(r.outputs))
                        : provider.error();
    if (err) err = Errorf("deleting %s %q: %w", r.type, NameOfUrn(r.urn), err);
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::lock_guard lock(mu_);
  if (err) {
    if (!first_step_error_) first_step_error_ = err;
    Emit({.kind = Event::Kind::kStepFailed,
          .urn = r.urn,
          .type = r.type,
          .name = NameOfUrn(r.urn),
          .op = Operation::kDelete,
          .message = err.Message(),
          .elapsed_seconds = elapsed});
    return err;
  }
  Count(Operation::kDelete);
  Emit({.kind = Event::Kind::kStepFinished,
        .urn = r.urn,
        .type = r.type,
        .name = NameOfUrn(r.urn),
        .op = Operation::kDelete,
        .elapsed_seconds = elapsed});
  RemoveLocked(r.urn);
  return Error();
}

// Refreshes follow no dependency order, since each only reads its own resource. One failure does
// not stop the others, and the first error to arrive is returned. Like DeleteInOrder, this must
// wait on a thread outside the pool.
Error Deployment::RefreshAll() {
  std::mutex mu;
  std::condition_variable cv;
  size_t finished = 0;
  Error first;
  for (const std::string& urn : old_order_) {
    pool_->Post([&, urn] {
      Error err = RefreshStep(old_.at(urn));
      std::lock_guard lock(mu);
      if (err && !first) first = err;
      ++finished;
      cv.notify_all();
    });
  }
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return finished == old_order_.size(); });
  return first;
}

Error Deployment::RefreshStep(const ResourceRecord& r) {
  // Nothing to read back for components, providers and records without an ID: they count as
  // unchanged and emit no events.
  if (!r.custom || IsProviderType(r.type) || r.id.empty()) {
    std::lock_guard lock(mu_);
    Count(Operation::kSame);
    return Error();
  }
  const auto start = Clock::now();
  Event started{
      .kind = Event::Kind::kStepStarted, .urn = r.urn, .type = r.type, .name = NameOfUrn(r.urn)};
  StartStep(started, Operation::kRefresh);
  Result<std::shared_ptr<Provider>> provider = ProviderInstance(ProviderUrnOf(r.provider));
  Result<ReadResult> read = provider.ok() ? (*provider)->Read(r.type, r.id, RevealSecrets(r.inputs),
                                                              RevealSecrets(r.outputs))
                                          : Result<ReadResult>(provider.error());
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::lock_guard lock(mu_);
  if (!read.ok()) {
    Error err = Errorf("refreshing %s %q: %w", r.type, NameOfUrn(r.urn), read.error());
    if (!first_step_error_) first_step_error_ = err;
    Emit({.kind = Event::Kind::kStepFailed,
          .urn = r.urn,
          .type = r.type,
          .name = NameOfUrn(r.urn),
          .op = Operation::kRefresh,
          .message = err.Message(),
          .elapsed_seconds = elapsed});
    return err;
  }
  Operation op = Operation::kSame;
  // The provider no longer finds the resource, so its record is dropped and the step, started as a
  // refresh, finishes as a delete.
  if (read->id.empty()) {
    op = Operation::kDelete;
    RemoveLocked(r.urn);
  } else {
    ResourceRecord record = r;
    // Only the outputs are taken from the read; the recorded inputs stay. Keys that were secret in
    // the old outputs are sealed again, as the provider returns plain values.
    record.outputs = SealOutputs(read->outputs, SecretKeys(r.outputs));
    if (!SameRecord(record, r)) op = Operation::kRefresh;
    PutLocked(std::move(record));
  }
  Count(op);
  Emit({.kind = Event::Kind::kStepFinished,
        .urn = r.urn,
        .type = r.type,
        .name = NameOfUrn(r.urn),
        .op = op,
        .elapsed_seconds = elapsed});
  return Error();
}

}  // namespace kestro::engine::deploy_internal
