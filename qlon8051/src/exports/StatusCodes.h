// The library's statuses that its code returns by name, one name per status
// (their texts are in GetErrorMsg.cpp; the transport statuses and flash waits
// are in TransportStatus.h, with the rule for reporting them).
#pragma once

#include "QLON8051.h"

namespace qlon {

// Without a device object (its images could not be allocated at load) every
// export answers this status instead of touching it.
constexpr QLON8051_STATUS kNoDeviceObject = 33;
constexpr QLON8051_STATUS kInvalidArgument = 48;
constexpr QLON8051_STATUS kNoTargetResponse = 51;
constexpr QLON8051_STATUS kMissingDeviceData = 66;
constexpr QLON8051_STATUS kDatabaseError = 67;
constexpr QLON8051_STATUS kDownloadCancelled = 77;
constexpr QLON8051_STATUS kNotSupported = 82;
constexpr QLON8051_STATUS kFlashLocked = 96;
constexpr QLON8051_STATUS kLockFailed = 98;
constexpr QLON8051_STATUS kCodeNotDownloaded = 99;
constexpr QLON8051_STATUS kEraseFailed = 100;
constexpr QLON8051_STATUS kFlashFailure = 101;
constexpr QLON8051_STATUS kCrcFailure = 102;
constexpr QLON8051_STATUS kRestrictedLocation = 103;
constexpr QLON8051_STATUS kNotConnected = 112;
constexpr QLON8051_STATUS kUnknownFileType = 144;
constexpr QLON8051_STATUS kInvalidFilePath = 145;
constexpr QLON8051_STATUS kFileReadFailed = 146;
constexpr QLON8051_STATUS kNotARegularFile = 147;

}  // namespace qlon
