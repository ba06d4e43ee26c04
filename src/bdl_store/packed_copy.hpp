// A stored copy as the library listings hold it: the six texts of an artifact_copies row laid end
// to end in one heap block. A large library lists a hundred thousand copies per request, and
// making and freeing six blocks for each cost more than reading the rows.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "bdl_store/warehouse_values.hpp"

namespace telvo::bdl_store {

// The six texts of a stored copy in the order they lie end to end, in a PackedCopy and in the
// library page's copy views alike, so that a text's place is the same in both.
enum CopyText : std::size_t { kCopyId, kWarehouseItemId, kArtifactSha256, kRelativePath, kStoredPath, kCreatedAt, kCopyTexts };

// The named texts of a copy whose texts lie end to end; `Copy` gives text(CopyText).
template <typename Copy>
class CopyTextNames {
 public:
  std::string_view copy_id() const { return self().text(kCopyId); }
  std::string_view warehouse_item_id() const { return self().text(kWarehouseItemId); }
  std::string_view artifact_sha256() const { return self().text(kArtifactSha256); }
  std::string_view relative_path() const { return self().text(kRelativePath); }
  std::string_view stored_path() const { return self().text(kStoredPath); }
  std::string_view created_at() const { return self().text(kCreatedAt); }

  bool operator==(const CopyTextNames&) const = default;

 private:
  const Copy& self() const { return static_cast<const Copy&>(*this); }
};

// The texts are handed out as views into the copy: they last while it does, and are not kept
// across a move or an assignment of it.
class PackedCopy : public CopyTextNames<PackedCopy> {
 public:
  PackedCopy() = default;
  explicit PackedCopy(const ArtifactCopy& copy);
  PackedCopy(std::string_view copy_id, std::string_view warehouse_item_id, std::string_view artifact_sha256,
             std::string_view relative_path, std::string_view stored_path, CopyRole role,
             std::string_view created_at);

  CopyRole role() const { return role_; }

  // The copy with texts of its own, for callers that keep or hand on an ArtifactCopy.
  ArtifactCopy unpacked() const;
  // The six texts end to end, in CopyText's order, and where each ends.
  const char* text_data() const { return texts_.data(); }
  std::size_t text_end(std::size_t i) const { return ends_[i]; }
  std::string_view text(CopyText which) const {
    const std::size_t start = which == kCopyId ? 0 : ends_[which - 1];
    return std::string_view(texts_).substr(start, ends_[which] - start);
  }

  friend bool operator==(const PackedCopy&, const PackedCopy&) = default;

 private:
  std::string texts_;
  std::array<std::size_t, kCopyTexts> ends_{};
  CopyRole role_ = CopyRole::Original;
};

}  // namespace telvo::bdl_store
