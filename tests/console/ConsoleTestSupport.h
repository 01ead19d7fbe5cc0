// What the console's tests share: the closable scripted line (src/testing), the tracer's
// packets of a whole OMA scan, and a temporary current directory for the log file.
#pragma once

#include "link/BytePort.h"
#include "link/PacketCrc.h"
#include "support/TestFolder.h"
#include "testing/ClosableScriptedPort.h"
#include "testing/ScriptedPort.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace kelvora::console_test {

// The scripted line the console tests give the console (src/testing).
using ConsoleTestPort = ClosableScriptedPort;

// A whole OMA scan as the tracer sends it: the initialization request, its offers (DEF
// "TR7"), the job request and a data packet of a circle of 25.00 mm in four points, both
// eyes, with a bridge of 18 mm. Each packet the system sends is acknowledged.
// `beforeLastAck` runs just before the tracer acknowledges the system's last packet.
inline void ScriptWholeOmaScan(ScriptedPort& script, std::function<void()> beforeLastAck = {}) {
    const std::string ack(1, kAck);
    script
        .Silent() // the line is quiet when the pass starts
        .Answer(FramePacket("REQ=INI\r\n"))
        .Answer(ack)
        .Answer(FramePacket("ANS=INI\r\nDEF=TR7\r\nTRCFMT=1;4;E;B;F\r\nZFMT=1;4;E;B;F\r\n"))
        .Answer(ack)
        .Answer(FramePacket("REQ=UPL\r\nJOB=J42\r\nMODEL=M1\r\n"))
        .Answer(ack)
        .Answer(FramePacket("ANS=UPL\r\nDBL=18\r\n"
                            "TRCFMT=1;4;E;R;F\r\nR=2500;2500;2500;2500\r\n"
                            "TRCFMT=1;4;E;L;F\r\nR=2500;2500;2500;2500\r\n"));
    if (beforeLastAck) {
        script.Then(std::move(beforeLastAck));
    }
    script.Answer(ack);
}

using kelvora::testing::TemporaryCurrentDirectory;

} // namespace kelvora::console_test
