// Statuses that say what really stopped an operation: a failed HID transfer
// (cable gone, nothing answered in time) or a flash wait that ran out. An
// operation that failed because of one reports it as it is, not the flash
// or memory status it would otherwise map its failure to.
#pragma once

#include "QLON8051.h"

namespace qlon {

constexpr QLON8051_STATUS kReadTimeout = 4;
constexpr QLON8051_STATUS kDeviceIoFailed = 5;
// The adapter streams target data: its reports are stream bytes, not answers.
constexpr QLON8051_STATUS kAdapterStreaming = 41;
constexpr QLON8051_STATUS kFlashEraseTimedOut = 104;
constexpr QLON8051_STATUS kCrcEngineTimedOut = 105;

inline bool IsTransportFailure(QLON8051_STATUS status) {
    return status == kReadTimeout || status == kDeviceIoFailed;
}

inline bool SaysWhatHappened(QLON8051_STATUS status) {
    return IsTransportFailure(status) || status == kFlashEraseTimedOut || status == kCrcEngineTimedOut;
}

// `cause` when it says what happened, else the operation's own status.
inline QLON8051_STATUS TransportOr(QLON8051_STATUS cause, QLON8051_STATUS mapped) {
    return SaysWhatHappened(cause) ? cause : mapped;
}

}  // namespace qlon
