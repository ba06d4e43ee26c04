// Settings of the BOOTH page operations: the marketplace's hosts, the known video hosts of item
// pages and the hosts of the VN3 licence's own site (terms links). Plain values; the defaults
// are the public marketplace's.
#pragma once

#include <string>
#include <vector>

namespace telvo::acquisition {

struct BoothSettings {
  // The main host; shops live on its sub-domains.
  std::string main_host = "booth.pm";
  std::string accounts_host = "accounts.booth.pm";
  // Substrings of an iframe address (ASCII lower-cased) that mark an embedded video.
  std::vector<std::string> video_hosts = {"youtube.com", "youtu.be", "vimeo.com"};
  // Hosts whose links are the VN3 licence itself; none unless configured.
  std::vector<std::string> licence_hosts;
};

// The settings of the public marketplace.
const BoothSettings& default_booth_settings();

}  // namespace telvo::acquisition
