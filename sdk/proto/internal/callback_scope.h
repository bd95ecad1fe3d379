// Marks the threads that are running a client's completion callback, so that the operations a
// callback must not perform (blocking on a call, destroying a client) can be refused.
#ifndef KESTRO_PROTO_INTERNAL_CALLBACK_SCOPE_H_
#define KESTRO_PROTO_INTERNAL_CALLBACK_SCOPE_H_

namespace kestrorpc::internal {

// Counts the callbacks running on this thread (a callback may, through a mock, complete another
// call inline).
inline thread_local int callback_depth = 0;

// True while this thread runs a completion callback.
inline bool InCallback() { return callback_depth > 0; }

// Marks the current thread as running a callback for the scope's lifetime.
class CallbackScope {
 public:
  CallbackScope() { ++callback_depth; }
  ~CallbackScope() { --callback_depth; }
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;
};

}  // namespace kestrorpc::internal

#endif  // KESTRO_PROTO_INTERNAL_CALLBACK_SCOPE_H_
