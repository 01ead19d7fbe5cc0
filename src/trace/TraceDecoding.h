// Decoding of the tracer's record values: format offers, trace headers, the four point
// formats and the scalar records, into the TFrameJob of the running session.
//
// Contract
// - Thread: the session's worker thread, one call at a time.
// - Input: `text` is the received bytes from the first character after a record's label
//   (or "=") up to the end of the bytes received for the packet. It is not a separate
//   record: each operation says where it stops, and every one also stops at the end of
//   `text`, whether or not its own end byte has come.
// - Nothing here reports an error: unexpected characters are skipped, values beyond a
//   capacity are dropped, a value that was not sent reads as 0.
// - Numbers are 32-bit floats; conversions to integers truncate toward zero and saturate.
#pragma once

#include "trace/FrameJob.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvora {

inline constexpr std::size_t kMaxValueLength = 20;

// The value of a record: its characters up to the first NUL, CR or LF, at most 20.
std::string ExtractValue(std::string_view text);

// A decimal number from at most `maxChars` characters: digits, "." or "," as decimal
// separator, "-" for a negative result; LF or ";" ends it; anything else is skipped.
float ParseNumber(std::string_view text, std::size_t maxChars);
// The number before the first ";", LF or CR within 20 characters (else the first 20).
float ParseSingle(std::string_view text);

struct NumberPair {
    float first = 0.0f;  // right eye, or the format number of a descriptor
    float second = 0.0f; // left eye, or the point count; equals `first` for a single value
};
NumberPair ParseNumberPair(std::string_view text);

// The first "B", "R" or "L" in field `field` (counted from 1, ";" separated); "R" when
// the text or its line ends first.
char DescriptorEye(std::string_view text, int field);

// Offer tests of the initialization and job request packets; `value` is one offer value
// (already cut by ExtractValue). A trace offer is always appended to offeredFormats.
void OfferTraceFormat(TFrameJob& job, std::string_view value);
void OfferZFormat(TFrameJob& job, std::string_view value);

// Headers of the data packet: TRCFMT= starts a run of radii, ZFMT= a run of heights.
void BeginTraceRecords(TFrameJob& job, std::string_view text);
void BeginHeightRecords(TFrameJob& job, std::string_view text);

// Files one decoded value where the last header points (radii or heights of recordEye);
// values beyond 10,000 radii or 10,000 heights per run are dropped.
void StorePoint(TFrameJob& job, std::int32_t value);

// The point decoders. Format 1 ASCII ends at CR or LF (stores the pending value) or NUL
// (does not); formats 2 and 3 end at a raw LF; format 4 at a raw CR in its 8- and 4-bit
// widths. ESC c stands for the byte c XOR 0x80.
void DecodeAsciiPoints(TFrameJob& job, std::string_view text);
void DecodeAbsolutePoints(TFrameJob& job, std::string_view text);
void DecodeDifferentialPoints(TFrameJob& job, std::string_view text);
void DecodePackedPoints(TFrameJob& job, std::string_view text);
// Dispatch by format number 1 to 4; any other number decodes nothing.
void DecodePoints(TFrameJob& job, std::int32_t format, std::string_view text);

// The scalar records of the data packet, tested in this order: "DEF=", "DBL=", "_BTFF=",
// "CIRC=", "FCRV=", "HBOX=", "VBOX=", "FTYP=", "ZTILT=". `record` starts at the label.
// Returns whether a label matched.
bool DecodeScalarRecord(TFrameJob& job, std::string_view record);

} // namespace kelvora
