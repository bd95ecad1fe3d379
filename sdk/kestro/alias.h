// Alias: an earlier identity of a resource.
//
// An alias tells the engine under which identity a resource may already exist, so that renaming
// it, changing its type or moving it to another parent, stack or project does not replace it.
// Every field is optional: an empty input handle (or a null parent) is absent, and an absent
// part defaults to the resource's current one when the alias is turned into a URN.
//
//   kestro::Alias{.Name = kestro::String("old-name")}            // renamed
//   kestro::Alias{.NoParent = kestro::Bool(true)}               // was top-level
//   kestro::Alias{.URN = kestro::URN("urn:kestro:dev::proj::aws:s3/bucket:Bucket::logs")}
#ifndef KESTRO_KESTRO_ALIAS_H_
#define KESTRO_KESTRO_ALIAS_H_

#include <memory>

#include "kestro/families.h"

namespace kestro {

class Resource;

// An earlier identity of a resource (see the top of this file); every field is optional.
struct Alias {
  // The old URN itself; when present every other field is ignored.
  URNInput URN{};
  // The old name; default: the resource's name.
  StringInput Name{};
  // The old type token; default: the resource's type.
  StringInput Type{};
  // The old parent resource.
  std::shared_ptr<kestro::Resource> Parent{};
  // The URN of the old parent.
  URNInput ParentURN{};
  // When true, the resource had no parent.
  BoolInput NoParent{};
  // The old stack; default: the current stack.
  StringInput Stack{};
  // The old project; default: the current project.
  StringInput Project{};
};

}  // namespace kestro

#endif  // KESTRO_KESTRO_ALIAS_H_
