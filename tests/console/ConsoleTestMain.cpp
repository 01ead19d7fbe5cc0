// The console tests' main: the tests need a QApplication, on the offscreen platform (no
// window system, no user: a console that wanted an answer from one would wait forever).
//
// `console_tests --screenshot FILE` instead takes a picture of the console during a scan,
// under the window system of the environment (e.g. xvfb-run), and writes it as PNG.
#include "ConsoleScreenshot.h"

#include <QApplication>
#include <QByteArray>
#include <gtest/gtest.h>
#include <string_view>

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--screenshot") {
        QApplication app(argc, argv);
        return kelvora::console_test::TakeConsoleScreenshot(argv[2]);
    }
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
