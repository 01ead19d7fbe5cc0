// A program outside the project, built against an installed Kelvora (./run consumer).
#include <cstdio>
#include <kelvora/link/PacketCrc.h>
#include <kelvora/trace/FrameJob.h>

int main() {
    // CRC-16/XMODEM of the ASCII digits 1 to 9 is 0x31C3.
    const unsigned crc = kelvora::PacketCrc("123456789");
    const kelvora::TFrameJob job;
    std::printf("kelvora consumer: CRC %04X, %d trace points\n", crc, job.TraceCount());
    return crc == 0x31C3 ? 0 : 1;
}
