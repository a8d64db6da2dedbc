#include "CXmlServices.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "DeviceTables.h"

namespace {

constexpr int kNoTable = 65;
constexpr int kNotFound = 66;
constexpr int kInvalidArgument = 48;

// Ids without a table of their own that keep the current one.
constexpr devtables::HwSet kKeepCurrentTable("14, 17, 19-50, 52, 54, 57-60");

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (AsciiLower(*a) != AsciiLower(*b)) return false;
    return *a == *b;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

int CXmlServices::loadPartData(int hardwareId) {
    if (const PartData* p = partDataFor(hardwareId)) {
        m_partData = p;
        return 0;
    }
    return kKeepCurrentTable.Contains(hardwareId) ? 0 : kNotFound;
}

int CXmlServices::Find(const char* key, const HwProperty** row) const {
    if (!m_partData) return kNoTable;
    if (!key) return kInvalidArgument;
    for (const HwProperty* r = m_partData->hwProperties; r->xpath; ++r)
        if (EqualIgnoringCase(key, r->xpath)) {
            *row = r;
            return 0;
        }
    return kNotFound;
}

int CXmlServices::getTextValue(const char* key, char* out, size_t outSize) {
    const HwProperty* row = nullptr;
    if (int status = Find(key, &row)) return status;
    size_t length = std::strlen(row->data);
    if (!out || length >= outSize) return kInvalidArgument;
    std::memcpy(out, row->data, length + 1);
    return 0;
}

int CXmlServices::DecimalValue(const char* text) {
    long n = std::strtol(text, nullptr, 10);
    return static_cast<int>(n < INT_MIN ? INT_MIN : n > INT_MAX ? INT_MAX : n);
}

bool CXmlServices::HexValue(const char* text, int* value) {
    const char* p = text;
    while (IsBlank(*p)) ++p;
    auto isHex = [](char c) { return devtables::detail::HexDigit(c) >= 0; };
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isHex(p[2])) p += 2;
    if (!isHex(*p)) return false;
    unsigned long n = 0;
    for (; isHex(*p); ++p) n = std::min<unsigned long>(n * 16 + static_cast<unsigned long>(devtables::detail::HexDigit(*p)), UINT_MAX);
    *value = static_cast<int>(static_cast<unsigned>(n));
    return true;
}

bool CXmlServices::BooleanValue(const char* text) { return EqualIgnoringCase(text, "true"); }

// Reads the value text of `key` and hands it to `convert` with the output.
template <class T, class Convert>
int CXmlServices::GetConverted(const char* key, T* value, Convert convert) {
    char text[256];
    if (int status = getTextValue(key, text, sizeof text)) return status;
    if (!value) return kInvalidArgument;
    convert(text, value);
    return 0;
}

int CXmlServices::getIntValue(const char* key, int* value) {
    return GetConverted(key, value, [](const char* text, int* out) { *out = DecimalValue(text); });
}

int CXmlServices::getHexValue(const char* key, int* value) {
    return GetConverted(key, value, [](const char* text, int* out) { HexValue(text, out); });
}

int CXmlServices::getBooleanValue(const char* key, bool* value) {
    return GetConverted(key, value, [](const char* text, bool* out) { *out = BooleanValue(text); });
}

int CXmlServices::nodeExists(const char* key, bool* exists) {
    if (m_partData && !exists) return kInvalidArgument;
    const HwProperty* row = nullptr;
    int status = Find(key, &row);
    if (status && status != kNotFound) return status;
    *exists = status == 0;
    return 0;
}
