// The HOYA protocol's binary trace block: both eyes' radii, boxes and the bridge.
//
// Contract
// - Thread: the session's worker thread.
// - Input: `received` is the bytes of the data packet as received (at most the receive
//   buffer). Bytes at or beyond the end of `received` read as 0; nothing outside it is
//   ever read.
// - Failure: an identifier that is not found leaves the job untouched and is returned as
//   IdentifierMissing (the session shows "Identificador HOYA no encontrado").
#pragma once

#include "trace/FrameJob.h"
#include "trace/ProtocolBytes.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace kelvora {

inline constexpr std::size_t kHoyaLastStart = 3000; // last identifier position tried

enum class HoyaOutcome { Decoded, IdentifierMissing };

HoyaOutcome DecodeHoyaTrace(TFrameJob& job, std::span<const std::uint8_t> received);
// One eye (1,500 radii) from `offset` into the eye selected by recordEye.
void DecodeHoyaEye(TFrameJob& job, std::span<const std::uint8_t> received, std::size_t offset);

} // namespace kelvora
