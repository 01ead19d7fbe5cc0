#include "console/ConsoleWindow.h"

#include "console/LogFile.h"
#include "platform/CodePage.h"

#include <QComboBox>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>
#include <mutex>
#include <utility>

namespace kelvora {
namespace {

constexpr const char* kCaption = "Scanner VEZ-OZA";
constexpr const char* kStopping = "Deteniendo proceso, espere ...";
const QColor kBlue(0, 0, 255);
const QColor kWhite(255, 255, 255);
const QColor kSilver(192, 192, 192);

// The tracer's texts are 8-bit, shown through the system's ANSI code page.
QString FromAnsi(std::string_view text) {
    const std::u16string units = Windows1252ToUtf16(text);
    return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size()));
}

// The offscreen and minimal platforms have no user to close a message box.
bool HasWindowSystem() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void SetTextColour(QWidget& widget, const QColor& colour) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, colour);
    widget.setPalette(palette);
}

// A label keeps its designed size and grows when its text needs more room.
void FitLabel(QLabel& label, int designedWidth, int designedHeight) {
    const QSize needed = label.sizeHint();
    label.resize(std::max(designedWidth, needed.width()),
                 std::max(designedHeight, needed.height()));
}

} // namespace

std::unique_ptr<ComRs232> MakeConsolePort(int portNumber, const PortSettings& settings,
                                          std::string_view devicePath) {
    return MakeSerialPort(portNumber, ToLineSettings(settings), devicePath);
}

TShape::TShape(QWidget* parent) : QWidget(parent), brush_(kWhite) {}

void TShape::SetBrush(const QColor& colour) {
    brush_ = colour;
    update();
}

void TShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(brush_);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

TformOma::TformOma(LinePort& port, ConsoleSetup setup, QWidget* owner)
    : QDialog(owner), port_(port), portNumber_(setup.portNumber), settings_(setup.settings),
      store_(setup.store), mirror_(setup.mirror), diagnostics_(std::move(setup.diagnostics)),
      logFile_(std::move(setup.logFile)), dispatcher_(*this) {
    // Initial values: a new job record with the saved preferred format, the saved protocol.
    job_.preferredFormat = settings_.preferredFormat;
    values_.protocol.store(settings_.protocol);

    BuildWindow();
    // After the initial selections: building the console writes no setting.
    AttachHandlers();

    Pacer* pacer = setup.pacer;
    if (pacer == nullptr) {
        ownPacer_ = std::make_unique<SleepingPacer>();
        pacer = ownPacer_.get();
    }
    session_ = std::make_unique<TracerSession>(port_, *this, values_, job_, *pacer);
    session_->SetLogWriter([file = logFile_](std::string_view log) { WriteLogFile(log, file); });

    // The session starts now, before the console is shown.
    worker_ = std::make_unique<THebra>(dispatcher_, [this] { session_->RunSession(); });
    worker_->StartWorker([this] { OnSessionEnded(*this); });
}

TformOma::~TformOma() {
    // Closed without Cancel, or never shown: stop the worker (its next read fails or sees
    // the flag) and wait for it, still carrying out its calls, which now change nothing.
    values_.cancelFlag.store(1);
    port_.Cierrapuerto();
    tearingDown_ = true;
    if (worker_) {
        worker_->WaitUntilEnded();
    }
}

void TformOma::BuildWindow() {
    setObjectName(QStringLiteral("fmOma"));
    setWindowTitle(QString::fromLatin1(kCaption));
    // A title bar without buttons or system menu, and a sizeable border.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setSizeGripEnabled(false);
    // The form's font: the system's, at the designed size of 8 points.
    QFont formFont = font();
    formFont.setPointSize(8);
    setFont(formFont);
    resize(kClientWidth, kClientHeight);

    Label1 = new QLabel(QString::fromLatin1(kCaption), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont titleFont = formFont;
    titleFont.setPointSize(10);
    titleFont.setBold(true);
    Label1->setFont(titleFont);
    SetTextColour(*Label1, kBlue);
    Label1->move(160, 18);
    Label1->adjustSize(); // sized to its text

    Label2 = new QLabel(QStringLiteral(" U"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    QFont letterFont(QStringLiteral("Arial"), 32, QFont::Bold, true);
    Label2->setFont(letterFont);
    SetTextColour(*Label2, kBlue);
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label2->setGeometry(1, 1, 60, 50); // not sized to its text

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(30, 55, 380, 16);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    ProgressBar2 = new QProgressBar(this);
    ProgressBar2->setObjectName(QStringLiteral("ProgressBar2"));
    ProgressBar2->setGeometry(30, 80, 380, 16);
    ProgressBar2->setRange(0, 100);
    ProgressBar2->setValue(0);
    ProgressBar2->setTextVisible(false);

    Text = new QLineEdit(this);
    Text->setObjectName(QStringLiteral("Text"));
    Text->setGeometry(30, 110, 350, 21);
    Text->setReadOnly(true);

    Shape1 = new TShape(this);
    Shape1->setObjectName(QStringLiteral("Shape1"));
    Shape1->setGeometry(390, 110, 21, 21);

    laModelo =
        new QLabel(QString::asprintf("v 2.3.1 COM%d - %d", portNumber_, settings_.speed), this);
    laModelo->setObjectName(QStringLiteral("laModelo"));
    QFont modelFont = formFont;
    modelFont.setPointSize(8);
    laModelo->setFont(modelFont);
    SetTextColour(*laModelo, Qt::black);
    laModelo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    laModelo->move(300, 145);
    FitLabel(*laModelo, 68, 13);

    btCancelar = new QPushButton(QStringLiteral("&Cancelar"), this);
    btCancelar->setObjectName(QStringLiteral("btCancelar"));
    btCancelar->setGeometry(179, 140, 75, 25);
    // The form's cancel button, not its default one: Esc presses it (reject), Enter in the
    // status line does not.
    btCancelar->setAutoDefault(false);
    btCancelar->setDefault(false);

    memo1 = new QPlainTextEdit(this);
    memo1->setObjectName(QStringLiteral("memo1"));
    memo1->setGeometry(30, 170, 380, 100);
    memo1->setTabChangesFocus(true);

    cbProtocolo = new QComboBox(this);
    cbProtocolo->setObjectName(QStringLiteral("cbProtocolo"));
    cbProtocolo->setGeometry(30, 300, 90, 21);
    cbProtocolo->addItems({QStringLiteral("OMA"), QStringLiteral("HOYA")});

    cbParidad = new QComboBox(this);
    cbParidad->setObjectName(QStringLiteral("cbParidad"));
    cbParidad->setGeometry(180, 300, 90, 21);
    cbParidad->addItems({QStringLiteral("Sin paridad"), QStringLiteral("Paridad impar"),
                         QStringLiteral("Paridad par")});

    cbStopBits = new QComboBox(this);
    cbStopBits->setObjectName(QStringLiteral("cbStopBits"));
    cbStopBits->setGeometry(320, 300, 90, 21);
    cbStopBits->addItems({QStringLiteral("1 Stop bit"), QStringLiteral("2 Stop bit")});

    // The saved selections; a stored value out of range shows no selection.
    const auto select = [](QComboBox& list, int index) {
        list.setCurrentIndex(index >= 0 && index < list.count() ? index : -1);
    };
    select(*cbProtocolo, ProtocolItemIndex(settings_));
    select(*cbParidad, ParityItemIndex(settings_));
    select(*cbStopBits, StopBitsItemIndex(settings_));

    // Tab order: Text 0, btCancelar 1, the progress bars 2 and 3 (they take no focus), the
    // lists 4 to 6, then the message list.
    QWidget::setTabOrder(Text, btCancelar);
    QWidget::setTabOrder(btCancelar, cbProtocolo);
    QWidget::setTabOrder(cbProtocolo, cbParidad);
    QWidget::setTabOrder(cbParidad, cbStopBits);
    QWidget::setTabOrder(cbStopBits, memo1);
}

void TformOma::AttachHandlers() {
    connect(btCancelar, &QPushButton::clicked, this, [this] { btCancelarClick(); });
    // activated: the user picked an item (not a change made in code).
    connect(cbProtocolo, &QComboBox::activated, this, [this](int i) { cbProtocoloChange(i); });
    connect(cbParidad, &QComboBox::activated, this, [this](int i) { cbParidadChange(i); });
    connect(cbStopBits, &QComboBox::activated, this, [this](int i) { cbStopBitChange(i); });
}

void TformOma::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (centred_) {
        return;
    }
    centred_ = true;
    if (const QScreen* shown = screen()) {
        const QRect area = shown->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    Text->setFocus();
    if (pendingResult_ != 0) {
        // The session ended before the console was shown: close it once its loop runs.
        const int result = pendingResult_;
        QMetaObject::invokeMethod(
            this, [this, result] { done(result); }, Qt::QueuedConnection);
    }
}

void TformOma::OnUiThread(const std::function<void()>& call) {
    dispatcher_.CallOnUiThread([this, &call] {
        if (!tearingDown_) {
            call();
        }
    });
}

void TformOma::ToMirror(const std::function<void(ConsoleOperations&)>& operation) {
    if (mirror_ == nullptr) {
        return;
    }
    // The worker shows its operations there, and a console operation called on the UI
    // thread too: one at a time, as a mirror is made for one thread.
    const std::lock_guard lock(mirrorMutex_);
    operation(*mirror_);
}

void TformOma::SetStatus(std::string_view text) {
    ToMirror([&](ConsoleOperations& mirror) { mirror.SetStatus(text); });
    const QString shown = FromAnsi(text);
    OnUiThread([this, &shown] {
        Text->setText(shown);
        Text->repaint();
    });
}

void TformOma::SetMainProgress(int position) {
    ToMirror([&](ConsoleOperations& mirror) { mirror.SetMainProgress(position); });
    // A progress bar shows a value beyond its range at the nearer end.
    OnUiThread([this, position] { ProgressBar1->setValue(std::clamp(position, 0, 100)); });
}

int TformOma::DataProgress() {
    int position = 0;
    OnUiThread([this, &position] { position = ProgressBar2->value(); });
    return position;
}

void TformOma::SetDataProgress(int position) {
    ToMirror([&](ConsoleOperations& mirror) { mirror.SetDataProgress(position); });
    OnUiThread([this, position] { ProgressBar2->setValue(std::clamp(position, 0, 100)); });
}

void TformOma::ToggleWaitingIndicator() {
    ToMirror([&](ConsoleOperations& mirror) { mirror.ToggleWaitingIndicator(); });
    OnUiThread([this] {
        Shape1->SetBrush(Shape1->Brush() == kWhite ? kSilver : kWhite);
        Shape1->repaint();
    });
}

void TformOma::SetIdentification(std::string_view text) {
    ToMirror([&](ConsoleOperations& mirror) { mirror.SetIdentification(text); });
    const QString shown = FromAnsi(text);
    OnUiThread([this, &shown] {
        laModelo->setText(shown);
        FitLabel(*laModelo, 68, 13);
        laModelo->repaint();
    });
}

void TformOma::AddMessage(std::string_view line) {
    ToMirror([&](ConsoleOperations& mirror) { mirror.AddMessage(line); });
    const QString shown = FromAnsi(line);
    OnUiThread([this, &shown] { memo1->appendPlainText(shown); });
}

void TformOma::ErrorBox(std::string_view text) {
    ToMirror([&](ConsoleOperations& mirror) { mirror.ErrorBox(text); });
    const QString shown = FromAnsi(text);
    const std::string plain = Windows1252ToUtf8(text);
    OnUiThread([this, &shown, &plain] {
        if (!HasWindowSystem()) {
            // No user to close a box: the text goes to the mirror (shown already), or to
            // the diagnostics sink when there is none.
            if (mirror_ == nullptr && diagnostics_) {
                diagnostics_("ERROR: " + plain + "\n");
            }
            return;
        }
        // The worker goes on once the user has closed the box.
        QMessageBox box(QMessageBox::Critical, QStringLiteral("ERROR"), shown, QMessageBox::Ok,
                        this);
        box.exec();
    });
}

void TformOma::btCancelarClick() {
    if (cancelling_) {
        return; // Esc or a second click while the first Cancel waits
    }
    cancelling_ = true;
    Text->setText(QString::fromLatin1(kStopping));
    Text->repaint();
    values_.cancelFlag.store(1);
    // The worker stops at its next silent read, or once a send in progress has finished
    // its retries; its console operations and its end are carried out meanwhile.
    worker_->WaitUntilEnded();
    cancelling_ = false;
    // Replaces the 1 that OnSessionEnded may have set while waiting.
    done(kResultCancel);
}

void TformOma::FormClose() {
    values_.cancelFlag.store(1);
    // From the UI thread: a read in progress is woken and fails.
    port_.Cierrapuerto();
}

void TformOma::OnSessionEnded(TformOma& console) {
    if (console.tearingDown_) {
        return;
    }
    const int result = console.values_.portErrorFlag.load() != 0 ? kResultCancel : kResultOk;
    if (console.isVisible()) {
        console.done(result);
    } else if (!console.closed_) {
        console.pendingResult_ = result; // not shown yet: it closes as soon as it is
    }
    // Closed already (Cancel, or closed otherwise): it keeps its result.
}

void TformOma::reject() {
    btCancelarClick();
}

void TformOma::done(int result) {
    closed_ = true;
    FormClose();
    QDialog::done(result);
}

std::string TformOma::SessionFailure() const {
    return worker_ && worker_->EndedByFailure() ? worker_->Failure() : std::string();
}

void TformOma::cbProtocoloChange(int index) {
    if (index < 0) {
        return;
    }
    if (store_ != nullptr) {
        store_->ChangeProtocol(settings_, index);
    } else {
        settings_.protocol = static_cast<std::uint8_t>(index);
    }
    // The running session reads the protocol afresh wherever it decides by it.
    values_.protocol.store(settings_.protocol);
}

// Parity and stop bits take effect on the line from the next scan.
void TformOma::cbParidadChange(int index) {
    if (index < 0) {
        return;
    }
    if (store_ != nullptr) {
        store_->ChangeParity(settings_, index);
    } else {
        settings_.parity = index;
    }
}

void TformOma::cbStopBitChange(int index) {
    if (index < 0) {
        return;
    }
    if (store_ != nullptr) {
        store_->ChangeStopBits(settings_, index);
    } else {
        settings_.stopBits = index + 1;
    }
}

} // namespace kelvora
