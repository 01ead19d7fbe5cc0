// TformOma: the session console, the modal window of one scan. It shows the session's
// progress (two progress bars, a status line, a message list, a blinking waiting indicator
// and the tracer's identification), offers Cancel and three lists for the protocol and the
// serial settings, runs the session on its worker thread THebra and writes the log file
// "KelvoraLog.txt" after each pass. Built in code, without a form resource.
//
// Contract
// - Threads: built, shown (exec), handled and destroyed on the UI thread (the thread of
//   the QApplication). The console operations below are called by the session on the
//   worker thread: each one is carried out on the UI thread through the console's
//   QtDispatcher while the worker waits (on the UI thread itself it runs at once).
// - The constructor starts the session at once, before the console is shown; exec() then
//   returns the modal result: 1 the session ended with the port open (the job record may
//   be read), 2 opening the port failed, Cancel was pressed (or Esc), or the window was
//   closed otherwise.
// - The worker's end: OnSessionEnded closes the console with 1, or 2 when the port error
//   flag is set. A session that stopped on an exception (a port failure during a pass)
//   ends the worker without that call; the console stays open with its last texts until
//   the user cancels it (2). SessionFailure() then holds the exception's text.
// - Cancel (the button, Esc, closing the window): status "Deteniendo proceso, espere ...",
//   cancel flag := 1, then the UI thread waits until the worker has ended while still
//   carrying out its console operations, and closes the console with 2.
// - FormClose, whenever the console closes: cancel flag := 1 and the port is closed from
//   the UI thread (a read in progress is woken and fails), so a worker still running ends
//   at its next read. The destructor waits for the worker; the console never outlives it.
// - The port: not owned; it must outlive the console and allow Cierrapuerto from the UI
//   thread while the worker uses it (ComRs232 does). The console does not create it, so a
//   test gives a scripted port and a scan a ComRs232 (MakeConsolePort).
// - Error box: a QMessageBox over the console (caption "ERROR", error icon) when a window
//   system is there; without one (the offscreen or minimal platform) the text goes only
//   to the mirror, or as "ERROR: text" to the diagnostics sink when there is no mirror (silent
//   unless the program gives one). Texts from the
//   tracer are shown through Windows-1252.
// - Nothing here throws once the console is built; the constructor may throw
//   std::bad_alloc or std::system_error (no thread for the worker).
#pragma once

#include "console/LogFile.h"
#include "console/QtDispatcher.h"
#include "console/SessionWorker.h"
#include "link/BytePort.h"
#include "link/ComRs232.h"
#include "link/Pacer.h"
#include "platform/Diagnostics.h"
#include "session/ConsoleOperations.h"
#include "session/SessionValues.h"
#include "session/TracerSession.h"
#include "settings/PortSettings.h"
#include "trace/FrameJob.h"

#include <QColor>
#include <QDialog>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace kelvora {

// What a console is built with besides its port. A scan builds its console so:
//   PortSettingsStore store;
//   const PortSettings settings = store.Load();
//   auto port = MakeConsolePort(n, settings, DeviceForPort(n));
//   TformOma console(*port, {.portNumber = n, .settings = settings, .store = &store});
struct ConsoleSetup {
    int portNumber = 1;
    // The saved settings (PortSettingsStore::Load), shown in laModelo and the lists; the
    // protocol and the preferred format go to the session.
    PortSettings settings;
    // Where the lists' handlers write a changed setting; null: the change is kept for this
    // console only. Must outlive the console.
    PortSettingsStore* store = nullptr;
    // Also shown every console operation, on the thread that called it (the worker's, for
    // the session's), one call at a time (the command line's terminal view). Must outlive
    // the console's worker.
    ConsoleOperations* mirror = nullptr;
    // Where an error box goes ("ERROR: text") when there is neither a window system nor a
    // mirror; silent unless given.
    DiagnosticSink diagnostics;
    // The session's pauses; null: real sleeps (SleepingPacer). Must outlive the console.
    Pacer* pacer = nullptr;
    // The log file the session writes after each pass.
    std::string logFile = std::string(kLogFileName);
};

// The serial port of a console for "COM<portNumber>": the settings' speed, 8 data bits,
// parity and stop bits, overlapped I/O. `devicePath` empty: the port's default device.
std::unique_ptr<ComRs232> MakeConsolePort(int portNumber, const PortSettings& settings,
                                          std::string_view devicePath = {});

// The waiting indicator: a rectangle with a black outline and a fill colour.
class TShape final : public QWidget {
public:
    explicit TShape(QWidget* parent);
    QColor Brush() const { return brush_; }
    void SetBrush(const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor brush_;
};

class TformOma final : public QDialog, public ConsoleOperations {
public:
    static constexpr int kResultOk = 1;
    static constexpr int kResultCancel = 2;

    // The window's designed frame (outer size at 96 pixels per inch; designed at left 423,
    // top 364, but centred on the screen when shown) and its client area: a sizeable
    // border of 4 pixels and a caption of 26 pixels, so the lists at top 300 lie below the
    // visible client area until the window is enlarged.
    static constexpr int kDesignedWidth = 450;
    static constexpr int kDesignedHeight = 320;
    static constexpr int kClientWidth = 442;
    static constexpr int kClientHeight = 286;

    // Builds the console for `port` and starts its session (see the contract).
    TformOma(LinePort& port, ConsoleSetup setup, QWidget* owner = nullptr);
    ~TformOma() override;

    TformOma(const TformOma&) = delete;
    TformOma& operator=(const TformOma&) = delete;

    // Console operations (worker thread; carried out on the UI thread).
    void SetStatus(std::string_view text) override;
    void SetMainProgress(int position) override;
    int DataProgress() override;
    void SetDataProgress(int position) override;
    void ToggleWaitingIndicator() override;
    void SetIdentification(std::string_view text) override;
    void AddMessage(std::string_view line) override;
    void ErrorBox(std::string_view text) override;

    // Event handlers (UI thread).
    void btCancelarClick();
    void FormClose();
    void cbProtocoloChange(int index);
    void cbParidadChange(int index);
    void cbStopBitChange(int index);
    // The completion callback the console installs in its worker (UI thread).
    static void OnSessionEnded(TformOma& console);

    // Esc and closing the window go through Cancel.
    void reject() override;
    // Every way of closing runs FormClose.
    void done(int result) override;

    // The job record: read once the worker has ended (after exec() returned 1 or 2, or
    // WorkerEnded()).
    const TFrameJob& Job() const { return job_; }
    const SessionValues& Values() const { return values_; }
    const PortSettings& Settings() const { return settings_; }
    bool WorkerEnded() const { return worker_ && worker_->Ended(); }
    // The text of the exception that stopped the session, empty if none (after its end).
    std::string SessionFailure() const;

    // The controls, named as in the form (objectName too).
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QProgressBar* ProgressBar2 = nullptr;
    QLineEdit* Text = nullptr;
    TShape* Shape1 = nullptr;
    QLabel* laModelo = nullptr;
    QPushButton* btCancelar = nullptr;
    QPlainTextEdit* memo1 = nullptr;
    QComboBox* cbProtocolo = nullptr;
    QComboBox* cbParidad = nullptr;
    QComboBox* cbStopBits = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildWindow();
    void AttachHandlers();
    void OnUiThread(const std::function<void()>& call);
    // Shows an operation on the mirror, if any, one call at a time whatever the thread.
    void ToMirror(const std::function<void(ConsoleOperations&)>& operation);

    LinePort& port_;
    int portNumber_;
    PortSettings settings_;
    PortSettingsStore* store_;
    ConsoleOperations* mirror_;
    DiagnosticSink diagnostics_;
    std::mutex mirrorMutex_; // held only while the mirror shows one operation
    std::string logFile_;
    SessionValues values_;
    TFrameJob job_;
    std::unique_ptr<Pacer> ownPacer_;
    std::unique_ptr<TracerSession> session_;
    bool cancelling_ = false;  // UI thread: inside btCancelarClick
    bool tearingDown_ = false; // UI thread: the destructor runs; console operations do nothing
    bool centred_ = false;
    bool closed_ = false;   // UI thread: done() has run
    int pendingResult_ = 0; // UI thread: the session ended before the console was shown
    // Carries the worker's calls to the UI thread; outlives the worker.
    QtDispatcher dispatcher_;
    // Declared last: destroyed (and waited for) before everything its session uses.
    std::unique_ptr<THebra> worker_;
};

} // namespace kelvora
