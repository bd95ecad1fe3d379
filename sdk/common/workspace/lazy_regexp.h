// A regular expression compiled on its first use.
//
// Compiling an expression costs far more than most programs spend matching it, and a program's
// start-up builds tables of expressions that few runs ever match (plug-in file names, source
// control remotes). A `LazyRE2` holds only the pattern until the first match asks for it.
//
// Example:
//   LazyRE2 hash{R"(^[0-9a-f]{40}$)"};
//   if (RE2::FullMatch(text, hash)) ...
#ifndef KESTRO_COMMON_WORKSPACE_LAZY_REGEXP_H_
#define KESTRO_COMMON_WORKSPACE_LAZY_REGEXP_H_

#include <re2/re2.h>

#include <mutex>
#include <optional>
#include <string_view>

#include "common/util/contract/contract.h"

namespace kestro::workspace {

// An RE2 expression that keeps its pattern and compiles it when it is first matched.
class LazyRE2 {
 public:
  // `pattern` must outlive the expression (a constant's text) and must compile: a pattern that
  // does not is a contract failure at its first use.
  explicit LazyRE2(std::string_view pattern) : pattern_(pattern) {}
  LazyRE2(const LazyRE2&) = delete;
  LazyRE2& operator=(const LazyRE2&) = delete;

  // The compiled expression, compiled by the first caller; safe from any number of threads.
  const RE2& get() const {
    std::call_once(compiled_, [this] {
      re_.emplace(pattern_);
      util::contract::Assertf(re_->ok(), "expression %q does not compile: %s", pattern_,
                              re_->error());
    });
    return *re_;
  }
  // So that an expression is passed to RE2's matchers as it is.
  operator const RE2&() const { return get(); }  // NOLINT(google-explicit-constructor)
  const RE2* operator->() const { return &get(); }

 private:
  std::string_view pattern_;
  mutable std::once_flag compiled_;
  mutable std::optional<RE2> re_;
};

}  // namespace kestro::workspace

#endif  // KESTRO_COMMON_WORKSPACE_LAZY_REGEXP_H_
