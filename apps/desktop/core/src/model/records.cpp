/*
 * Maps transfer states to text names and back through one table indexed by the enumerator's value,
 * so its order must follow the enum.
 */
#include "model/records.hpp"

namespace kovalin::model {

namespace {
constexpr std::array<std::string_view, kTransferStatusCount> kStatusNames = {
    "pending", "connecting", "waitingApproval", "transferring", "paused",    "interrupted",
    "resuming", "verifying", "completed",       "failed",       "cancelled",
};
}  // namespace

std::string_view name(TransferStatus s) {
  auto i = static_cast<std::size_t>(s);
  // A value outside the table reads as "failed".
  return i < kStatusNames.size() ? kStatusNames[i] : std::string_view("failed");
}

std::optional<TransferStatus> transfer_status_from_name(std::string_view text) {
  // The match is exact, case included; unknown text yields nothing.
  for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
    if (kStatusNames[i] == text) return static_cast<TransferStatus>(i);
  }
  return std::nullopt;
}

}  // namespace kovalin::model
