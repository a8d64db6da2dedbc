// Part names by (hardware id, derivative id). The names are neutral
// placeholders made from the pair ("Q8" and four hex digits); pairs that are
// the same chip under another id reuse one name.
#pragma once

#include <span>
#include <string>

#include "DeviceTables.h"

namespace devtables {

struct PartNameRow {
    HwSet hw;
    DerivSet derivs;
};

// The main name table: the pairs that have a name.
std::span<const PartNameRow> PartNameRows();
// The pairs of the second, smaller table (within those of the main table).
std::span<const PartNameRow> SecondPartNameRows();

// The name of a pair of the main table, or "unknown".
std::string PartName(int hw, BYTE deriv);
// Whether the hardware id is looked up in the second table.
bool InSecondPartNameTable(int hw);
// The name of a pair of the second table, or "Unknown".
std::string SecondTablePartName(int hw, BYTE deriv);

}  // namespace devtables
