// The bare side of scale_bench's start-up case: a gRPC client of the generated stubs alone that
// does what a program does before its body runs (the four feature probes, then the stack's
// registration) and exits. It reads the monitor's address from KESTRO_MONITOR.
#include <grpcpp/grpcpp.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kestro/resource.grpc.pb.h"

int main() {
  const char* address = std::getenv("KESTRO_MONITOR");
  if (address == nullptr) return 2;
  auto channel = grpc::CreateChannel(address, grpc::InsecureChannelCredentials());
  auto monitor = kestrorpc::ResourceMonitor::NewStub(channel);
  for (const char* feature : {"resourceReferences", "outputValues", "deletedWith", "aliasSpecs"}) {
    grpc::ClientContext ctx;
    kestrorpc::SupportsFeatureRequest req;
    kestrorpc::SupportsFeatureResponse resp;
    req.set_id(feature);
    if (!monitor->SupportsFeature(&ctx, req, &resp).ok()) return 1;
  }
  grpc::ClientContext ctx;
  kestrorpc::RegisterResourceRequest req;
  kestrorpc::RegisterResourceResponse resp;
  req.set_type("kestro:kestro:Stack");
  req.set_name(std::string("bench-bench"));
  req.set_acceptsecrets(true);
  req.set_acceptresources(true);
  if (!monitor->RegisterResource(&ctx, req, &resp).ok()) return 1;
  return 0;
}
