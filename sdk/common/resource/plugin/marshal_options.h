// MarshalOptions: how the special kinds of the property model (unknowns, secrets, output values,
// resource references, assets and archives) are written to and read from the wire.
//
// Every flag defaults to false. Callers choose the options per call from the monitor's features
// and the dry-run flag.
//
// Example:
//   MarshalOptions opts{.KeepUnknowns = dry_run, .RejectUnknowns = !dry_run,
//                       .KeepSecrets = true, .KeepResources = supports_references};
//   Result<google::protobuf::Struct> wire = MarshalProperties(inputs, opts);
#ifndef KESTRO_COMMON_RESOURCE_PLUGIN_MARSHAL_OPTIONS_H_
#define KESTRO_COMMON_RESOURCE_PLUGIN_MARSHAL_OPTIONS_H_

#include <string>

namespace kestro::resource::plugin {

// How the special kinds are written and read (see the top of this file); every flag is false by
// default.
struct MarshalOptions {
  // Fills the "%s" of "RPC[%s]" in log lines and internal-error messages.
  std::string Label{};
  // Marshalling: a null member of a map is left out. Unmarshalling: a member that decodes to null
  // is left out.
  bool SkipNulls = false;
  // A computed value is written as the sentinel of its element's kind, and a sentinel decodes to
  // a computed value; when false, both are dropped.
  bool KeepUnknowns = false;
  // A computed value or a sentinel is an error. Tested before KeepUnknowns.
  bool RejectUnknowns = false;
  // Marshalling only: an asset or archive is written with its hash only.
  bool ElideAssetContents = false;
  // An asset or archive without a hash gets its hash computed (before writing; after reading).
  bool ComputeAssetHashes = false;
  // A secret is written as, and a secret object decodes to, a secret; when false, the plain
  // element is used in its place.
  bool KeepSecrets = false;
  // An asset or archive is an error.
  bool RejectAssets = false;
  // A resource reference is written as, and a reference object decodes to, a reference; when
  // false, its ID or URN is used in its place.
  bool KeepResources = false;
  // Members whose key begins with "__" are left out.
  bool SkipInternalKeys = false;
  // An output value is written as, and an output object decodes to, an output value; when false,
  // it is downgraded to its element (unknown when not known, secret when secret).
  bool KeepOutputValues = false;
};

}  // namespace kestro::resource::plugin

#endif  // KESTRO_COMMON_RESOURCE_PLUGIN_MARSHAL_OPTIONS_H_
