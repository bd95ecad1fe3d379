// The mock engine: takes the program's log messages in process.

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "common/util/sprintf.h"
#include "kestro/mocks/mocks.h"

namespace kestro::mocks {

class mockEngine final : public kestrorpc::EngineClient {
 public:
  explicit mockEngine(LineLogger logger) : logger_(std::move(logger)) {}

 protected:
  void StartLog(const CallContext& /*ctx*/, kestrorpc::LogRequest request,
                kestrorpc::Callback<google::protobuf::Empty> done) override {
    if (logger_) {
      logger_(
          Sprintf("%s: %s", kestrorpc::LogSeverity_Name(request.severity()), request.message()));
    }
    done(google::protobuf::Empty());
  }

  void StartGetRootResource(const CallContext& /*ctx*/,
                            kestrorpc::GetRootResourceRequest /*request*/,
                            kestrorpc::Callback<kestrorpc::GetRootResourceResponse> done) override {
    kestrorpc::GetRootResourceResponse response;
    {
      std::lock_guard lock(mu_);
      response.set_urn(root_resource_);
    }
    done(std::move(response));
  }

  void StartSetRootResource(const CallContext& /*ctx*/, kestrorpc::SetRootResourceRequest request,
                            kestrorpc::Callback<kestrorpc::SetRootResourceResponse> done) override {
    {
      std::lock_guard lock(mu_);
      root_resource_ = request.urn();
    }
    done(kestrorpc::SetRootResourceResponse());
  }

 private:
  const LineLogger logger_;
  // A lock costs nothing here and keeps the two calls safe from any thread.
  std::mutex mu_;
  std::string root_resource_;  // guarded by mu_
};

std::shared_ptr<kestrorpc::EngineClient> newMockEngine(LineLogger logger) {
  return std::make_shared<mockEngine>(std::move(logger));
}

}  // namespace kestro::mocks
