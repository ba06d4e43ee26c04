#include "support/special_files.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace telvo::testing {

namespace {

// A socket address holds at most 107 bytes of path: bind in a short folder, then move the socket
// file into place.
void make_socket(const std::filesystem::path& path) {
  std::string folder = "/tmp/telvo-sock-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const std::string bound = folder + "/s";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, bound.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const bool made = fd >= 0 &&
                    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                    ::rename(bound.c_str(), path.c_str()) == 0;
  if (fd >= 0) ::close(fd);
  ::unlink(bound.c_str());
  ::rmdir(folder.c_str());
  if (!made) throw std::runtime_error("socket not made: " + path.string());
}

}  // namespace

const std::vector<SpecialFile>& all_special_files() {
  static const std::vector<SpecialFile> kinds = {SpecialFile::Fifo, SpecialFile::Socket,
                                                 SpecialFile::DeviceLink};
  return kinds;
}

void make_special_file(const std::filesystem::path& path, SpecialFile kind) {
  switch (kind) {
    case SpecialFile::Fifo:
      if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed: " + path.string());
      return;
    case SpecialFile::Socket:
      make_socket(path);
      return;
    case SpecialFile::DeviceLink:
      std::filesystem::create_symlink("/dev/null", path);
      return;
  }
}

}  // namespace telvo::testing
