// Output unmarshalling: the engine's answers, decoded into property values, written into the
// program's typed values.
//
// A resource's output properties, an invoke's result and a method call's result arrive as
// property values (the wire decoder of common/resource/plugin makes them). `unmarshalOutput`
// writes one into a typed destination (the plain record, list, map or scalar behind an output
// type) and reports whether any part of it was secret; `unmarshalPropertyValue` turns one into a
// dynamically typed value; `unmarshalResourceReference` rebuilds the resource a reference names,
// through the module and package registries (module_registry.h), or as a dependency resource
// (dependency_resource.h) when no registered module knows its type.
//
//   bucketState state;  // the element type of the output being resolved
//   Result<bool> secret = unmarshalOutput(ctx, resource::PropertyValue(outputs),
//                                         ValueRef::To(state));
//   if (!secret.ok()) ...reject the output with secret.error()...;
//
// Everything here reads data from outside the process: no input makes it crash or fail a
// contract. A value that does not fit its destination is an error (the destination may then be
// partly written), and so is a value nested more deeply than the wire decoder accepts.
//
// Thread rules: the functions may run on any task, concurrently; each touches only its own
// destination. Rebuilding a resource calls the module's `Construct` (which registers the
// resource) with no lock held.
#ifndef KESTRO_KESTRO_UNMARSHAL_OUTPUT_H_
#define KESTRO_KESTRO_UNMARSHAL_OUTPUT_H_

#include <memory>

#include "common/resource/property_value.h"
#include "common/types/value.h"
#include "common/util/result.h"
#include "kestro_runtime_export.h"

namespace kestro {

class Context;
class Resource;

// What `unmarshalPropertyValue` gives: the plain value (empty for null and unknown values) and
// whether any part of the property value was secret.
struct UnmarshalledValue {
  // The plain value; empty for null and unknown values.
  Value value;
  // Whether any part of the property value was secret.
  bool secret = false;
};

// The resource `ref` names, as a new object:
//   1. the requested version is `nullVersion` when the reference has no package version, else
//      its tolerant parse (error "failed to parse provider version: %s" with the text);
//   2. a provider type (`"kestro:providers:<pkg>"`) is rebuilt by the package registered under
//      `<pkg>` for that version, else it becomes a dependency provider resource with the
//      reference's ID (empty unless the ID is a string);
//   3. any other type is rebuilt by the module registered under its module token
//      ("aws:s3/bucket" for "aws:s3/bucket:Bucket"), else it becomes a dependency custom resource
//      when the reference has an ID (empty when unknown) and a dependency resource when not.
// The error of `Construct` or `ConstructProvider` is the result. A URN that is not valid is the
// error "cannot rebuild a resource from the malformed URN %q".
[[nodiscard]] KESTRO_RUNTIME_EXPORT Result<std::shared_ptr<Resource>> unmarshalResourceReference(
    Context& ctx, const resource::ResourceReference& ref);

// `v` as a dynamically typed value: null and unknown values give the empty value; a known output
// its element, with the output's own secret flag; a secret its element, secret; an array a
// std::vector<Any>; an object a std::map<std::string, Any> of every member ("__" keys included);
// bool, number (a double) and string themselves; an asset a kestro::Asset (a file asset with a
// path, else a string asset without a URI, else a remote asset); an archive a kestro::Archive
// (its members, else its path, else its URI, else the error "expected asset to be one of File,
// String, or Remote; got none"); a resource reference the rebuilt resource (a
// std::shared_ptr<Resource>). The first error of a nested part is the result.
[[nodiscard]] KESTRO_RUNTIME_EXPORT Result<UnmarshalledValue> unmarshalPropertyValue(
    Context& ctx, const resource::PropertyValue& v);

// Writes `v` into `dest` and answers whether it was secret:
//   - null, computed and unknown outputs leave `dest` untouched and are not secret;
//   - an optional destination is given a fresh value first, and the walk continues into it;
//   - assets and archives go to destinations they are assignable to ("expected a %s, got an
//     asset", "expected a %s, got an archive"); secrets and known outputs are unwrapped into the
//     same destination (secret, or the output's own flag); resource references are rebuilt and
//     go to resource and any-value destinations ("expected a %s, got a resource of type %s");
//   - then by the destination: bool, integers (truncated toward zero), floats and strings take
//     the matching scalar ("expected a %v, got a %s" / "expected an %v, got a %s" with the
//     destination type and the value's TypeString); lists take arrays element by element; maps
//     take objects member by member, leaving out "__" keys; records take objects field by field,
//     by `kestro` tag; an `Asset` or `Archive` destination takes anything else as an invalid
//     value; an `Any` takes unmarshalPropertyValue of anything; other interfaces are refused
//     ("cannot unmarshal into non-empty interface type %v"), and so is every other type ("cannot
//     unmarshal into type %v").
// A number outside the range of an integer or float32 destination (or NaN for an integer) is the
// error "cannot unmarshal the number %v into an %v: out of range" rather than a wrapped value.
// The first error ends the walk; what was written before it stays.
//
// Both walks refuse values nested more deeply than the wire decoder accepts (which decoded
// answers never are) with "cannot unmarshal a property value nested more than %d levels deep".
// REQUIRES: `dest` refers to a value ("value must be settable").
[[nodiscard]] KESTRO_RUNTIME_EXPORT Result<bool> unmarshalOutput(Context& ctx,
                                                                 const resource::PropertyValue& v,
                                                                 ValueRef dest);

}  // namespace kestro

#endif  // KESTRO_KESTRO_UNMARSHAL_OUTPUT_H_
