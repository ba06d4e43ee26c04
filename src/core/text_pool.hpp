#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace telvo::core {

// Copies of texts that stay where they are for the pool's life, laid end to end in blocks (no
// heap block per text): the keys of a StringIndex that grows as texts are met, or the texts of a
// listing read row by row.
class TextPool {
 public:
  std::string_view keep(std::string_view text) {
    if (text.empty()) return {};
    char* kept = room(text.size());
    std::memcpy(kept, text.data(), text.size());
    return std::string_view(kept, text.size());
  }
  // `size` bytes (at least one) that stay where they are, for the caller to fill: several texts
  // written end to end, say.
  char* room(std::size_t size) {
    if (size > room_) {
      const std::size_t block = std::max(kBlockSize, size);
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(block));
      next_ = blocks_.back().get();
      room_ = block;
    }
    char* at = next_;
    next_ += size;
    room_ -= size;
    return at;
  }

 private:
  static constexpr std::size_t kBlockSize = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t room_ = 0;
};

}  // namespace telvo::core
