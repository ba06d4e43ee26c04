// Room for the large answer texts (a whole task listing runs to tens of megabytes), kept from one
// answer to the next. The C allocator hands blocks that large out as fresh mappings and gives them
// back to the system when freed, so each listing would fault its whole text in again, page by
// page; kept room is faulted in once. One block is kept (the largest written), for the life of the
// process.
//
// Any thread may take or give room.
#pragma once

#include <cstddef>
#include <string>

namespace telvo::provider_host {

// An empty text with the kept room, if any (taking it: a second taker gets an empty text).
std::string take_answer_room();
// Keeps the room of a written answer text when it is large and larger than the room kept.
void keep_answer_room(std::string&& text);
// Room in `text` for about `expected` more bytes (and a quarter more, never touched unless
// reached). When the text has to move for it, the expected part is backed at once (see
// platform/block_advice.hpp) instead of a page at a time as it is written.
void make_answer_room(std::string& text, std::size_t expected);

}  // namespace telvo::provider_host
