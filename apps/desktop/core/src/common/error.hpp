#pragma once
// Error values. Every fallible operation of the core returns
// `Result<T>` = `std::expected<T, Error>`; no exception crosses a module
// boundary.
//
// An `Error` is a code from the one table below plus an optional detail.
// Callers branch on the code, never on a text. `Errc::error` is the code of
// a failure with no code of its own: its detail ("what failed: why") says
// what happened. `text()` is what goes to peers, to logs and to the tests:
// the detail of an `Errc::error`, else the code's text. The UI sees
// `ui_text()`: the code's text for the codes marked for it, else "error".
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace kovalin {

// X(id, text, shown to the UI)
#define KOVALIN_ERROR_CODES(X)                               \
  X(error, "error", true)                                    \
  /* requests and names */                                   \
  X(unknown, "unknown", true)                                \
  X(not_found, "not-found", true)                            \
  X(bad_name, "bad-name", true)                              \
  X(name_exists, "name-exists", true)                        \
  X(insecure_url, "insecure-url", true)                      \
  X(invalid, "invalid", true)                                \
  /* paths */                                                \
  X(empty_path, "empty-path", true)                          \
  X(path_too_long, "path-too-long", true)                    \
  X(bad_char, "bad-char", true)                              \
  X(bad_separator, "bad-separator", true)                    \
  X(absolute_path, "absolute-path", true)                    \
  X(too_deep, "too-deep", true)                              \
  X(traversal, "traversal", true)                            \
  X(segment_too_long, "segment-too-long", true)              \
  X(outside, "outside", true)                                \
  X(leaves_receive_folder, "path leaves the receive folder", false) \
  /* sources */                                              \
  X(source_missing, "source-missing", true)                  \
  X(too_many_files, "too-many-files", true)                  \
  /* pairing */                                              \
  X(bad_code, "bad-code", true)                              \
  X(offline, "offline", true)                                \
  X(unreachable, "unreachable", true)                        \
  X(pair_invalid, "pair-invalid", true)                      \
  X(expired, "expired", true)                                \
  X(connection, "connection", true)                          \
  X(rejected, "rejected", true)                              \
  X(declined, "declined", true)                              \
  X(bad_identity, "bad-identity", true)                      \
  X(qr_mismatch, "qr-mismatch", true)                        \
  X(bad_commit, "bad-commit", true)                          \
  X(bad_signature, "bad-signature", true)                    \
  /* identity */                                             \
  X(bad_public_key, "bad public key", false)                 \
  X(bad_base64url, "bad base64url", false)                   \
  X(key_file_damaged, "identity.key is damaged", false)      \
  /* frames and channels */                                  \
  X(protocol, "protocol", true)                              \
  X(short_frame, "short frame", false)                       \
  X(unknown_frame, "unknown frame", false)                   \
  X(closed, "closed", true)                                  \
  X(not_open, "not open", false)                             \
  X(message_too_large, "message too large", false)           \
  X(timed_out, "timed out", false)                           \
  X(insecure_address, "refusing insecure address", false)    \
  /* web share */                                            \
  X(nothing_staged, "nothing-staged", true)                  \
  X(share_port, "share-port", true)                          \
  X(share_no_network, "share-no-network", true)              \
  X(changed, "changed", false)                               \
  X(no_free_name, "no-free-name", true)

enum class Errc : std::uint8_t {
#define KOVALIN_ERRC_ID(id, text, ui) id,
  KOVALIN_ERROR_CODES(KOVALIN_ERRC_ID)
#undef KOVALIN_ERRC_ID
};

namespace error_table {
struct Entry {
  std::string_view text;
  bool ui;
};
inline constexpr std::array kEntries = {
#define KOVALIN_ERRC_ENTRY(id, text, ui) Entry{text, ui},
    KOVALIN_ERROR_CODES(KOVALIN_ERRC_ENTRY)
#undef KOVALIN_ERRC_ENTRY
};
}  // namespace error_table

// The code's own text ("not-found").
constexpr std::string_view code_text(Errc c) { return error_table::kEntries[static_cast<std::size_t>(c)].text; }

struct Error {
  Errc code = Errc::error;
  std::string detail;

  Error() = default;
  explicit Error(Errc c, std::string d = {}) : code(c), detail(std::move(d)) {}
  // A failure with no code of its own, described by `what`.
  explicit Error(std::string what) : detail(std::move(what)) {}

  // "what failed: why", under `Errc::error`.
  static Error message(std::string_view context, std::string_view why) {
    std::string t(context);
    t += ": ";
    t += why;
    return Error(std::move(t));
  }

  std::string text() const {
    if (code == Errc::error && !detail.empty()) return detail;
    return std::string(code_text(code));
  }
  std::string_view ui_text() const {
    return error_table::kEntries[static_cast<std::size_t>(code)].ui ? code_text(code) : code_text(Errc::error);
  }
  bool is(Errc c) const { return code == c; }
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Errc code) { return std::unexpected(Error(code)); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace kovalin
