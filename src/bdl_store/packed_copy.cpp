#include "bdl_store/packed_copy.hpp"

#include <initializer_list>

namespace telvo::bdl_store {

PackedCopy::PackedCopy(const ArtifactCopy& copy)
    : PackedCopy(copy.copy_id, copy.warehouse_item_id, copy.artifact_sha256, copy.relative_path, copy.stored_path,
                 copy.role, copy.created_at) {}

PackedCopy::PackedCopy(std::string_view copy_id, std::string_view warehouse_item_id, std::string_view artifact_sha256,
                       std::string_view relative_path, std::string_view stored_path, CopyRole role,
                       std::string_view created_at)
    : role_(role) {
  const std::initializer_list<std::string_view> texts = {copy_id,       warehouse_item_id, artifact_sha256,
                                                         relative_path, stored_path,       created_at};
  std::size_t total = 0;
  for (const std::string_view text : texts) total += text.size();
  texts_.reserve(total);
  std::size_t i = 0;
  for (const std::string_view text : texts) {
    texts_.append(text);
    ends_[i++] = texts_.size();
  }
}

ArtifactCopy PackedCopy::unpacked() const {
  return ArtifactCopy{.copy_id = std::string(copy_id()),
                      .warehouse_item_id = std::string(warehouse_item_id()),
                      .artifact_sha256 = std::string(artifact_sha256()),
                      .relative_path = std::string(relative_path()),
                      .stored_path = std::string(stored_path()),
                      .role = role_,
                      .created_at = std::string(created_at())};
}

}  // namespace telvo::bdl_store
