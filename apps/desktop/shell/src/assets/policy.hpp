#pragma once
// The content-security policy of the UI page and how a served page's policy
// is formed from it. Pure functions over texts; no state, no locks.
//
// The page loads only its own scripts, styles, images and fonts; it reaches
// the native side through the web view's message handler, which no CSP
// governs, so connect-src names only "ipc:" and the HTTPS origin of our
// service host (a build setting, `KOVALIN_SERVICE_ORIGIN`).
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kovalin::assets {

// The configured policy: ten directives joined by "; ".
std::string_view content_security_policy();
// The service origin named in connect-src.
std::string_view service_origin();

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

// Splits at ";" and white space; empty directives are dropped.
std::vector<CspDirective> parse_policy(std::string_view policy);
// Directives joined by "; ", sources by " ".
std::string serialize_policy(std::span<const CspDirective> directives);

// The policy a page is sent with. Without hashes the policy stays as it is;
// with some, "script-src" (or "style-src") gets "'self'" when it lacks it,
// then the hashes in order. A missing directive is appended.
std::string extend_policy(std::string_view policy, std::span<const std::string_view> script_hashes,
                          std::span<const std::string_view> style_hashes = {});

}  // namespace kovalin::assets
