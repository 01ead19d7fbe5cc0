// The session console against a scripted tracer, on the offscreen platform: the modal
// results and how the console gets there (session end, port failure, Cancel, Esc, a
// session stopped by an exception), the log file, the controls, and the lists' writes.
#include "console/ConsoleWindow.h"

#include "ConsoleTestSupport.h"
#include "link/SerialError.h"
#include "session/ConsoleRecorder.h"
#include "settings/PortSettings.h"
#include "testing/RecordingPacer.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvora::console_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::optional<std::string> ReadLogFile() {
    std::ifstream file(std::string(kLogFileName), std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Presses Esc on the console, as the user would.
void PressEscape(TformOma& console) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&console, &press);
}

// One console over a scripted line, in its own current directory, with a recorder that
// sees every console operation and a pacer that never sleeps.
class ConsoleScan : public ::testing::Test {
protected:
    // Builds the console (its session starts at once).
    TformOma& Start(int portNumber = 3, PortSettings settings = {},
                    PortSettingsStore* store = nullptr) {
        ConsoleSetup setup;
        setup.portNumber = portNumber;
        setup.settings = settings;
        setup.store = store;
        setup.mirror = &recorder;
        setup.pacer = &pacer;
        console = std::make_unique<TformOma>(port, setup);
        return *console;
    }

    // A script action (worker thread) that has the UI thread act on the console once its
    // event loop runs; the console exists by then.
    std::function<void()> OnUi(std::function<void(TformOma&)> act) {
        return [this, act = std::move(act)] {
            QMetaObject::invokeMethod(
                qApp, [this, act] { act(*console); }, Qt::QueuedConnection);
        };
    }

    // Destroys the console: its worker has ended afterwards, so the recorder may be read.
    void Finish() { console.reset(); }

    TemporaryCurrentDirectory directory;
    ConsoleTestPort port;
    ConsoleRecorder recorder;
    RecordingPacer pacer;
    std::unique_ptr<TformOma> console;
};

// --- Modal results -------------------------------------------------------------------

// How each way out of the console sets the modal result. `user` acts on the console at the
// point of the dialogue where the script calls it (nullptr: the user does nothing).
struct ModalCase {
    const char* name;
    std::function<void(ConsoleTestPort&, const std::function<void()>& user)> script;
    std::function<void(TformOma&)> user;
    int result;
};

// The user waits for the worker to end (it stopped on an exception), sees the console
// still open, and presses Cancel.
void CancelOnceWorkerEnded(TformOma& console) {
    auto* poll = new QTimer(&console);
    QObject::connect(poll, &QTimer::timeout, &console, [&console, poll] {
        if (!console.WorkerEnded()) {
            return;
        }
        poll->stop();
        EXPECT_TRUE(console.isVisible()) << "the console closed by itself";
        EXPECT_EQ(console.result(), 0);
        console.btCancelar->click();
    });
    poll->start(1);
}

const ModalCase kModalCases[] = {
    {"SessionEnded", [](ConsoleTestPort& port, const auto&) { ScriptWholeOmaScan(port.Script()); },
     nullptr, TformOma::kResultOk},
    {"PortFailure",
     [](ConsoleTestPort& port, const auto&) {
         port.Script().FailOpen("Imposible abrir puerto COM3");
     },
     nullptr, TformOma::kResultCancel},
    {"CancelWhileWaitingForTheFirstPacket",
     [](ConsoleTestPort& port, const auto& user) { port.Script().Silent().Then(user); },
     [](TformOma& console) { console.btCancelar->click(); }, TformOma::kResultCancel},
    {"EscWhileWaitingForTheFirstPacket",
     [](ConsoleTestPort& port, const auto& user) { port.Script().Silent().Then(user); },
     PressEscape, TformOma::kResultCancel},
    {"WindowClosedWhileWaiting",
     [](ConsoleTestPort& port, const auto& user) { port.Script().Silent().Then(user); },
     [](TformOma& console) { console.close(); }, TformOma::kResultCancel},
    {"CancelAfterTheSessionStoppedOnAPortFailure",
     [](ConsoleTestPort& port, const auto& user) {
         // The tracer's first packet comes; acknowledging it fails.
         port.Script()
             .Silent()
             .Then(user)
             .Answer(FramePacket("REQ=INI\r\n"))
             .FailWrite(serial_text::kWriteNoAnswer);
     },
     CancelOnceWorkerEnded, TformOma::kResultCancel},
    {"CancelWhileTheSessionFinishes",
     [](ConsoleTestPort& port, const auto& user) {
         // Cancel comes while the session is past its last receive: the session still ends
         // as usual (its end is carried out while Cancel waits), and Cancel's 2 stands.
         ScriptWholeOmaScan(port.Script(), user);
     },
     [](TformOma& console) { console.btCancelar->click(); }, TformOma::kResultCancel},
};

TEST_F(ConsoleScan, ModalResultOfEachWayOut) {
    for (const ModalCase& row : kModalCases) {
        SCOPED_TRACE(row.name);
        ConsoleTestPort linePort;
        ConsoleRecorder seen;
        RecordingPacer noSleep;
        std::unique_ptr<TformOma> shown;
        const std::function<void()> user = [&shown, act = row.user] {
            if (act) {
                QMetaObject::invokeMethod(
                    qApp, [&shown, act] { act(*shown); }, Qt::QueuedConnection);
            }
        };
        row.script(linePort, user);
        ConsoleSetup setup;
        setup.portNumber = 3;
        setup.mirror = &seen;
        setup.pacer = &noSleep;
        shown = std::make_unique<TformOma>(linePort, setup);
        EXPECT_EQ(shown->exec(), row.result);
        EXPECT_EQ(shown->result(), row.result);
        shown.reset();
        // However the console closed, the worker stopped reading and the port is closed.
        EXPECT_GE(linePort.Script().Closes(), 1);
    }
}

TEST_F(ConsoleScan, SessionEndedClosesWithOkAndLeavesTheFrame) {
    ScriptWholeOmaScan(port.Script());
    TformOma& shown = Start();
    ASSERT_EQ(shown.exec(), TformOma::kResultOk);

    EXPECT_EQ(shown.Job().dbl, 18.0f);
    EXPECT_TRUE(shown.Job().rightTraced);
    EXPECT_EQ(shown.Values().portErrorFlag.load(), 0);
    EXPECT_EQ(shown.SessionFailure(), "");
    // What the session showed, on the window itself.
    EXPECT_EQ(shown.Text->text(), "Analizando");
    EXPECT_EQ(shown.ProgressBar1->value(), 100);
    EXPECT_EQ(shown.laModelo->text(), "TR7");
    EXPECT_TRUE(shown.memo1->toPlainText().isEmpty());
    Finish();
    EXPECT_THAT(recorder.errors, IsEmpty());
    EXPECT_EQ(port.Script().Opens(), 1);

    const std::optional<std::string> log = ReadLogFile();
    ASSERT_TRUE(log.has_value());
    EXPECT_THAT(*log, HasSubstr(">>Peticion formato>>\n"));
    EXPECT_THAT(*log, HasSubstr(">>Datos montura>>\n"));
}

TEST_F(ConsoleScan, PortThatCannotBeOpenedShowsTheErrorAndWritesNoLog) {
    port.Script().FailOpen("Imposible abrir puerto COM3");
    TformOma& shown = Start();
    EXPECT_EQ(shown.exec(), TformOma::kResultCancel);
    EXPECT_EQ(shown.Values().portErrorFlag.load(), 1);
    Finish();
    EXPECT_THAT(recorder.errors, ElementsAre("Imposible abrir puerto COM3"));
    EXPECT_FALSE(std::filesystem::exists(std::string(kLogFileName)));
}

// Without a window system nobody could close a message box: with no mirror either, the
// error goes to the console's diagnostics sink, and nowhere else.
TEST_F(ConsoleScan, ErrorWithNeitherWindowSystemNorMirrorGoesToTheDiagnosticsSink) {
    port.Script().FailOpen("Imposible abrir puerto COM3");
    std::vector<std::string> lines; // written on the UI thread only
    ConsoleSetup setup;
    setup.portNumber = 3;
    setup.pacer = &pacer;
    setup.diagnostics = [&lines](const std::string& line) { lines.push_back(line); };
    console = std::make_unique<TformOma>(port, setup);
    EXPECT_EQ(console->exec(), TformOma::kResultCancel);
    Finish();
    EXPECT_THAT(lines, ElementsAre("ERROR: Imposible abrir puerto COM3\n"));
}

TEST_F(ConsoleScan, CancelWhileWaitingWritesTheLogSoFar) {
    port.Script()
        .Silent()
        .Answer(std::string("\x1C"
                            "REQ=",
                            5)) // the tracer began a packet, then went quiet
        .Then(OnUi([](TformOma& shown) { shown.btCancelar->click(); }));
    TformOma& shown = Start();
    EXPECT_EQ(shown.exec(), TformOma::kResultCancel);
    EXPECT_EQ(shown.Values().cancelFlag.load(), 1);
    // The packet layer's last word once it saw the flag.
    EXPECT_EQ(shown.Text->text(), "Cancelado por el usuario");
    Finish();

    const std::optional<std::string> log = ReadLogFile();
    ASSERT_TRUE(log.has_value());
    EXPECT_EQ(*log, ">>Paquete inicial>>\n\x1C"
                    "REQ=");
}

TEST_F(ConsoleScan, EscShowsStoppingUntilTheWorkerHasEnded) {
    // The worker's reads are held once the first packet is awaited, so the console must
    // wait for it; meanwhile the status line tells the user so.
    QString statusWhileWaiting;
    bool endedWhileWaiting = true;
    port.Script().Silent().Then([&] {
        port.HoldSilentReads();
        OnUi([&](TformOma& shown) {
            QTimer::singleShot(0, &shown, [&] {
                statusWhileWaiting = shown.Text->text();
                endedWhileWaiting = shown.WorkerEnded();
                port.ReleaseSilentReads();
            });
            PressEscape(shown);
        })();
    });
    TformOma& shown = Start();
    EXPECT_EQ(shown.exec(), TformOma::kResultCancel);
    EXPECT_EQ(statusWhileWaiting, "Deteniendo proceso, espere ...");
    EXPECT_FALSE(endedWhileWaiting);
    EXPECT_TRUE(shown.WorkerEnded());
}

TEST_F(ConsoleScan, SessionStoppedByAnExceptionKeepsTheConsoleOpenUntilCancel) {
    port.Script()
        .Silent()
        .Then(OnUi(CancelOnceWorkerEnded))
        .Answer(FramePacket("REQ=INI\r\n"))
        .FailWrite(serial_text::kWriteNoAnswer);
    TformOma& shown = Start();
    EXPECT_EQ(shown.exec(), TformOma::kResultCancel);
    EXPECT_EQ(shown.SessionFailure(), serial_text::kWriteNoAnswer);
    Finish();
    // No message about it, and no log for the pass it stopped; the console closed the port
    // the session had left open.
    EXPECT_THAT(recorder.errors, IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(std::string(kLogFileName)));
    EXPECT_EQ(port.Script().Opens(), 1);
    EXPECT_GE(port.Script().Closes(), 1);
}

TEST_F(ConsoleScan, SessionThatEndedBeforeTheConsoleWasShownClosesItOnceShown) {
    port.Script().FailOpen("Imposible abrir puerto COM3");
    TformOma& shown = Start();
    // The UI thread serves the worker's end while the console is not shown yet.
    QEventLoop serve;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &serve, [&] {
        if (shown.WorkerEnded()) {
            serve.quit();
        }
    });
    poll.start(1);
    serve.exec();
    EXPECT_FALSE(shown.isVisible());
    EXPECT_EQ(shown.exec(), TformOma::kResultCancel);
}

TEST_F(ConsoleScan, ConsoleDestroyedWithoutBeingShownStopsItsWorker) {
    port.Script().Silent(); // then silent for ever: only the destructor ends the session
    Start();
    Finish();
    EXPECT_GE(port.Script().Closes(), 1);
}

TEST_F(ConsoleScan, ConsoleOperationsReachTheWindow) {
    port.Script().Silent(); // the session waits; the test talks to the console directly
    TformOma& shown = Start();
    struct Row {
        const char* name;
        std::function<void()> operation;
        std::function<bool()> shows;
    };
    const Row rows[] = {
        {"status", [&] { shown.SetStatus("ESPERANDO datos del tracer ..."); },
         [&] { return shown.Text->text() == "ESPERANDO datos del tracer ..."; }},
        {"main progress", [&] { shown.SetMainProgress(66); },
         [&] { return shown.ProgressBar1->value() == 66; }},
        {"main progress beyond 100 shows 100", [&] { shown.SetMainProgress(130); },
         [&] { return shown.ProgressBar1->value() == 100; }},
        {"data progress beyond 100 reads back 100", [&] { shown.SetDataProgress(110); },
         [&] { return shown.DataProgress() == 100; }},
        {"data progress", [&] { shown.SetDataProgress(30); },
         [&] { return shown.DataProgress() == 30; }},
        {"identification through Windows-1252", [&] { shown.SetIdentification("TR\x80 7"); },
         [&] { return shown.laModelo->text() == QString::fromUtf8("TR\u20AC 7"); }},
        {"message", [&] { shown.AddMessage("envio TS"); },
         [&] { return shown.memo1->toPlainText().endsWith("envio TS"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.operation();
        EXPECT_TRUE(row.shows());
    }
}

TEST_F(ConsoleScan, WaitingIndicatorTogglesWhiteAndSilver) {
    port.Script().Silent();
    TformOma& shown = Start();
    const QColor white(255, 255, 255);
    const QColor silver(192, 192, 192);
    EXPECT_EQ(shown.Shape1->Brush(), white);
    shown.ToggleWaitingIndicator();
    EXPECT_EQ(shown.Shape1->Brush(), silver);
    shown.ToggleWaitingIndicator();
    EXPECT_EQ(shown.Shape1->Brush(), white);
    // Any colour other than white becomes white.
    shown.Shape1->SetBrush(QColor(10, 20, 30));
    shown.ToggleWaitingIndicator();
    EXPECT_EQ(shown.Shape1->Brush(), white);
}

// --- The window and its controls -----------------------------------------------------

struct ControlRow {
    const char* name;
    const char* kind; // the widget's class
    QRect geometry;   // an empty size: the control is sized to its text
    const char* text;
};

TEST_F(ConsoleScan, ControlsHaveTheirNamesPlacesSizesAndTexts) {
    port.Script().Silent();
    TformOma& shown = Start();
    EXPECT_EQ(shown.windowTitle(), "Scanner VEZ-OZA");
    EXPECT_EQ(shown.objectName(), "fmOma");
    EXPECT_EQ(shown.size(), QSize(TformOma::kClientWidth, TformOma::kClientHeight));

    const ControlRow rows[] = {
        {"Label1", "QLabel", QRect(160, 18, 0, 0), "Scanner VEZ-OZA"},
        {"Label2", "QLabel", QRect(1, 1, 60, 50), " U"},
        {"ProgressBar1", "QProgressBar", QRect(30, 55, 380, 16), ""},
        {"ProgressBar2", "QProgressBar", QRect(30, 80, 380, 16), ""},
        {"Text", "QLineEdit", QRect(30, 110, 350, 21), ""},
        {"Shape1", "QWidget", QRect(390, 110, 21, 21), ""},
        {"laModelo", "QLabel", QRect(300, 145, 0, 0), "v 2.3.1 COM3 - 9600"},
        {"btCancelar", "QPushButton", QRect(179, 140, 75, 25), "&Cancelar"},
        {"memo1", "QPlainTextEdit", QRect(30, 170, 380, 100), ""},
        {"cbProtocolo", "QComboBox", QRect(30, 300, 90, 21), "OMA"},
        {"cbParidad", "QComboBox", QRect(180, 300, 90, 21), "Sin paridad"},
        {"cbStopBits", "QComboBox", QRect(320, 300, 90, 21), "1 Stop bit"},
    };
    for (const ControlRow& row : rows) {
        SCOPED_TRACE(row.name);
        const auto* control = shown.findChild<QWidget*>(QString::fromLatin1(row.name));
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(control->inherits(row.kind));
        EXPECT_EQ(control->pos(), row.geometry.topLeft());
        if (row.geometry.width() > 0) {
            EXPECT_EQ(control->size(), row.geometry.size());
        } else {
            EXPECT_GE(control->width(), control->sizeHint().width());
        }
        QString text;
        if (const auto* label = qobject_cast<const QLabel*>(control)) {
            text = label->text();
        } else if (const auto* button = qobject_cast<const QPushButton*>(control)) {
            text = button->text();
        } else if (const auto* list = qobject_cast<const QComboBox*>(control)) {
            text = list->currentText();
        }
        EXPECT_EQ(text, QString::fromLatin1(row.text));
    }

    // Fonts and colours of the labels.
    EXPECT_EQ(shown.Label1->font().pointSize(), 10);
    EXPECT_TRUE(shown.Label1->font().bold());
    EXPECT_EQ(shown.Label1->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(shown.Label2->font().family(), "Arial");
    EXPECT_EQ(shown.Label2->font().pointSize(), 32);
    EXPECT_TRUE(shown.Label2->font().bold());
    EXPECT_TRUE(shown.Label2->font().italic());
    EXPECT_EQ(shown.Label2->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(shown.laModelo->font().pointSize(), 8);
    EXPECT_EQ(shown.laModelo->palette().color(QPalette::WindowText), QColor(0, 0, 0));

    // Ranges, the read-only status line, the lists' items.
    for (const QProgressBar* bar : {shown.ProgressBar1, shown.ProgressBar2}) {
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 100);
    }
    EXPECT_TRUE(shown.Text->isReadOnly());
    EXPECT_EQ(shown.cbProtocolo->count(), 2);
    EXPECT_EQ(shown.cbParidad->itemText(2), "Paridad par");
    EXPECT_EQ(shown.cbStopBits->itemText(1), "2 Stop bit");
}

TEST_F(ConsoleScan, TabOrderRunsFromTheStatusLineThroughTheLists) {
    port.Script().Silent();
    TformOma& shown = Start();
    std::vector<QString> order;
    QWidget* next = shown.Text;
    do {
        if ((next->focusPolicy() & Qt::TabFocus) != 0) {
            order.push_back(next->objectName());
        }
        next = next->nextInFocusChain();
    } while (next != shown.Text && order.size() < 20);
    EXPECT_THAT(order, ElementsAre("Text", "btCancelar", "cbProtocolo", "cbParidad", "cbStopBits",
                                   "memo1"));
}

TEST_F(ConsoleScan, ListsShowOnlyWhenTheWindowIsEnlarged) {
    port.Script().Silent();
    TformOma& shown = Start();
    // Title bar without buttons, a sizeable border.
    EXPECT_FALSE(shown.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(shown.windowFlags().testFlag(Qt::WindowSystemMenuHint));
    EXPECT_NE(shown.minimumSize(), shown.maximumSize());
    for (const QComboBox* list : {shown.cbProtocolo, shown.cbParidad, shown.cbStopBits}) {
        EXPECT_FALSE(shown.rect().intersects(list->geometry())) << list->objectName().data();
    }
    shown.resize(450, 360);
    for (const QComboBox* list : {shown.cbProtocolo, shown.cbParidad, shown.cbStopBits}) {
        EXPECT_TRUE(shown.rect().contains(list->geometry())) << list->objectName().data();
    }
}

TEST_F(ConsoleScan, SelectionsShowTheSavedSettings) {
    struct Row {
        const char* name;
        PortSettings settings;
        int protocol, parity, stopBits; // the lists' selections
        const char* model;
    };
    const Row rows[] = {
        {"defaults", PortSettings{}, 0, 0, 0, "v 2.3.1 COM3 - 9600"},
        {"HOYA, even, two stop bits, 19200", PortSettings{19200, 2, 2, 1, 3}, 1, 2, 1,
         "v 2.3.1 COM3 - 19200"},
        // Out of range: no selection, the values are used as they come.
        {"mark parity, 3 stop bits, protocol 7", PortSettings{9600, 3, 3, 7, 3}, -1, -1, -1,
         "v 2.3.1 COM3 - 9600"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConsoleTestPort linePort;
        linePort.Script().Silent();
        ConsoleSetup setup;
        setup.portNumber = 3;
        setup.settings = row.settings;
        setup.pacer = &pacer;
        TformOma shown(linePort, setup);
        EXPECT_EQ(shown.cbProtocolo->currentIndex(), row.protocol);
        EXPECT_EQ(shown.cbParidad->currentIndex(), row.parity);
        EXPECT_EQ(shown.cbStopBits->currentIndex(), row.stopBits);
        EXPECT_EQ(shown.laModelo->text(), row.model);
        EXPECT_EQ(shown.Values().protocol.load(), row.settings.protocol);
        EXPECT_EQ(shown.Job().preferredFormat, row.settings.preferredFormat);
    }
}

// --- The lists' handlers -------------------------------------------------------------

// Picks the next item of a list with the keyboard, as the user would.
void PickNextItem(QComboBox& list) {
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(&list, &down);
}

TEST_F(ConsoleScan, PickingAnItemWritesThatOneSetting) {
    const RegistryStore registry(directory.Path() / "registry");
    std::vector<std::string> warnings;
    struct Row {
        const char* name;
        QComboBox* TformOma::*list;
        std::string_view value;
        std::uint32_t written;
    };
    const Row rows[] = {
        {"HOYA", &TformOma::cbProtocolo, kProtocolValue, 1},
        {"odd parity", &TformOma::cbParidad, kParityValue, 1},
        {"two stop bits", &TformOma::cbStopBits, kStopBitsValue, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PortSettingsStore store(registry,
                                [&warnings](const std::string& line) { warnings.push_back(line); });
        const PortSettings saved = store.Load();
        ConsoleTestPort linePort;
        linePort.Script().Silent();
        ConsoleSetup setup;
        setup.settings = saved;
        setup.store = &store;
        setup.pacer = &pacer;
        TformOma shown(linePort, setup);
        // Building the console wrote nothing: the value still holds its default.
        const std::optional<RegistryKey> key = FindSettingsKey(registry);
        ASSERT_TRUE(key.has_value());
        const std::optional<std::uint32_t> before = key->ReadDword(row.value);
        ASSERT_TRUE(before.has_value());
        EXPECT_NE(*before, row.written);

        PickNextItem(*(shown.*row.list));
        EXPECT_EQ(key->ReadDword(row.value), row.written);
    }
    EXPECT_THAT(warnings, IsEmpty());
}

TEST_F(ConsoleScan, PickingHoyaSwitchesTheRunningSession) {
    port.Script().Silent();
    TformOma& shown = Start();
    PickNextItem(*shown.cbProtocolo);
    EXPECT_EQ(shown.Values().protocol.load(), 1);
    EXPECT_EQ(shown.Settings().protocol, 1);
    PickNextItem(*shown.cbStopBits);
    EXPECT_EQ(shown.Settings().stopBits, 2);
    // The line keeps the settings it was opened with: no write without a store.
}

} // namespace
} // namespace kelvora::console_test
