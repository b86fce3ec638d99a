#pragma once
// The reply forms shared by the dispatcher's actions.
#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace kovalin::commands {

using Reply = Result<nlohmann::json>;

// Null for an action that only causes effects, or the status's error.
inline Reply null_or(const Status& s) {
  if (!s) return fail(s.error());
  return nlohmann::json(nullptr);
}

}  // namespace kovalin::commands
