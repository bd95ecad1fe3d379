/*
 * Walks a map of assets and archives as one flat sequence of entries. Each call first drains the
 * open sub-archive, if there is one, and otherwise advances the map iterator. With an asset `a`
 * and an archive `d` holding `x`, calls yield `a`, `d/x`, then the end.
 */
#include "common/resource/internal/assets_reader.h"

#include "common/resource/internal/member_name.h"
#include "common/util/contract/contract.h"

namespace kestro::resource::internal {
namespace {

class AssetsArchiveReader final : public ArchiveReader {
 public:
  // A std::map already holds its names in ascending order.
  explicit AssetsArchiveReader(ArchiveMembers members)
      : members_(std::move(members)), next_(members_.begin()) {}
  ~AssetsArchiveReader() override { util::contract::IgnoreError(Close()); }

  Error Close() override {
    if (!inner_) return {};
    // Moved out first, so a repeated close does nothing. `next_` is untouched: a later `Next` goes
    // on with the following member.
    std::unique_ptr<ArchiveReader> inner = std::move(inner_);
    return inner->Close();
  }

  Result<ArchiveEntry> Next() override {
    while (true) {
      if (inner_) {
        Result<ArchiveEntry> entry = inner_->Next();
        if (entry.ok()) {
          entry->name = JoinPath(inner_name_, entry->name);
          return entry;
        }
        // Other errors leave the sub-archive open, so the next call asks it again.
        if (!entry.error().Is(EndOfArchive())) return entry.error();
        util::contract::IgnoreError(Close());
      }
      if (next_ == members_.end()) return EndOfArchive();
      // Steps past the member before opening it, so one that fails is not retried.
      const auto& [name, member] = *next_++;
      if (const auto* asset = std::get_if<std::shared_ptr<Asset>>(&member); asset && *asset) {
        Result<Blob> blob = (*asset)->Read();
        if (!blob.ok())
          return Errorf("failed to expand archive asset '%v': %w", name, blob.error());
        return ArchiveEntry{name, std::move(*blob)};
      }
      if (const auto* archive = std::get_if<std::shared_ptr<Archive>>(&member);
          archive && *archive) {
        Result<std::unique_ptr<ArchiveReader>> inner = (*archive)->Open();
        if (!inner.ok())
          return Errorf("failed to expand sub-archive '%v': %w", name, inner.error());
        // The loop then reads from it; an empty sub-archive adds no entry.
        inner_ = std::move(*inner);
        inner_name_ = name;
      }
    }
  }

 private:
  ArchiveMembers members_;
  // Declared after `members_`, whose `begin()` initializes it.
  ArchiveMembers::const_iterator next_;
  std::unique_ptr<ArchiveReader> inner_;  // the sub-archive being flattened
  std::string inner_name_;
};

}  // namespace

std::unique_ptr<ArchiveReader> NewAssetsArchiveReader(ArchiveMembers members) {
  return std::make_unique<AssetsArchiveReader>(std::move(members));
}

}  // namespace kestro::resource::internal
