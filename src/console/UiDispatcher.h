// UiDispatcher: how a worker thread reaches the thread of a user interface, without
// naming its toolkit. The worker hands it calls that must run on the UI thread and waits
// for each one; the UI thread, when it must wait for the worker, keeps serving those calls
// until what it waits for holds. The console's worker THebra needs nothing else from a
// toolkit, so another window system (a Win32 dialog) only implements these three calls.
// QtDispatcher (console/QtDispatcher.h) is the Qt implementation.
//
// Contract
// - One UI thread per dispatcher, fixed when it is made. CallOnUiThread and Wake may be
//   called from any thread; RunUntil only on the UI thread.
// - CallOnUiThread(call): `call` runs on the UI thread, and the caller returns once it has
//   run. Called on the UI thread itself, it runs at once. The UI thread carries out such
//   calls whenever it runs its event loop or a RunUntil. `call` must not throw.
// - RunUntil(done): returns at once when `done()` holds; otherwise carries out the calls
//   handed to the UI thread (and whatever else the toolkit allows in a wait, never user
//   input) until `done()` holds after a Wake. `done` is read on the UI thread; whatever it
//   reads must be safe to read there (an atomic). RunUntil may nest (a call it carries
//   out may itself run a RunUntil): each level returns once its own condition holds.
// - Wake(): never blocks. Every RunUntil waiting when the wake reaches the UI thread tests
//   its condition again (one that starts later tests it first anyway). A thread that makes
//   a condition hold calls Wake after it, so a wait on that condition cannot be missed.
// - Nothing here throws except what the toolkit throws on a lack of memory.
#pragma once

#include <functional>

namespace kelvora {

class UiDispatcher {
public:
    virtual ~UiDispatcher() = default;

    virtual void CallOnUiThread(const std::function<void()>& call) = 0;
    virtual void RunUntil(const std::function<bool()>& done) = 0;
    virtual void Wake() = 0;

protected:
    UiDispatcher() = default;
    UiDispatcher(const UiDispatcher&) = default;
    UiDispatcher& operator=(const UiDispatcher&) = default;
};

} // namespace kelvora
