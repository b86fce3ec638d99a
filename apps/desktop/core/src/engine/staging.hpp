#pragma once
// The files and folders the user picked or dropped, waiting to be sent or
// shared. The engine keeps them in its `staged` list under their own mutex,
// in the order staged, no two with equal paths compared component by
// component (Engine::stage_paths and Engine::unstage, defined in
// staging.cpp). Measuring a path runs on the blocking pool before the list
// is locked. An item's `folder` follows links; an unreadable path counts as
// no folder.
#include "protocol/ui_views.hpp"

namespace kovalin::engine {

using StagedItem = protocol::StagedItem;

}  // namespace kovalin::engine
