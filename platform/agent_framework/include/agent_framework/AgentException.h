#pragma once
#include "agent_framework/AgentFrameworkExport.h"
#include <stdexcept>
#include <string>

#include "agent_framework/Errors.h"

// The framework's failure: a text and an error code. A command handler that
// lets one escape is answered with an error report carrying both.
class AGENT_FRAMEWORK_API AgentException : public std::runtime_error {
 public:
  explicit AgentException(const std::string& text, int code = ERR_OTHER);
  int GetCode() const { return m_code; }

 private:
  int m_code;
};
