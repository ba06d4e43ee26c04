// core/path_compare.hpp: the walk over components; the form of a path and the equality of two names
// are each system's (fs_posix.cpp, fs_win32.cpp).
#include "core/path_compare.hpp"

#include "core/file_layer_detail.hpp"

namespace telvo::core {

namespace fs = std::filesystem;

namespace {

// Advances to the next component that is not the empty name a trailing separator leaves.
fs::path::const_iterator next_component(fs::path::const_iterator it, fs::path::const_iterator end) {
  while (it != end && it->empty()) ++it;
  return it;
}

}  // namespace

bool paths_equal_by_components(const fs::path& a, const fs::path& b) {
  if (a.native() == b.native()) return true;
  const fs::path x = comparison_form(a);
  const fs::path y = comparison_form(b);
  auto ix = next_component(x.begin(), x.end());
  auto iy = next_component(y.begin(), y.end());
  while (ix != x.end() && iy != y.end()) {
    if (!detail::same_name(*ix, *iy)) return false;
    ix = next_component(std::next(ix), x.end());
    iy = next_component(std::next(iy), y.end());
  }
  return ix == x.end() && iy == y.end();
}

bool path_within_by_components(const fs::path& inner, const fs::path& outer) {
  const fs::path in = comparison_form(inner);
  const fs::path out = comparison_form(outer);
  auto ii = next_component(in.begin(), in.end());
  auto io = next_component(out.begin(), out.end());
  while (io != out.end()) {
    if (ii == in.end() || !detail::same_name(*ii, *io)) return false;
    ii = next_component(std::next(ii), in.end());
    io = next_component(std::next(io), out.end());
  }
  return true;
}

bool paths_contain(const fs::path& path, std::span<const fs::path> paths) {
  for (const auto& candidate : paths) {
    if (paths_equal_by_components(path, candidate)) return true;
  }
  return false;
}

}  // namespace telvo::core
