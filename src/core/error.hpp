#pragma once
// An error the page tells apart from others: the text staff read and, beside it, the kind the page acts on
// (offer to refresh the key, take back a question, send to the login). The kind is given where the error
// is born and travels with it up to the command's answer; the text never decides it.
//
// Only the functions on the way from where a kind is born to the command's answer return Kinded<T> /
// KindedStatus; everything else keeps Result<T> / Status. A plain error passes into a kinded result
// without a kind (`return fail(plain.error());`), and a kinded one is passed up as it is
// (`return fail(kinded.error());`); a kinded error cannot pass into a plain result unnoticed, since the
// compiler refuses it.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pathlyra {

enum class ErrorKind {
    key_expired,      // the service refused the key, which the page offers to refresh
    service_failed,   // the service answered unsuccessfully, in English the page puts into Chinese
    busy,             // a step of the same work is still running
    login_expired,    // the login that let the command in has ended
    capture_missing,  // packet capture is not installed
    target_exists     // the live target is held already, as the page may have handed it over before
};

// The kind's name on the wire ("keyExpired").
constexpr std::string_view error_kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::key_expired:
            return "keyExpired";
        case ErrorKind::service_failed:
            return "serviceFailed";
        case ErrorKind::busy:
            return "busy";
        case ErrorKind::login_expired:
            return "loginExpired";
        case ErrorKind::capture_missing:
            return "captureMissing";
        case ErrorKind::target_exists:
            return "targetExists";
    }
    return "";
}

struct Error {
    // A plain error: no kind, whatever the text says.
    Error(std::string text) : text(std::move(text)) {}  // NOLINT(google-explicit-constructor)
    Error(ErrorKind kind, std::string text) : kind(kind), text(std::move(text)) {}

    std::optional<ErrorKind> kind;
    std::string text;

    bool operator==(const Error&) const = default;
};

template <class T>
using Kinded = std::expected<T, Error>;
using KindedStatus = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error error) {
    return std::unexpected(std::move(error));
}
inline std::unexpected<Error> fail(ErrorKind kind, std::string text) {
    return std::unexpected(Error(kind, std::move(text)));
}

}  // namespace pathlyra
