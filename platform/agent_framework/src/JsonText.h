#pragma once
#include <string>

#include <json/value.h>

// Compact JSON text of a value (no spaces, no line breaks), as TCF wants it.
std::string JsonToText(const Json::Value& value);
// Strict parse of one JSON text: false on any syntax error or trailing text.
bool JsonFromText(const std::string& text, Json::Value& value, std::string* error = nullptr);
// A TCF error report object for code (internal codes become wire codes).
Json::Value MakeErrorReport(int code, const char* message, const char* service);
