#include "core/path_compare.hpp"

namespace telvo::core {

namespace {

// Advances to the next component that is not the empty name a trailing separator leaves.
std::filesystem::path::const_iterator next_component(std::filesystem::path::const_iterator it,
                                                     std::filesystem::path::const_iterator end) {
  while (it != end && it->empty()) ++it;
  return it;
}

}  // namespace

bool paths_equal_by_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (a.native() == b.native()) return true;
  auto ia = next_component(a.begin(), a.end());
  auto ib = next_component(b.begin(), b.end());
  while (ia != a.end() && ib != b.end()) {
    if (ia->native() != ib->native()) return false;
    ia = next_component(std::next(ia), a.end());
    ib = next_component(std::next(ib), b.end());
  }
  return ia == a.end() && ib == b.end();
}

bool path_within_by_components(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto ii = next_component(inner.begin(), inner.end());
  auto io = next_component(outer.begin(), outer.end());
  while (io != outer.end()) {
    if (ii == inner.end() || ii->native() != io->native()) return false;
    ii = next_component(std::next(ii), inner.end());
    io = next_component(std::next(io), outer.end());
  }
  return true;
}

bool paths_contain(const std::filesystem::path& path, std::span<const std::filesystem::path> paths) {
  for (const auto& candidate : paths) {
    if (paths_equal_by_components(path, candidate)) return true;
  }
  return false;
}

}  // namespace telvo::core
