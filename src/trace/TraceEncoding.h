// The tracer's side of the point formats: radii or heights into R= / Z= records.
// Used by the tracer simulator, by the sample capture and by the tests.
//
// Contract
// - Pure functions; values in 1/100 mm.
// - Bytes that the receiving side would take for the end of a record or of the packet
//   (NUL, LF, CR, ESC, FS, RS, GS) are never sent raw inside a binary record: they go as
//   ESC followed by the byte XOR 0x80.
// - Format 1 records end with CR LF; formats 2 and 3 with LF alone (a CR would be data);
//   format 4 switches to its 8-bit width and ends with CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kelvora {

// The value bytes of one record (what follows "R=" or "Z="), without its end.
std::string EncodeAsciiPoints(std::span<const std::int32_t> values);
std::string EncodeAbsolutePoints(std::span<const std::int32_t> values);
std::string EncodeDifferentialPoints(std::span<const std::int32_t> values);
std::string EncodePackedPoints(std::span<const std::int32_t> values);

// Whole records for `values` in `format` (1 to 4) under `label` ("R" or "Z"), at most
// `perRecord` values each, every record ended as its format requires.
std::string EncodePointRecords(int format, std::string_view label,
                               std::span<const std::int32_t> values, std::size_t perRecord);

} // namespace kelvora
