#pragma once
// The application identifier: one fixed reverse-domain name for the whole
// program. It names the credential-store service, so changing it orphans
// every stored device key.
#include <string_view>

namespace kovalin::platform {

inline constexpr std::string_view kApplicationId = "id.kovalin.app";

}  // namespace kovalin::platform
