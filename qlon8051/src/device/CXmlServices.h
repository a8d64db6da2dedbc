// The built-in device property database: per hardware id a table of
// (key, value) texts, the keys written like XPath expressions and matched as
// whole strings, case ignored. Nothing is parsed.
#pragma once

#include <cstddef>

struct HwProperty {
    const char* xpath;  // null ends a table
    const char* data;
};

struct PartData {
    int hardwareId;  // -1 ends the list
    const HwProperty* hwProperties;
};

// The master list of tables, built once at first use.
const PartData* partData();
// The table of one hardware id (built at its first use), or null.
const PartData* partDataFor(int hardwareId);

class CXmlServices {
public:
    // 0, or 66 for an id without a table (some ids keep the current table and answer 0).
    int loadPartData(int hardwareId);
    // Copies the value with its terminator into out[0..outSize); 48 when it does not fit.
    int getTextValue(const char* key, char* out, size_t outSize);
    int getIntValue(const char* key, int* value);
    // A value without a hex digit leaves *value as it was.
    int getHexValue(const char* key, int* value);
    int getBooleanValue(const char* key, bool* value);
    int nodeExists(const char* key, bool* exists);

    const PartData* CurrentTable() const { return m_partData; }

    // The conversions of the typed getters: the leading decimal number after
    // blanks and a sign (0 without digits); the leading hex number after
    // blanks and "0x" (false without a hex digit); "true" in any case.
    static int DecimalValue(const char* text);
    static bool HexValue(const char* text, int* value);
    static bool BooleanValue(const char* text);

private:
    // 0 with the row, 65 without a current table, 66 when the key is absent.
    int Find(const char* key, const HwProperty** row) const;
    template <class T, class Convert>
    int GetConverted(const char* key, T* value, Convert convert);

    const PartData* m_partData = nullptr;
};
