// InterpretPacket: one received OMA packet walked record by record into the TFrameJob.
//
// Contract
// - Thread: the session's worker thread.
// - Input: the received bytes of one packet (start byte included) and nothing beyond
//   them; the first byte is skipped as the packet start, GS ends the walk, CR or LF ends
//   each record. Labels are compared exactly, case-sensitively, at the record's start.
// - Returns the interpretation mode the packet's opening record set (None without a REQ=
//   or ANS= record). Nothing is ever refused with an error.
#pragma once

#include "trace/FrameJob.h"

#include <cstdint>
#include <span>

namespace kelvora {

enum class InterpretationMode : std::uint8_t {
    None = 0,
    InitRequest = 1,
    InitAnswer = 2,
    JobRequest = 3,
    JobData = 4,
};

InterpretationMode InterpretPacket(TFrameJob& job, std::span<const std::uint8_t> received);

} // namespace kelvora
