/*
 * Fills a fixed buffer from the front, skipping NULs; characters past capacity are only counted.
 */
#include "session/SessionLog.h"

namespace kelvora {

void SessionLog::Append(std::string_view text) {
    for (char c : text) {
        // NULs count as neither stored nor dropped.
        if (c == '\0') {
            continue;
        }
        if (size_ < kCapacity) {
            buffer_[size_++] = c;
        } else {
            ++dropped_;
        }
    }
}

void SessionLog::Clear() {
    size_ = 0;
    dropped_ = 0;
}

} // namespace kelvora
