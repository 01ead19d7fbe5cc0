// A picture of the console in the middle of a scan (docs/console.png): a scripted tracer
// goes through the initialization and sends half of its data packet, the console is
// enlarged to 450 x 360 so that its three lists show, and the window is grabbed.
#pragma once

namespace kelvora::console_test {

// Needs a QApplication on a real window system. Returns 0 once the PNG is written.
int TakeConsoleScreenshot(const char* pngPath);

} // namespace kelvora::console_test
