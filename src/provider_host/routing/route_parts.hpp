// The services of the host's configured parts, one object per type, as clangd's feature module
// set holds its modules: a part's factory adds the services it builds, and a family asks for the
// ones it uses by type. A part that is not configured adds nothing, and asking for its service
// answers none.
//
// Filled on the start-up thread before the route table is built; read-only afterwards. The
// services themselves carry their own locks.
#pragma once

#include <map>
#include <memory>
#include <type_traits>
#include <utility>

namespace telvo::provider_host {

class RouteParts {
 public:
  // The service of type Part; none when no part added one.
  template <typename Part>
  std::shared_ptr<Part> get() const {
    static_assert(!std::is_const_v<Part>, "a part is held and asked for by its plain type");
    auto found = parts_.find(key<Part>());
    return found == parts_.end() ? nullptr : std::static_pointer_cast<Part>(found->second);
  }

  // Holds `part` as the service of type Part (named at the call: a derived object is held as
  // the type its users ask for), replacing any earlier one; a null `part` removes it.
  template <typename Part>
  void add(std::type_identity_t<std::shared_ptr<Part>> part) {
    static_assert(!std::is_const_v<Part>, "a part is held and asked for by its plain type");
    if (part) {
      parts_[key<Part>()] = std::move(part);
    } else {
      parts_.erase(key<Part>());
    }
  }

 private:
  // One address per type: the key of its entry.
  template <typename Part>
  static const void* key() {
    static const char tag = 0;
    return &tag;
  }

  std::map<const void*, std::shared_ptr<void>> parts_;
};

}  // namespace telvo::provider_host
