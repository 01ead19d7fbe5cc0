// The one result of an operation that can fail without it being exceptional: the registry,
// the settings over it and the files the system writes report through these (the serial
// port's failures stay exceptions: link/SerialError.h).
//
// - Status: success, or an error code and a sentence for the user naming what failed and
//   the system's reason.
// - Result<T>: a value, or the Status of the failure. Reading the value of a failure throws
//   std::bad_optional_access (never undefined behaviour).
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kelvora {

enum class ErrorCode : std::uint8_t {
    None,
    NotFound,     // the key, value or file is not there
    InvalidName,  // a name the store cannot hold
    StoreFailure, // the store cannot be read or written (the message says why)
};

struct Status {
    ErrorCode error = ErrorCode::None;
    std::string message; // empty when Ok(); otherwise a sentence for the user

    bool Ok() const { return error == ErrorCode::None; }

    static Status Success() { return {}; }
    static Status Failure(ErrorCode error, std::string message) {
        return {error, std::move(message)};
    }
};

template <typename T> class Result {
public:
    // Implicit both ways, so that a function returns its value or its failure as it is.
    Result(T value) : value_(std::move(value)) {}
    // A failure; a status that is Ok() is taken as a store failure without a value.
    Result(Status failure) : status_(std::move(failure)) {
        if (status_.Ok()) {
            status_ = Status::Failure(ErrorCode::StoreFailure, "no value");
        }
    }

    bool Ok() const { return value_.has_value(); }
    explicit operator bool() const { return Ok(); }

    const T& Value() const& { return value_.value(); }
    T& Value() & { return value_.value(); }
    T&& Value() && { return std::move(value_.value()); }
    const T& operator*() const& { return Value(); }
    T& operator*() & { return Value(); }
    const T* operator->() const { return &Value(); }
    T* operator->() { return &Value(); }

    // Success, or the failure.
    const Status& GetStatus() const { return status_; }
    // The value, or nothing (for callers that only ask whether it is there).
    std::optional<T> Optional() const& { return value_; }

private:
    std::optional<T> value_;
    Status status_;
};

} // namespace kelvora
