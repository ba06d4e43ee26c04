// The text of one download event as the front end reports it, for the tests of the downloads it
// transfers: schema "0.1", a BOOTH source URL, not resumable; `extra` adds members (",\"k\":v").
#pragma once

#include <string>
#include <string_view>

namespace telvo::testing {

inline std::string download_event_json(std::string_view kind, std::string_view download, int attempt,
                                       std::string_view at, std::string_view extra = "") {
  return std::string("{\"schemaVersion\":\"0.1\",\"kind\":\"download.") + std::string(kind) + "\",\"downloadId\":\"" +
         std::string(download) + "\",\"attempt\":" + std::to_string(attempt) +
         ",\"sourceUrl\":\"https://booth.pm/downloadables/11\",\"resumable\":false,\"occurredAt\":\"" +
         std::string(at) + "\"" + std::string(extra) + "}";
}

}  // namespace telvo::testing
