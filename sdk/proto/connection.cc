#include "proto/connection.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <string>

#include "common/util/errors.h"

namespace kestrorpc {

kestro::Result<std::shared_ptr<grpc::Channel>> OpenConnection(std::string_view address) {
  if (address.empty()) return kestro::NewError("the address is empty");
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(kMaxReceiveMessageSize);
  std::shared_ptr<grpc::Channel> channel =
      grpc::CreateCustomChannel(std::string(address), grpc::InsecureChannelCredentials(), args);
  // gRPC answers a target it cannot parse with a "lame" channel that fails every call. It shows
  // as failed before any attempt to connect (a usable channel starts idle); report it here.
  const grpc_connectivity_state state =
      channel == nullptr ? GRPC_CHANNEL_SHUTDOWN : channel->GetState(/*try_to_connect=*/false);
  if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) {
    return kestro::Errorf("invalid address %q", address);
  }
  return channel;
}

}  // namespace kestrorpc
