// The session engine against a scripted tracer: the exact bytes of every answer, the log
// markers, the console's progress and status, cancel, the port failures and the repeat.
#include "session/TracerSession.h"

#include "link/PacketCrc.h"
#include "link/SerialError.h"
#include "session/ConsoleRecorder.h"
#include "testing/RecordingPacer.h"
#include "testing/ScriptedPort.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kelvora {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string kAckText(1, kAck);

const std::string kInitRequest = FramePacket("REQ=INI\r\n");
const std::string kOffers =
    FramePacket("ANS=INI\r\nDEF=TR7\r\nTRCFMT=1;4;E;B;F\r\nTRCFMT=3;4;E;B;F\r\nZFMT=3;4;E;B;F\r\n");
const std::string kJobRequest =
    FramePacket("REQ=UPL\r\nJOB=J42\r\nMODEL=M1\r\nTRCFMT=3;4;E;B;F\r\nZFMT=3;4;E;B;F\r\n");
// A circle of radius 25.00 mm in four points, both eyes, in ASCII.
const std::string kCircleData = FramePacket("ANS=UPL\r\nDBL=18\r\n"
                                            "TRCFMT=1;4;E;R;F\r\nR=2500;2500;2500;2500\r\n"
                                            "TRCFMT=1;4;E;L;F\r\nR=2500;2500;2500;2500\r\n");

const std::string kInitAnswer = "ANS=INI\r\nSTATUS=0\r\n";
const std::string kFormatAnswer =
    "ANS=INI\r\nSTATUS=0\r\nDEF=TR7;1405\r\nTRCFMT=3;4;E;B;F\r\nZFMT=3;4;E;B;F\r\n";
const std::string kEchoedJobAnswer =
    "ANS=UPL\r\nJOB=J42\r\nSTATUS=0\r\nTRCFMT=3;4;E;B;F\r\nZFMT=3;4;E;B;F\r\n";

// One scan's session over a scripted line, with everything it leaves behind.
struct Scan {
    ScriptedPort port;
    ConsoleRecorder console;
    SessionValues values;
    TFrameJob job;
    RecordingPacer pacer;
    TracerSession session{port, console, values, job, pacer};
    std::vector<std::string> logFiles; // what each pass wrote to the log file

    Scan() {
        session.SetDefinitionClock([] { return 1405; });
        session.SetLogWriter([this](std::string_view log) { logFiles.emplace_back(log); });
        port.OnExhausted([this] { values.cancelFlag.store(1); });
    }

    // The tracer sends `packet`; the system acknowledges it.
    Scan& Tracer(const std::string& packet) {
        port.Answer(packet).Expect(kAckText);
        return *this;
    }
    // The system sends `text`; the tracer acknowledges it.
    Scan& System(const std::string& text) {
        port.Expect(FramePacket(text)).Answer(kAckText);
        return *this;
    }
};

TEST(DefinitionTime, HoursAndMinutesWithMidnightAs99) {
    EXPECT_EQ(DefinitionTime(14, 5), 1405);
    EXPECT_EQ(DefinitionTime(0, 0), 99);
    EXPECT_EQ(DefinitionTime(0, 7), 7);
    EXPECT_EQ(DefinitionTime(23, 59), 2359);
}

TEST(TracerSession, WholeOmaDialogue) {
    Scan scan;
    scan.port.Silent(); // the line is quiet when the pass starts
    scan.Tracer(kInitRequest)
        .System(kInitAnswer)
        .Tracer(kOffers)
        .System(kFormatAnswer)
        .Tracer(kJobRequest)
        .System(kEchoedJobAnswer)
        .Tracer(kCircleData)
        .System(kEchoedJobAnswer);

    scan.session.RunSession();

    EXPECT_THAT(scan.port.Problems(), IsEmpty());
    EXPECT_TRUE(scan.port.Finished());
    EXPECT_EQ(scan.port.Opens(), 1);
    EXPECT_EQ(scan.port.Closes(), 1);
    EXPECT_EQ(scan.values.cancelFlag.load(), 0);
    EXPECT_EQ(scan.values.portErrorFlag.load(), 0);
    EXPECT_TRUE(scan.session.LastPassAnalysed());

    EXPECT_EQ(scan.job.defText, "TR7");
    EXPECT_EQ(scan.job.traceDescriptor, "3;4;E;B;F");
    EXPECT_NEAR(scan.job.hbox[0], 50.0f, 0.01f);
    EXPECT_FLOAT_EQ(scan.job.firstRadius[1], 25.002f);

    // The progress, status texts and identification, in the order the pass shows them.
    std::vector<std::string> shown;
    for (const std::string& event : scan.console.events) {
        if (event.starts_with("main:") || event.starts_with("status:") ||
            event.starts_with("identification:")) {
            shown.push_back(event);
        }
    }
    EXPECT_THAT(shown,
                ElementsAre("main: 0", "status: Inicializando ...",
                            "status: ESPERANDO datos del tracer ...", "main: 33",
                            "status: Inicializando ...", "identification: TR7",
                            "status: Respuesta 2 ...", "main: 66",
                            "status: Registrando inicializacion ...", "main: 80", "main: 100",
                            "status: Recibiendo datos montura ...", "status: Analizando"));
    EXPECT_THAT(scan.console.messages, IsEmpty());

    // The markers stand where the pass sets them, and the log file got the whole log once.
    const std::string log(scan.session.Log().Text());
    const std::string sent = "\nRecibo Ack\n";
    EXPECT_EQ(log, ">>Paquete inicial>>\n" + kInitRequest + ">>Peticion inicializacion>>\n" +
                       FramePacket(kInitAnswer) + sent + kOffers + ">>Peticion formato>>\n" +
                       FramePacket(kFormatAnswer) + sent + kJobRequest + ">>Datos montura>>\n" +
                       FramePacket(kEchoedJobAnswer) + sent + kCircleData +
                       FramePacket(kEchoedJobAnswer) + sent + ">>Datos montura>>\n");
    EXPECT_THAT(scan.logFiles, ElementsAre(log));
}

TEST(TracerSession, AnswersFollowWhatTheTracerOffered) {
    struct Row {
        const char* name;
        std::string offers;
        std::string jobRequest;
        std::string formatAnswer;
        std::string jobAnswer;
        std::vector<std::string> messages;
    };
    const Row rows[] = {
        {"no acceptable trace format: no TRCFMT line, an empty one echoed",
         FramePacket("ANS=INI\r\nDEF=TR7\r\nTRCFMT=2;400;E;B;F\r\nTRCFMT=1;900;E;B;F\r\n"),
         FramePacket("REQ=UPL\r\nJOB=J42\r\nTRCFMT=4;400;E;B;F\r\n"),
         "ANS=INI\r\nSTATUS=0\r\nDEF=TR7;1405\r\n",
         "ANS=UPL\r\nJOB=J42\r\nSTATUS=0\r\nTRCFMT=\r\n",
         {"Formato no reconocido 2;400;E;B;F1;900;E;B;F"}},
        {"job request without TRCFMT: nothing echoed, not even ZFMT",
         FramePacket("ANS=INI\r\nDEF=TR7\r\nTRCFMT=1;400;E;B;F\r\nZFMT=1;400;E;B;F\r\n"),
         FramePacket("REQ=UPL\r\nJOB=J42\r\n"),
         "ANS=INI\r\nSTATUS=0\r\nDEF=TR7;1405\r\nTRCFMT=1;400;E;B;F\r\nZFMT=1;400;E;B;F\r\n",
         "ANS=UPL\r\nJOB=J42\r\nSTATUS=0\r\n",
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scan scan;
        scan.port.Silent();
        scan.Tracer(kInitRequest)
            .System(kInitAnswer)
            .Tracer(row.offers)
            .System(row.formatAnswer)
            .Tracer(row.jobRequest)
            .System(row.jobAnswer)
            .Tracer(kCircleData)
            .System(row.jobAnswer);
        scan.session.RunSession();
        EXPECT_THAT(scan.port.Problems(), IsEmpty());
        EXPECT_TRUE(scan.port.Finished());
        EXPECT_EQ(scan.console.messages, row.messages);
    }
}

// A tracer that opens with its job request skips the initialization; one that opens with
// data has them taken at once, and the next packet is taken as data as well.
TEST(TracerSession, FirstPacketOtherThanTheInitializationRequest) {
    Scan jobFirst;
    jobFirst.port.Silent();
    jobFirst.Tracer(kJobRequest)
        .System(kEchoedJobAnswer)
        .Tracer(kCircleData)
        .System(kEchoedJobAnswer);
    jobFirst.session.RunSession();
    EXPECT_THAT(jobFirst.port.Problems(), IsEmpty());
    EXPECT_TRUE(jobFirst.port.Finished());
    EXPECT_NEAR(jobFirst.job.hbox[1], 50.0f, 0.01f);

    Scan dataFirst;
    const std::string answer = "ANS=UPL\r\nJOB=\r\nSTATUS=0\r\n";
    dataFirst.port.Silent();
    dataFirst.Tracer(FramePacket("ANS=UPL\r\nHBOX=45.5\r\n"))
        .System(answer)
        .Tracer(FramePacket("ANS=UPL\r\nDBL=20\r\n"))
        .System(answer);
    dataFirst.session.RunSession();
    EXPECT_THAT(dataFirst.port.Problems(), IsEmpty());
    EXPECT_FLOAT_EQ(dataFirst.job.dbl, 20.0f);
    // HBOX of the first packet was reset by nothing in between; the second packet's
    // records add to it.
    EXPECT_FLOAT_EQ(dataFirst.job.hbox[0], 45.5f);
}

TEST(TracerSession, StrayBytesBeforeTheDialogueAreDiscardedAndLogged) {
    Scan scan;
    scan.port.Answer("noise").Silent();
    scan.Tracer(kJobRequest).System(kEchoedJobAnswer).Tracer(kCircleData).System(kEchoedJobAnswer);
    scan.session.RunSession();
    EXPECT_THAT(scan.port.Problems(), IsEmpty());
    EXPECT_TRUE(std::string(scan.session.Log().Text())
                    .starts_with("noise>>limpia linea>>\n>>Paquete inicial>>\n"));
}

TEST(TracerSession, CancelWhileWaitingForTheFirstPacket) {
    Scan scan;
    scan.port.Silent(3).Then([&scan] { scan.values.cancelFlag.store(1); }).Silent();
    scan.session.RunSession();

    EXPECT_FALSE(scan.session.LastPassAnalysed());
    EXPECT_EQ(scan.console.status, "Cancelado por el usuario");
    EXPECT_THAT(scan.port.Writes(), IsEmpty());
    EXPECT_EQ(scan.port.Closes(), 1);
    // The log file is written all the same, with the markers so far.
    EXPECT_THAT(scan.logFiles, ElementsAre(">>Paquete inicial>>\n"));
}

TEST(TracerSession, PortThatCannotBeOpened) {
    Scan scan;
    scan.port.FailOpen("Imposible abrir puerto COM3");
    scan.session.RunSession();

    EXPECT_THAT(scan.console.errors, ElementsAre("Imposible abrir puerto COM3"));
    EXPECT_EQ(scan.values.portErrorFlag.load(), 1);
    EXPECT_EQ(scan.session.Passes(), 0);
    EXPECT_THAT(scan.logFiles, IsEmpty());
    EXPECT_EQ(scan.port.Closes(), 0);
}

// A write failure during a pass leaves the session at once: no log file for that pass,
// and the port is left open for its owner to close.
TEST(TracerSession, WriteFailureEndsTheSession) {
    Scan scan;
    scan.port.Silent();
    scan.port.Answer(kInitRequest).FailWrite("Sin respuesta al escribir");
    EXPECT_THROW(
        {
            try {
                scan.session.RunSession();
            } catch (const SerialError& failure) {
                EXPECT_STREQ(failure.what(), "Sin respuesta al escribir");
                throw;
            }
        },
        SerialError);
    EXPECT_THAT(scan.logFiles, IsEmpty());
    EXPECT_EQ(scan.port.Closes(), 0);
}

TEST(TracerSession, HoyaWritesOnlyItsFourAnswers) {
    std::string block(3056, '\0');
    block[0] = 0x01;
    block.replace(1, 4, "HOYA");
    for (std::size_t start : {21u, 1536u}) {
        block[start] = static_cast<char>(2500 & 0xFF);
        block[start + 1] = static_cast<char>(2500 >> 8);
    }
    Scan scan;
    scan.values.protocol.store(1);
    scan.port.Silent()
        .Expect("C")
        .Silent(2) // the handshake waits through silent reads
        .Answer("x")
        .Expect("I")
        .Answer("hola T")
        .Expect("TS")
        .Answer(block)
        .Expect("F");
    scan.session.RunSession();

    EXPECT_THAT(scan.port.Problems(), IsEmpty());
    EXPECT_TRUE(scan.port.Finished());
    EXPECT_THAT(scan.port.Writes(), ElementsAre("C", "I", "TS", "F"));
    EXPECT_THAT(scan.console.messages, ElementsAre("envio TS", "envio F"));
    EXPECT_TRUE(scan.job.rightTraced && scan.job.leftTraced);
    EXPECT_NEAR(scan.job.hbox[0], 50.0f, 0.01f);
    std::string logged = block;
    std::erase(logged, '\0'); // the log never holds NUL
    EXPECT_EQ(std::string(scan.session.Log().Text()),
              ">>Paquete inicial>>\nhola T>>Datos montura>>\n" + logged + ">>Datos montura>>\n");
}

TEST(TracerSession, HoyaHandshakeOnADeadPortPausesAndCancels) {
    Scan scan;
    scan.values.protocol.store(1);
    scan.port.Silent().Expect("C").FailReads(3).Then([&scan] { scan.values.cancelFlag.store(1); });
    scan.port.FailReads(1);
    scan.session.RunSession();

    EXPECT_THAT(scan.port.Writes(), ElementsAre("C"));
    // Every failed read but the one that found the cancel flag was followed by a pause.
    EXPECT_EQ(scan.pacer.pauses.size(), 3u);
    EXPECT_FALSE(scan.session.LastPassAnalysed());
}

// The line watch (set by the command line) ends a pass whose receive cannot finish: the
// device gone or the tracer silent, in either protocol. The pass ends as on a cancel (log
// written, port closed, no analysis) but the cancel flag stays clear and LineEnded tells.
TEST(TracerSession, LineWatchEndsThePass) {
    struct Row {
        const char* name;
        std::uint8_t protocol;
        std::function<void(Scan&, const std::function<void()>& wait)> script;
        LineEnd end;
        std::vector<std::string> writes;
        std::string log;
    };
    const auto silentReads = [](Scan& scan, const std::function<void()>& wait) {
        for (int i = 0; i < 40; ++i) {
            scan.port.Then(wait).Silent(1);
        }
    };
    const Row rows[] = {
        {"OMA, gone while waiting for the first packet",
         0,
         [](Scan& scan, const auto&) { scan.port.Silent().FailReads(20); },
         LineEnd::DeviceGone,
         {},
         ">>Paquete inicial>>\n"},
        {"OMA, silent after the initialization answer",
         0,
         [&](Scan& scan, const auto& wait) {
             scan.port.Silent();
             scan.Tracer(kInitRequest).System(kInitAnswer);
             silentReads(scan, wait);
         },
         LineEnd::TracerSilent,
         {kAckText, FramePacket(kInitAnswer)},
         ">>Paquete inicial>>\n" + kInitRequest + ">>Peticion inicializacion>>\n" +
             FramePacket(kInitAnswer) + "\nRecibo Ack\n"},
        {"OMA, gone in the middle of the data packet",
         0,
         [](Scan& scan, const auto&) {
             scan.port.Silent();
             scan.Tracer(kJobRequest).System(kEchoedJobAnswer);
             scan.port.Answer(kCircleData.substr(0, 30)).FailReads(20);
         },
         LineEnd::DeviceGone,
         {kAckText, FramePacket(kEchoedJobAnswer)},
         ">>Paquete inicial>>\n" + kJobRequest + ">>Datos montura>>\n" +
             FramePacket(kEchoedJobAnswer) + "\nRecibo Ack\n" + kCircleData.substr(0, 30)},
        {"HOYA, gone during the handshake",
         1,
         [](Scan& scan, const auto&) { scan.port.Silent().Expect("C").FailReads(20); },
         LineEnd::DeviceGone,
         {"C"},
         ""},
        {"HOYA, silent after the handshake byte",
         1,
         [&](Scan& scan, const auto& wait) {
             scan.port.Silent().Expect("C").Answer("x").Expect("I");
             silentReads(scan, wait);
         },
         LineEnd::TracerSilent,
         {"C", "I"},
         ">>Paquete inicial>>\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scan scan;
        scan.values.protocol.store(row.protocol);
        LineWatch::Clock::time_point now{};
        scan.session.Packets().Watch().SetClock([&now] { return now; });
        scan.session.SetLineLimits(LineLimits{true, std::chrono::seconds(60)});
        row.script(scan, [&now] { now += std::chrono::seconds(2); });

        scan.session.RunSession();

        EXPECT_THAT(scan.port.Problems(), IsEmpty());
        EXPECT_EQ(scan.session.LineEnded(), row.end);
        EXPECT_EQ(scan.values.cancelFlag.load(), 0);
        EXPECT_EQ(scan.port.ReadsPastEnd(), 0u);
        EXPECT_FALSE(scan.session.LastPassAnalysed());
        EXPECT_EQ(scan.session.Passes(), 1);
        EXPECT_EQ(scan.port.Writes(), row.writes);
        EXPECT_THAT(scan.logFiles, ElementsAre(row.log));
        EXPECT_EQ(scan.port.Closes(), 1);
    }
}

// The port watches the cancel flag while the session runs, so that a read waiting on a
// silent line ends when the user cancels; it is handed back when the session ends, also
// when a write failure leaves it.
TEST(TracerSession, PortWatchesTheCancelFlagWhileTheSessionRuns) {
    class WatchedPort final : public LinePort {
    public:
        explicit WatchedPort(ScriptedPort& port) : port_(port) {}
        void Abrepuerto() override {
            watchedAtOpen = watched;
            port_.Abrepuerto();
        }
        void Cierrapuerto() override { port_.Cierrapuerto(); }
        int Leecaracter(std::uint8_t& byte) override { return port_.Leecaracter(byte); }
        void Escribepuerto(std::string_view text) override { port_.Escribepuerto(text); }
        void Escribecaracter(std::uint8_t byte) override { port_.Escribecaracter(byte); }
        void WatchCancel(const std::atomic<std::uint8_t>* flag) override { watched = flag; }

        const std::atomic<std::uint8_t>* watched = nullptr;
        const std::atomic<std::uint8_t>* watchedAtOpen = nullptr;

    private:
        ScriptedPort& port_;
    };
    for (const bool writeFails : {false, true}) {
        SCOPED_TRACE(writeFails ? "a write failure" : "a cancel");
        ScriptedPort script;
        WatchedPort port(script);
        ConsoleRecorder console;
        SessionValues values;
        TFrameJob job;
        RecordingPacer pacer;
        TracerSession session(port, console, values, job, pacer);
        script.OnExhausted([&values] { values.cancelFlag.store(1); });
        if (writeFails) {
            script.Silent().Answer(kInitRequest).FailWrite("Sin respuesta al escribir");
            EXPECT_THROW(session.RunSession(), SerialError);
        } else {
            session.RunSession();
        }
        EXPECT_EQ(port.watchedAtOpen, &values.cancelFlag);
        EXPECT_EQ(port.watched, nullptr);
    }
}

// The failure of Abrepuerto stays with the session for callers that report more than the
// error box.
TEST(TracerSession, OpenFailureIsKept) {
    Scan scan;
    scan.port.FailOpen("Imposible abrir puerto COM3");
    scan.session.RunSession();
    ASSERT_TRUE(scan.session.OpenFailure().has_value());
    EXPECT_STREQ(scan.session.OpenFailure()->what(), "Imposible abrir puerto COM3");
}

// An OPTRONICS tracer with a steep trace has the whole dialogue run again; the first
// pass's tilt is carried into the second, which sends none.
TEST(TracerSession, SteepOptronicsTraceRunsASecondPass) {
    const std::string request = FramePacket("REQ=UPL\r\nJOB=J1\r\nMODEL=OPTRONICS 7\r\n");
    const std::string answer = "ANS=UPL\r\nJOB=J1\r\nSTATUS=0\r\n";
    // Heights rise by 20 mm across a 50 mm trace: atan2(2000, 5000) = 0.38 > 0.33.
    const std::string steep = FramePacket("ANS=UPL\r\nDBL=18\r\nZTILT=5\r\n"
                                          "TRCFMT=1;4;E;R;F\r\nR=2500;2500;2500;2500\r\n"
                                          "ZFMT=1;4;E;R;F\r\nZ=0;0;2000;0\r\n");
    const std::string flat = FramePacket("ANS=UPL\r\n"
                                         "TRCFMT=1;4;E;R;F\r\nR=2500;2500;2500;2500\r\n"
                                         "ZFMT=1;4;E;R;F\r\nZ=0;0;0;0\r\n");
    Scan scan;
    scan.port.Silent();
    scan.Tracer(request).System(answer).Tracer(steep).System(answer);
    scan.port.Silent();
    scan.Tracer(request).System(answer).Tracer(flat).System(answer);
    scan.session.RunSession();

    EXPECT_THAT(scan.port.Problems(), IsEmpty());
    EXPECT_TRUE(scan.port.Finished());
    EXPECT_EQ(scan.session.Passes(), 2);
    EXPECT_EQ(scan.logFiles.size(), 2u);
    EXPECT_FLOAT_EQ(scan.job.carriedZtilt, 5.0f);
    EXPECT_FLOAT_EQ(scan.job.ztilt, 5.0f);
    EXPECT_EQ(scan.port.Opens(), 1);
    EXPECT_EQ(scan.port.Closes(), 1);
    EXPECT_THAT(scan.logFiles[1], HasSubstr(">>Datos montura>>\n>>Paquete inicial>>\n"));
}

} // namespace
} // namespace kelvora
