/*
 * Holds the configured content-security policy and adds script or style hashes to it for one page.
 * extend_policy parses the text into directives, lets add_hashes change the matching ones and
 * joins them again; without hashes it skips that round trip. The functions keep no state between
 * calls.
 */
#include "assets/policy.hpp"

#include <algorithm>

#ifndef KOVALIN_SERVICE_ORIGIN
#error "KOVALIN_SERVICE_ORIGIN must name the HTTPS origin of the service host"
#endif

namespace kovalin::assets {
namespace {

constexpr std::string_view kServiceOrigin = KOVALIN_SERVICE_ORIGIN;

// The origin is joined in as an adjacent string literal, so the build setting must expand to a
// quoted string.
constexpr std::string_view kPolicy =
    "default-src 'self'; "
    "script-src 'self'; "
    "style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; "
    "font-src 'self' data:; "
    "connect-src ipc: " KOVALIN_SERVICE_ORIGIN "; "
    "media-src 'self' blob:; "
    "object-src 'none'; "
    "base-uri 'none'; "
    "form-action 'none'";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    // Trailing white space leaves an empty run at the end, which must not become a word.
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

void add_hashes(std::vector<CspDirective>& directives, std::string_view name,
                std::span<const std::string_view> hashes) {
  // Returning early keeps an empty hash list from adding a directive or a 'self' that the policy
  // did not have.
  if (hashes.empty()) return;
  auto it = std::find_if(directives.begin(), directives.end(),
                         [&](const CspDirective& d) { return d.name == name; });
  if (it == directives.end()) {
    directives.push_back({std::string(name), {}});
    // push_back may reallocate the vector, so the iterator is taken anew.
    it = std::prev(directives.end());
  }
  auto& sources = it->sources;
  // A newly added script-src replaces the default-src fallback for scripts, so without 'self' the
  // page's own script files would depend on the hashes alone.
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.emplace_back("'self'");
  sources.insert(sources.end(), hashes.begin(), hashes.end());
}

}  // namespace

std::string_view content_security_policy() { return kPolicy; }

std::string_view service_origin() { return kServiceOrigin; }

std::vector<CspDirective> parse_policy(std::string_view policy) {
  std::vector<CspDirective> directives;
  while (!policy.empty()) {
    // The last directive may lack a semicolon; find then gives npos, which is clamped to the rest
    // of the text. The same clamp below keeps remove_prefix within bounds.
    const std::size_t end = std::min(policy.find(';'), policy.size());
    auto words = split_words(policy.substr(0, end));
    policy.remove_prefix(std::min(end + 1, policy.size()));
    if (words.empty()) continue;
    CspDirective d{std::move(words.front()), {}};
    d.sources.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
    directives.push_back(std::move(d));
  }
  return directives;
}

std::string serialize_policy(std::span<const CspDirective> directives) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

// With one hash H, "script-src 'self'; img-src data:" becomes "script-src 'self' H; img-src
// data:". Without hashes the text returns byte for byte, whereas the other path also normalises
// spacing. Browsers ignore 'unsafe-inline' in a directive that carries hashes, so passing style
// hashes would turn off the inline styles kPolicy allows.
std::string extend_policy(std::string_view policy, std::span<const std::string_view> script_hashes,
                          std::span<const std::string_view> style_hashes) {
  if (script_hashes.empty() && style_hashes.empty()) return std::string(policy);
  auto directives = parse_policy(policy);
  add_hashes(directives, "script-src", script_hashes);
  add_hashes(directives, "style-src", style_hashes);
  return serialize_policy(directives);
}

}  // namespace kovalin::assets
