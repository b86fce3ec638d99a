/*
 * Opens folders and web links by handing a URI to GIO. Both public openers funnel into
 * `launch_uri`, which turns a `GError` into the program's own error status.
 */
#include "platform/opener.hpp"

#include <gio/gio.h>

#include <system_error>

#include "common/log.hpp"

namespace kovalin::platform {
namespace {

Status launch_uri(const char* uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    std::string why = error ? error->message : "no handler";
    if (error) g_error_free(error);
    return fail(Error(why));
  }
  return {};
}

}  // namespace

Status open_path(const std::filesystem::path& path) {
  GError* error = nullptr;
  char* uri = g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, &error);
  if (!uri) {
    std::string why = error ? error->message : "not a file name";
    if (error) g_error_free(error);
    return fail(Error(why));
  }
  Status launched = launch_uri(uri);
  g_free(uri);
  return launched;
}

Status open_web_link(const std::string& uri) {
  if (!uri.starts_with("https://") && !uri.starts_with("http://")) return fail(Error("not a web link: " + uri));
  return launch_uri(uri.c_str());
}

void open_receive_folder(engine::Engine& engine) {
  const std::filesystem::path dir = engine.receive_dir();
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  if (auto opened = open_path(dir); !opened) log::get("kovalin::commands")->warn("open: {}", opened.error().text());
}

}  // namespace kovalin::platform
