/*
 * Gives each engine call a blocking form. internal::Await supplies a completion callback, the
 * lambda passes it to the asynchronous overload of the same name, and the outcome is returned to
 * the caller.
 */
#include "proto/engine_client.h"

#include "proto/internal/await.h"

namespace kestrorpc {

// Each synchronous form starts the asynchronous one and waits for its callback.

kestro::Result<google::protobuf::Empty> EngineClient::Log(const kestro::CallContext& ctx,
                                                          LogRequest request) {
  return internal::Await<google::protobuf::Empty>([&](Callback<google::protobuf::Empty> done) {
    // The third argument selects the callback overload; without it this would call the synchronous
    // form again.
    Log(ctx, std::move(request), std::move(done));
  });
}

kestro::Result<GetRootResourceResponse> EngineClient::GetRootResource(
    const kestro::CallContext& ctx, GetRootResourceRequest request) {
  // Capturing by reference works because this frame stays blocked until the callback has run.
  return internal::Await<GetRootResourceResponse>([&](Callback<GetRootResourceResponse> done) {
    GetRootResource(ctx, std::move(request), std::move(done));
  });
}

kestro::Result<SetRootResourceResponse> EngineClient::SetRootResource(
    const kestro::CallContext& ctx, SetRootResourceRequest request) {
  return internal::Await<SetRootResourceResponse>([&](Callback<SetRootResourceResponse> done) {
    SetRootResource(ctx, std::move(request), std::move(done));
  });
}

}  // namespace kestrorpc
