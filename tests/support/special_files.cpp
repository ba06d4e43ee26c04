#include "support/special_files.hpp"

namespace telvo::testing {

std::string special_file_name(SpecialFile kind) {
  switch (kind) {
    case SpecialFile::Fifo: return "FIFO";
    case SpecialFile::Socket: return "socket";
    case SpecialFile::DeviceLink: return "link to a device";
  }
  return "?";
}

}  // namespace telvo::testing
