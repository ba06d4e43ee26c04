#include "provider_host/protocol/answer_room.hpp"

#include <cstddef>
#include <mutex>
#include <utility>

#include "platform/block_advice.hpp"

namespace telvo::provider_host {

namespace {

// Smaller blocks come from the allocator's own free lists.
constexpr std::size_t kLargeAnswerBytes = std::size_t{1} << 20;

struct KeptRoom {
  std::mutex mutex;
  std::string text;  // under mutex
};

KeptRoom& kept_room() {
  static KeptRoom* room = new KeptRoom();  // never destroyed: read workers may outlive statics
  return *room;
}

}  // namespace

std::string take_answer_room() {
  KeptRoom& room = kept_room();
  std::string text;
  {
    std::lock_guard lock(room.mutex);
    text.swap(room.text);
  }
  text.clear();
  return text;
}

void keep_answer_room(std::string&& text) {
  if (text.capacity() < kLargeAnswerBytes) return;
  KeptRoom& room = kept_room();
  std::string dropped;
  {
    std::lock_guard lock(room.mutex);
    if (text.capacity() <= room.text.capacity()) return;
    dropped.swap(room.text);
    room.text.swap(text);
  }
}

void make_answer_room(std::string& text, std::size_t expected) {
  const std::size_t wanted = text.size() + expected + expected / 4;
  if (wanted <= text.capacity()) return;
  text.reserve(wanted);
  platform::ready_block_for_writing(text.data() + text.size(), expected);
}

}  // namespace telvo::provider_host
