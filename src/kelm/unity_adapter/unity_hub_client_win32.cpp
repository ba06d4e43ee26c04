// The Hub's licensing client on Windows: its one image name.
#include "kelm/unity_adapter/unity_hub_start.hpp"

namespace telvo::kelm {
namespace {

constexpr std::string_view kClientNames[] = {"unity.licensing.client.exe"};

}  // namespace

std::span<const std::string_view> hub_client_image_names() { return kClientNames; }

}  // namespace telvo::kelm
