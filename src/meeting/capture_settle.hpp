#pragma once
// Before a capture starts, what the earlier captures left is settled: their
// outcomes are collected, and a transcript not confirmed as saved refuses
// the start ("transcript persistence was not acknowledged") after marking
// the capture of `generation` as not persisted.
#include <cstdint>
#include <memory>
#include <vector>

#include "base/oneshot.hpp"
#include "base/result.hpp"
#include "platform/shell/async.hpp"
#include "records/app_state.hpp"

namespace briva::meeting {

shell::Task<Status> settle_previous_capture(std::shared_ptr<records::AppState> state, std::uint64_t generation,
                                            std::vector<OneShotReceiver<records::CaptureOutcome>> receivers);

}  // namespace briva::meeting
