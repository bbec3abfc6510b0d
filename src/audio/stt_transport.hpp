#pragma once
// What a capture's speech-to-text sessions wait for before they stream: the
// transport, published once the capture's meeting is known (or withdrawn
// when it never is), and the meeting id itself, written once.
#include <memory>
#include <string>

#include "base/single_broadcast.hpp"
#include "base/write_once_cell.hpp"

namespace briva::audio {

// The one way to the speech-to-text service: the backend's relay socket.
enum class SttTransport { Relay };

// A receiver sees either Relay and then the end, or the end while undecided.
using SttTransportSender = SingleBroadcastSender<SttTransport>;
using SttTransportReceiver = SingleBroadcastReceiver<SttTransport>;

// The capture's meeting id: set at start when the meeting is already bound,
// else by the capture transport task once it is.
using MeetingIdCell = std::shared_ptr<WriteOnceCell<std::string>>;

}  // namespace briva::audio
