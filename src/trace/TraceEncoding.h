// The tracer's side of the point formats: radii or heights into R= / Z= records.
// Used by the tracer simulator, by the sample capture and by the tests.
//
// Contract
// - Pure functions; values in 1/100 mm.
// - Bytes that the receiving side would take for the end of a record or of the packet
//   (NUL, LF, CR, ESC, FS, RS, GS) are never sent raw inside a binary record: they go as
//   ESC followed by the byte XOR 0x80.
// - Format 1 records end with CR LF; formats 2 and 3 with LF alone (a CR would be data);
//   format 4 leaves its 16-bit width at once and ends with CR LF (CR ends a packed record
//   in its 8- and 4-bit widths).
// - What each format can carry: format 1 any value (a minus sign is written; the receiving
//   side skips it); format 2 values 0..65535; formats 3 and 4 open each record with an
//   absolute value 0..65535 (in format 4 not 32768, whose bytes are the width switch) and
//   then send steps. One step byte carries -128..255 except 128, 138, 141 and 155..158
//   (sent as ESC c, their c would be a control byte) and, in format 4, except -128 (the
//   switch to 4 bits); format 4 also carries any step whose change from the previous step
//   fits a nibble (-7..7). A value beyond that ends the record: EncodePointRecords starts
//   a new record with it as the absolute start, so the receiving side stores exactly the
//   values given.
// - Failure: a value a format cannot carry throws std::invalid_argument (the single-record
//   encoders also for a step that would need a new record); so does a format other than
//   1 to 4. No values give no bytes: an empty record is never produced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kelvora {

// The value bytes of one record (what follows "R=" or "Z="), without its end.
std::string EncodeAsciiPoints(std::span<const std::int32_t> values);
std::string EncodeAbsolutePoints(std::span<const std::int32_t> values);
std::string EncodeDifferentialPoints(std::span<const std::int32_t> values);
std::string EncodePackedPoints(std::span<const std::int32_t> values);

// Whole records for `values` in `format` (1 to 4) under `label` ("R" or "Z"), at most
// `perRecord` values each (0: no limit), every record ended as its format requires.
// Formats 3 and 4 may end a record early where a step cannot be sent (see above).
std::string EncodePointRecords(int format, std::string_view label,
                               std::span<const std::int32_t> values, std::size_t perRecord);

} // namespace kelvora
