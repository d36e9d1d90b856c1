/*
 * Joins a fixed text from the header with the cause a failure carries, giving one message for
 * staff to read.
 */
#include "core/records/capture_failures.hpp"

namespace pathlyra::records {

std::string capture_unavailable_text(const CaptureUnavailable& failure) {
    using Kind = CaptureUnavailable::Kind;
    // Without a default label, compilers that check enum switches can report a Kind added later; a
    // value outside the enumerators yields the bare detail.
    switch (failure.kind) {
        case Kind::library_missing:
            return std::string(kPcapLibraryMissingText) + failure.detail;
        case Kind::helper_missing:
            return std::string(kCaptureHelperMissingText) + "（" + failure.helper + ": " + failure.detail +
                   "）" + std::string(kCaptureHelperPlacementText);
        case Kind::helper_lacks_right:
            // The fixed text ends with the setcap command and a space, so the appended path
            // completes a command that can be pasted.
            return std::string(kCaptureHelperNoRightText) + failure.helper;
        case Kind::helper_refused:
            return std::string(kCaptureHelperRefusedText) + failure.detail;
    }
    return failure.detail;
}

std::string capture_open_failure_text(const CaptureOpenError& failure) {
    switch (failure.stage) {
        case OpenFailure::open:
            return std::string(kDeviceOpenFailedText) + failure.text;
        case OpenFailure::activate:
            return std::string(kCaptureStartFailedText) + failure.text;
        case OpenFailure::filter:
            return std::string(kFilterFailedText) + failure.text;
    }
    return failure.text;
}

}  // namespace pathlyra::records
