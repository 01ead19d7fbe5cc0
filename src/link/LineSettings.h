// LineSettings: how a serial line is set up, as one value: the speed, the data bits, the
// parity and the stop bits. A plain value; any thread.
//
// - speed: bits per second; a speed the system has no code for is refused when the port
//   opens ("Error: SetCommState").
// - dataBits: 5 to 8 (the system always uses 8); any other value is refused on open.
// - parity: 0 none, 1 odd, 2 even, 3 mark, 4 space (mark and space where the system offers
//   them). Only the low byte counts, as the stored setting is a byte.
// - stopBits: 2 gives two stop bits, any other value one.
#pragma once

#include <cstdint>

namespace kelvora {

struct LineSettings {
    int speed = 9600;
    int dataBits = 8;
    int parity = 0;
    int stopBits = 1;

    // The parity code the line uses: the low byte of `parity`.
    std::uint8_t ParityCode() const { return static_cast<std::uint8_t>(parity & 0xFF); }
    bool TwoStopBits() const { return stopBits == 2; }

    bool operator==(const LineSettings&) const = default;
};

} // namespace kelvora
