#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Standard Base64 ('+', '/', '=' padding, no line breaks).
std::string Base64Encode(const void* data, size_t size);
// Empty optional for text that is not Base64.
std::optional<std::vector<uint8_t>> Base64Decode(const std::string& text);
