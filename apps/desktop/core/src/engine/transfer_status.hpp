#pragma once
// Live figures of a transfer handle that change without a status change:
// the speed samples and the byte counter's take-back.
//
// Both take only the handle's own mutex (sample_speed) or none (the counter
// is an atomic); neither can fail. The engine operations that go with them
// (add_transfer, persist_transfer, pause_transfer, remove_partial_files,
// sample_speeds) are Engine members defined in transfer_status.cpp.
#include <cstdint>

#include "common/clock.hpp"
#include "engine/transfer_handle.hpp"

namespace kovalin::engine {

// One speed sample at monotonic instant `now`. While "transferring" the
// speed follows the bytes done since the last sample (the first sample takes
// the rate as it is, later ones smooth it 0.3 new / 0.7 old); samples closer
// than 200 ms apart change nothing. In any other status the speed drops to
// 0. True when the transfer's view may have changed.
bool sample_speed(TransferHandle& handle, Clock::TimePoint now);

// A chunk that has to come again: its bytes leave `done_counter`, which
// stops at 0 rather than wrapping (a wrap would read as a finished transfer).
void take_back_done(TransferHandle& handle, std::uint64_t bytes);

}  // namespace kovalin::engine
