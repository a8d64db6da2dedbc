/*
 * Keeps the text in the runtime_error base and the code beside it.
 */
#include "agent_framework/AgentException.h"

AgentException::AgentException(const std::string& text, int code)
    : std::runtime_error(text), m_code(code) {}
