#pragma once
// The share page: one self-contained HTML page in Indonesian or English
// that lists the files, links the ZIP and, when uploads are allowed, sends
// picked files with its inline script; its content-security policy carries
// the hashes of the inline style and script, so the page runs nothing else.
//
// Pure functions of their inputs; no locks; nothing fails. Every text taken
// from outside (device name, file names) goes through `html_escape`.
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/settings.hpp"
#include "share/state.hpp"

namespace kovalin::share {

// The page lists at most this many files; the rest are in the ZIP.
inline constexpr std::size_t kPageFileLimit = 500;

struct RenderedPage {
  std::string html;
  std::string csp;
};

RenderedPage render_share_page(const ShareState& share, const protocol::Settings& settings);

// "&", "<", ">" and '"' as entities; nothing else changes.
std::string html_escape(std::string_view text);
// "'sha256-" + Base64 (padded) of SHA-256 over the text + "'".
std::string csp_source_hash(std::string_view text);
// Powers of 1024: "512 B", "1.0 KB", "99.9 KB", "100 KB", "2048 TB".
std::string size_text(std::uint64_t bytes);

// The exact inline texts the policy hashes.
std::string_view page_style();
std::string_view page_script();

}  // namespace kovalin::share
