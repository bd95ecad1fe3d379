// The calls a gRPC client has in flight, so that destroying the client can cancel them and wait
// for their completions.
#ifndef KESTRO_PROTO_INTERNAL_CALL_TRACKER_H_
#define KESTRO_PROTO_INTERNAL_CALL_TRACKER_H_

#include <grpcpp/client_context.h>

#include <condition_variable>
#include <mutex>

#include "kestro_rpc_export.h"

namespace kestrorpc::internal {

// A call's context and its links in its tracker's list of cancellable calls, so that tracking a
// call allocates nothing.
struct TrackedCall {
  grpc::ClientContext context;
  // Guarded by the tracker's lock; both null while the call is not listed.
  TrackedCall* prev = nullptr;
  TrackedCall* next = nullptr;
};

// A call counts from `Add` to `Done`, and can be cancelled from `Add` to `Untrack`; the
// completion calls `Untrack` before it destroys the call's context and `Done` after.
//
// Lock rule: `mu_` is held while `TryCancel` runs on a tracked context (gRPC does not run a
// completion callback inside `TryCancel` on a thread that is not one of its callback threads,
// and `CancelAllAndWait` refuses to run on those), and never while a completion callback runs.
class KESTRO_RPC_EXPORT CallTracker {
 public:
  CallTracker() = default;
  CallTracker(const CallTracker&) = delete;
  CallTracker& operator=(const CallTracker&) = delete;
  // REQUIRES: no call counts (CancelAllAndWait has returned).
  ~CallTracker();

  // Counts `call` and makes it cancellable.
  // REQUIRES: CancelAllAndWait has not been called; `call` is not tracked.
  void Add(TrackedCall* call);
  // The call is over: it is no longer cancelled, and its context may go.
  void Untrack(TrackedCall* call);
  // Uncounts a call whose completion has finished.
  void Done();
  // Cancels every cancellable call and waits until no call counts.
  // REQUIRES: not called from inside a completion callback.
  void CancelAllAndWait();

 private:
  std::mutex mu_;
  std::condition_variable drained_;
  TrackedCall* cancellable_ = nullptr;  // the head of the list
  int pending_ = 0;
  bool closing_ = false;
};

}  // namespace kestrorpc::internal

#endif  // KESTRO_PROTO_INTERNAL_CALL_TRACKER_H_
