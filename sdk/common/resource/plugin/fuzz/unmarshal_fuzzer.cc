// Decodes arbitrary bytes as a serialised google.protobuf.Struct with UnmarshalProperties, under
// the options that the first byte selects, and marshals what decodes back to the wire. Any
// crash, hang, leak, sanitizer report or contract failure is a fault; errors are the expected
// answer to most inputs.
//
// ComputeAssetHashes stays off: it reads the files and URIs that the input names.
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/stubs/logging.h>

#include <cstddef>
#include <cstdint>

#include "common/resource/plugin/marshal.h"
#include "common/resource/plugin/unmarshal.h"

namespace {

using kestro::resource::plugin::MarshalOptions;

MarshalOptions OptionsOf(uint8_t bits) {
  return MarshalOptions{
      .SkipNulls = (bits & 0x01) != 0,
      .KeepUnknowns = (bits & 0x02) != 0,
      .RejectUnknowns = (bits & 0x04) != 0,
      .KeepSecrets = (bits & 0x08) != 0,
      .RejectAssets = (bits & 0x10) != 0,
      .KeepResources = (bits & 0x20) != 0,
      .SkipInternalKeys = (bits & 0x40) != 0,
      .KeepOutputValues = (bits & 0x80) != 0,
  };
}

}  // namespace

// Protobuf reports every string that is not UTF-8 on standard error; that is noise here.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const MarshalOptions opts = OptionsOf(data[0]);
  google::protobuf::Struct wire;
  if (!wire.ParseFromArray(data + 1, static_cast<int>(size - 1))) return 0;

  auto props = kestro::resource::plugin::UnmarshalProperties(&wire, opts);
  if (!props.ok()) return 0;
  auto again = kestro::resource::plugin::MarshalProperties(*props, opts);
  if (again.ok()) (void)kestro::resource::plugin::UnmarshalProperties(&*again, opts);
  return 0;
}
