// TFrameJob: everything known about the one frame trace a scan obtains.
//
// Contract
// - Thread: written only by the session's worker thread; read by the control's thread
//   after the worker has finished. No locking.
// - Units: radii and Z heights are signed 32-bit integers in 1/100 mm; derived lengths
//   are 32-bit floats in millimetres; the tilt is in degrees; a frame curve is a base
//   curve (525 / sphere radius in mm).
// - Eyes: 1 is the right eye, 2 the left eye; every per-eye pair or array holds the right
//   eye first; a routine given any other eye number works on the left eye.
// - Point i of an eye traced with N points lies at angle i * 2 * pi / N,
//   x = r * cos(angle), y = r * sin(angle).
// - Texts are 8-bit strings of at most 20 characters (ExtractValue cuts them), except
//   offeredFormats, which collects every offer since the last "ANS=INI" packet.
// - The record enforces nothing but its capacities: the counts a tracer declares
//   (tracePointCount, zPointCount) are used through TraceCount and HeightCount, which
//   keep every index inside the arrays whatever was declared.
// - Size: the radii and heights (two eyes of 10,000 points each, 160 kB) are held on the
//   heap, so a record costs some 4 kB wherever it lives (a thread's stack, a test's frame).
//   Copying a record copies its values; there is no cheaper move, so a moved-from record
//   still holds every value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kelvora {

// Tracers send 1,440 points per eye and more; a record keeps up to 10,000 of each.
inline constexpr int kRadiusCapacity = 10000;   // radii per eye held by the record
inline constexpr int kHeightCapacity = 10000;   // Z heights per eye held by the record
inline constexpr int kRadiusStoreLimit = 10000; // radii a run may store (indices 0..9999)
inline constexpr int kHeightStoreLimit = 10000; // heights a run may store (indices 0..9999)
inline constexpr int kDeltaCount = 1024;        // resampled steps per eye
inline constexpr int kExportedDeltas = 1023;    // steps handed to the host per eye

enum class RecordKind : std::int32_t { None = 0, Radii = 1, Heights = 2 };

// The format of a receipt of the HOYA block, which names none.
inline constexpr std::int32_t kBlockFormat = -1;

// What arrived of one eye's run of radii or heights, for telling the user what was read;
// the analysis does not use it.
struct PointReceipt {
    std::int32_t declared = -1; // the count its latest header declared; -1: no header came
    std::int32_t format = 0;    // the point format that header named (kBlockFormat: HOYA)
    std::int32_t stored = 0;    // values stored since that header
    std::int32_t dropped = 0;   // values since that header beyond the record's capacity
};

// Index of an eye number into the per-eye arrays: 1 is the right eye (0), anything else
// the left eye (1).
constexpr std::size_t EyeIndex(int eye) {
    return eye == 1 ? 0 : 1;
}

// The values of both eyes, right eye first: `values[0]` and `values[1]` are arrays of
// `Capacity` int32, zero when made. Held on the heap; a copy copies the values.
template <std::size_t Capacity> class EyeValues {
public:
    using Eye = std::array<std::int32_t, Capacity>;
    using iterator = typename std::array<Eye, 2>::iterator;
    using const_iterator = typename std::array<Eye, 2>::const_iterator;

    EyeValues() : eyes_(std::make_unique<std::array<Eye, 2>>()) {}
    EyeValues(const EyeValues& other) : eyes_(std::make_unique<std::array<Eye, 2>>(*other.eyes_)) {}
    EyeValues& operator=(const EyeValues& other) {
        *eyes_ = *other.eyes_;
        return *this;
    }
    // No move operations: a move copies, so that no record is ever left without its arrays.
    ~EyeValues() = default;

    Eye& operator[](std::size_t eye) { return (*eyes_)[eye]; }
    const Eye& operator[](std::size_t eye) const { return (*eyes_)[eye]; }
    static constexpr std::size_t size() { return 2; }
    iterator begin() { return eyes_->begin(); }
    iterator end() { return eyes_->end(); }
    const_iterator begin() const { return eyes_->begin(); }
    const_iterator end() const { return eyes_->end(); }

    friend bool operator==(const EyeValues& a, const EyeValues& b) { return *a.eyes_ == *b.eyes_; }

private:
    std::unique_ptr<std::array<Eye, 2>> eyes_; // never null
};

class TFrameJob {
public:
    // Device identity.
    std::string requestText;
    std::string defText;
    std::string jobText;
    std::string modelText;

    // Format negotiation.
    std::string offeredFormats;
    bool traceFormatChosen = false;
    std::string traceDescriptor;
    bool zFormatChosen = false;
    std::string zDescriptor;
    std::int32_t preferredFormat = 3;
    bool echoFormats = false;

    // Formats in force.
    std::int32_t traceFormat = 0;
    std::int32_t tracePointCount = 0;
    std::int32_t zFormat = 0;
    std::int32_t zPointCount = 0;

    // Decoding cursor.
    std::int32_t recordKind = 0; // 1 radii, anything else heights
    std::int32_t recordEye = 0;
    std::int32_t radiiStored = 0;
    std::int32_t heightsStored = 0;

    // Trace data, right eye first.
    EyeValues<kRadiusCapacity> radii;
    EyeValues<kHeightCapacity> heights;
    bool rightTraced = false;
    bool leftTraced = false;
    // What arrived per eye (right first), for reports only.
    std::array<PointReceipt, 2> radiiReceipt{};
    std::array<PointReceipt, 2> heightsReceipt{};

    // Scalar values.
    float dbl = 0.0f;
    std::array<float, 2> circ{};
    std::array<float, 2> fcrv{};
    std::array<float, 2> hbox{};
    std::array<float, 2> vbox{};
    float ztilt = 0.0f;
    std::int8_t ftyp = 0;
    float carriedZtilt = 0.0f;

    // Results for the control.
    std::array<float, 2> firstRadius{};
    std::array<std::array<std::int16_t, kDeltaCount>, 2> radiusDeltas{};

    // Start of a session pass: clears fcrv, firstRadius, radiusDeltas entries 1 to 1022,
    // dbl, hbox, vbox, both traced flags, ftyp and echoFormats, and the receipts of the
    // pass before; nothing else.
    void Reset();

    // The declared point counts brought into 0..capacity: the N and NZ of the analysis.
    int TraceCount() const;
    int HeightCount() const;

    std::array<std::int32_t, kRadiusCapacity>& RadiiOf(int eye) { return radii[EyeIndex(eye)]; }
    const std::array<std::int32_t, kRadiusCapacity>& RadiiOf(int eye) const {
        return radii[EyeIndex(eye)];
    }
    std::array<std::int32_t, kHeightCapacity>& HeightsOf(int eye) { return heights[EyeIndex(eye)]; }
    const std::array<std::int32_t, kHeightCapacity>& HeightsOf(int eye) const {
        return heights[EyeIndex(eye)];
    }
};

} // namespace kelvora
