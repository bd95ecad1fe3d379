// Test-only: the resource and argument types the registration, read, invoke and call tests
// declare.
#ifndef KESTRO_KESTRO_TESTING_CALL_RESOURCES_H_
#define KESTRO_KESTRO_TESTING_CALL_RESOURCES_H_

#include <string>
#include <vector>

#include "common/types/type.h"
#include "kestro/families.h"
#include "kestro/output.h"
#include "kestro/resource_state.h"

namespace kestro::test_types {

// The plain form of BucketArgs.
struct bucketArgs {
  std::string Name;
  std::vector<std::string> Tags;
  static TypeDecl KestroDescribe() {
    return RecordDecl<bucketArgs>("test.bucketArgs")
        .Field<&bucketArgs::Name>("Name", "name")
        .Field<&bucketArgs::Tags>("Tags", "tags");
  }
};

// The input form of bucketArgs: each field may hold an output instead of a plain value.
// ElementType names bucketArgs as the resolved form, so the two records must keep the same field
// names and tags; a field added to one needs its twin in the other.
struct BucketArgs : InputValue {
  StringInput Name;
  StringArrayInput Tags;
  static TypeDecl KestroDescribe() {
    return RecordDecl<BucketArgs>("test.BucketArgs")
        .Field<&BucketArgs::Name>("Name", "name")
        .Field<&BucketArgs::Tags>("Tags", "tags")
        .Implements(&InputInterface)
        .ElementType(&TypeOf<bucketArgs>);
  }
};

// Name and Tags carry the same tags as in BucketArgs, so a mock that answers with the inputs as
// state can fill them. Arn has no input of that tag, so such an answer holds no "arn".
class Bucket final : public CustomResourceState {
 public:
  StringOutput Name;
  StringOutput Arn;
  StringArrayOutput Tags;
  static TypeDecl KestroDescribe() {
    return ResourceDecl<Bucket>("test.Bucket")
        .Field<&Bucket::Name>("Name", "name")
        .Field<&Bucket::Arn>("Arn", "arn")
        .Field<&Bucket::Tags>("Tags", "tags");
  }
};

// Derives from ResourceState directly, not from CustomResourceState as Bucket does, and declares
// no outputs of its own.
class Component final : public ResourceState {
 public:
  static TypeDecl KestroDescribe() { return ResourceDecl<Component>("test.Component"); }
};

class TestProvider final : public ProviderResourceState {
 public:
  static TypeDecl KestroDescribe() { return ResourceDecl<TestProvider>("test.Provider"); }
};

}  // namespace kestro::test_types

#endif  // KESTRO_KESTRO_TESTING_CALL_RESOURCES_H_
