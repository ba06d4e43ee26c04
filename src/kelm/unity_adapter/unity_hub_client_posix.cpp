// The Hub's licensing client on Linux: the Windows name (a Hub run by Wine) and the native one.
#include "kelm/unity_adapter/unity_hub_start.hpp"

namespace telvo::kelm {
namespace {

constexpr std::string_view kClientNames[] = {"unity.licensing.client.exe", "unity.licensing.client"};

}  // namespace

std::span<const std::string_view> hub_client_image_names() { return kClientNames; }

}  // namespace telvo::kelm
