// QFError, the one error value of the system (a domain, an integer code, a description and user information),
// the assertion macros for violated preconditions, and qf::Result for internal code.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/Value.h"

struct QFError {
    std::string domain;
    int64_t code = 0;
    /// The localized description; the user-info key "NSLocalizedDescription" when set there.
    std::string description;
    plat::Dictionary userInfo;

    QFError() = default;
    QFError(std::string domain, int64_t code, std::string description = {}, plat::Dictionary userInfo = {})
        : domain(std::move(domain)), code(code), description(std::move(description)), userInfo(std::move(userInfo)) {}

    bool isSet() const { return !domain.empty(); }
    /// The description, or "The operation couldn't be completed. (<domain> error <code>.)" when there is none.
    std::string localizedDescription() const;
    /// "Error Domain=<domain> Code=<code> "<description>"", the text "%@" prints for an error.
    std::string text() const;
    bool operator==(const QFError& other) const { return domain == other.domain && code == other.code; }
};

/// Fills an optional error out-argument; a null pointer means the caller does not want the error.
inline void QFSetError(QFError* out, QFError error) {
    if (out) *out = std::move(error);
}

namespace qf {

/// A violated precondition or an internal inconsistency. Only tests catch it; the service logs it and ends the call
/// with an error.
class InternalInconsistency : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

[[noreturn]] void raiseInconsistency(const std::string& message);

/// A value or an error, for internal code.
template <class T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(QFError error) : error_(std::move(error)) {}
    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    const QFError& error() const { return error_; }

private:
    std::optional<T> value_;
    QFError error_;
};

}  // namespace qf

/// Stops with "Invalid parameter not satisfying: <expr>" when the precondition does not hold.
#define QF_PARAM_ASSERT(expr) \
    do { \
        if (!(expr)) ::qf::raiseInconsistency("Invalid parameter not satisfying: " #expr); \
    } while (0)

/// Stops with the given message when the condition does not hold.
#define QF_ASSERT_MSG(expr, message) \
    do { \
        if (!(expr)) ::qf::raiseInconsistency(message); \
    } while (0)
