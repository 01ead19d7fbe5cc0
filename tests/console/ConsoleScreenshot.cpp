#include "ConsoleScreenshot.h"

#include "ConsoleTestSupport.h"
#include "console/ConsoleWindow.h"
#include "testing/RecordingPacer.h"

#include <QApplication>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <string>

namespace kelvora::console_test {
namespace {

// One eye's R= record: `points` radii of 25.00 mm.
std::string CircleRecord(int points) {
    std::string record = "R=";
    for (int i = 0; i < points; ++i) {
        record += i == 0 ? "2500" : ";2500";
    }
    return record + "\r\n";
}

} // namespace

int TakeConsoleScreenshot(const char* pngPath) {
    ConsoleTestPort port;
    RecordingPacer pacer;
    TformOma* shown = nullptr;
    bool saved = false;

    const std::string ack(1, kAck);
    const std::string data =
        FramePacket("ANS=UPL\r\nDBL=18\r\nTRCFMT=1;400;E;R;F\r\n" + CircleRecord(400) +
                    "TRCFMT=1;400;E;L;F\r\n" + CircleRecord(400));
    // The grab, once half of the data packet has come: the data bar then stands at 50.
    const auto grab = [&] {
        shown->repaint();
        saved = shown->grab().save(QString::fromLocal8Bit(pngPath), "PNG");
        port.ReleaseSilentReads();
        shown->btCancelar->click();
    };
    port.Script()
        .Silent(2) // the line is quiet; the waiting indicator blinks once
        .Answer(FramePacket("REQ=INI\r\n"))
        .Answer(ack)
        .Answer(FramePacket("ANS=INI\r\nDEF=TR7\r\nTRCFMT=1;400;E;B;F\r\n"))
        .Answer(ack)
        .Answer(FramePacket("REQ=UPL\r\nJOB=J42\r\nMODEL=M1\r\n"))
        .Answer(ack)
        .Answer(data.substr(0, 600))
        .Then([&] {
            port.HoldSilentReads();
            // Give the window a moment to show what it was told, then grab it.
            QMetaObject::invokeMethod(
                qApp, [&] { QTimer::singleShot(300, qApp, grab); }, Qt::QueuedConnection);
        });

    ConsoleSetup setup;
    setup.portNumber = 1;
    setup.pacer = &pacer;
    TformOma console(port, setup);
    shown = &console;
    // Enlarged so that the three lists below the designed client area show.
    console.resize(450, 360);
    console.exec();
    if (!saved) {
        std::fprintf(stderr, "console_tests: could not write %s\n", pngPath);
        return 1;
    }
    return 0;
}

} // namespace kelvora::console_test
