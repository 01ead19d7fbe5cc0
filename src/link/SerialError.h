// The serial port's failure: an exception carrying the Spanish message text that the
// session shows in its "ERROR" box, and the system error number behind it (0 when there
// is none). what() is exactly the message text.
//
// The message texts of the port live here, in one place. The port name is appended where
// the text ends with a space.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvora {

namespace serial_text {
inline constexpr std::string_view kOpenFailed = "Imposible abrir puerto ";  // + port name
inline constexpr std::string_view kGetStateFailed = "Error: GetCommState "; // + port name
inline constexpr std::string_view kSetStateFailed = "Error: SetCommState";
inline constexpr std::string_view kWriteNoAnswer = "Sin respuesta al escribir";
inline constexpr std::string_view kPlainWriteFailed = "Comrs232: Error escribepuerto";
inline constexpr std::string_view kOverlappedWhileOpen =
    "Comrs232: SetOverlapped con Puerto Abierto";
inline constexpr std::string_view kCloseInDestructor = "Cierrapuerto en destructor";
} // namespace serial_text

class SerialError : public std::runtime_error {
public:
    explicit SerialError(std::string_view message, int systemError = 0)
        : std::runtime_error(std::string(message)), systemError_(systemError) {}

    // The errno value of the failed system call, or 0.
    int SystemError() const noexcept { return systemError_; }

private:
    int systemError_;
};

} // namespace kelvora
