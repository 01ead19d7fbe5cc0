// `kelvora settings`: shows and changes the port settings that consoles load
// (settings/PortSettings.h) and the port map.
//
//   kelvora settings                       the five settings and the port map
//   kelvora settings set NAME VALUE        writes one value
//   kelvora settings unset NAME            removes one value (a console writes the default
//                                          again; a port falls back to /dev/ttyS<n-1>)
//
// NAME is one of Baud, Paridad, StopBits, Protocolo, tt (written as integers, as the console
// writes them) or Ports.COM<n> (a text: the device path for port n), in any case.
// One table of rules says which stored values a scan can use; `set` writes only those, and
// the show marks any other stored value "not usable" with what a scan does instead:
// - Baud: a speed of kLineSpeeds (settings/PortSettings.h); others make the port's open fail.
// - Paridad: 0-4 (none, odd, even, mark, space; words too); others: the port takes the low
//   byte, and fails to open when that is above 4.
// - StopBits: 1 or 2; others give one stop bit.
// - Protocolo: 0, 1 (oma, hoya); others: the low byte, HOYA when it is 1, else OMA.
// - tt: 23 or 25 (the preferred trace format 1 or 3, plus 22), the only formats the format
//   choice accepts; 22 (format 0) makes a scan refuse every format offer, any other value
//   makes it prefer no format.
// A device is an absolute path.
//
// Contract
// - Thread: the caller's. Reads and writes the registry of the environment
//   (RegistryStore::FromEnvironment) unless a store is given.
// - Output on `out`; messages on `err`. Exit codes: 0 done; 2 wrong arguments (an unknown
//   action or setting, a bad value, a missing or extra word); 1 the registry could not be
//   written (the message gives the registry's reason).
// - Showing writes nothing: a value not stored shows the default a console would write.
#pragma once

#include "platform/Registry.h"

#include <ostream>
#include <string>
#include <vector>

namespace kelvora {

// `arguments` are the words after "settings".
int RunSettings(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);
int RunSettings(const RegistryStore& store, const std::vector<std::string>& arguments,
                std::ostream& out, std::ostream& err);

} // namespace kelvora
