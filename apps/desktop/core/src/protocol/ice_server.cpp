/*
 * Turns one JSON element into an IceServer, or into nothing. The URLs are gathered and filtered
 * first; username and credential are read only once at least one URL is left.
 */
#include "protocol/ice_server.hpp"

#include <algorithm>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kovalin::protocol {

namespace {

using json = nlohmann::json;

std::vector<std::string> urls_of(const json& element) {
  std::vector<std::string> urls;
  auto it = element.find("urls");
  // An empty list is how a missing or wrongly typed "urls" is reported; build_ice_server turns it
  // into nothing.
  if (it == element.end()) return urls;
  if (it->is_string()) {
    urls.push_back(it->get<std::string>());
  } else if (it->is_array()) {
    for (const json& url : *it)
      if (url.is_string()) urls.push_back(url.get<std::string>());
  }
  return urls;
}

std::string text_member(const json& element, const char* key) {
  auto it = element.find(key);
  return it != element.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A "turn:" URL with transport=udp, or with no transport part, passes both tests.
bool unsupported(std::string_view url) {
  return url.starts_with("turns:") || url.find("transport=tcp") != std::string_view::npos;
}

}  // namespace

std::vector<std::string> drop_unsupported_ice_urls(std::vector<std::string> urls) {
  std::erase_if(urls, [](const std::string& url) { return unsupported(url); });
  return urls;
}

std::optional<IceServer> build_ice_server(const json& element) {
  if (!element.is_object()) return std::nullopt;
  IceServer server;
  server.urls = drop_unsupported_ice_urls(urls_of(element));
  if (server.urls.empty()) return std::nullopt;
  server.username = text_member(element, "username");
  server.credential = text_member(element, "credential");
  return server;
}

}  // namespace kovalin::protocol
