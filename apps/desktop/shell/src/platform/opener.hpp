#pragma once
// Opening folders and web links with the user's default handlers (GIO's
// URI-scheme handlers, through `g_app_info_launch_default_for_uri`). No
// shell is involved: a path becomes a file:// URI and a handler gets it as
// one argument. GUI thread (the launch may talk to the session).
#include <filesystem>
#include <string>

#include "common/error.hpp"
#include "engine/engine.hpp"

namespace kovalin::platform {

Status open_path(const std::filesystem::path& path);
// Only http: and https: addresses are opened.
Status open_web_link(const std::string& uri);

// The tray's "folder": creates the receive folder if it is missing (a
// failure is ignored) and opens it; a failure to open is logged as the
// warning "open: " under kovalin::commands.
void open_receive_folder(engine::Engine& engine);

}  // namespace kovalin::platform
