// Why the last lock call failed: the file involved and the system's reason.
#pragma once

#include <string>
#include <string_view>

namespace vanta {

void clearLockError();
// `what` names the file or folder; the reason is strerror of `error`.
void setLockError(std::string_view what, int error);
void setLockErrorText(std::string text);

}  // namespace vanta
