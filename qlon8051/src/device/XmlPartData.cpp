// The rows of the device property database. Each table is generated once, at
// its first use, from the device description tables (so the two never disagree)
// plus what only the database holds: which parts each table describes and in
// which order, the debug-firmware revisions, the mass-erase scales and which
// optional rows a table carries.
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "CXmlServices.h"
#include "DeviceTables.h"
#include "PartNames.h"

namespace {

using devtables::DerivSeq;

enum class ExternalRamRows { None, WhereXram, All };

struct PropertyTableLayout {
    int hardwareId;
    DerivSeq parts;  // in the order of their blocks
    const char* minRevision;
    const char* massEraseScale;  // null: no row
    bool flashScaleRow;
    bool scratchRow;
    bool addScratchToCode;  // the scratch pad is addressed above code flash
    ExternalRamRows externalRam;
    bool familyBlock;  // the C2 debug-register addresses of the family
};

using enum ExternalRamRows;

// In the order of the master list.
constexpr PropertyTableLayout kTables[] = {
    {3, DerivSeq("0x1C-0x1F, 0x28-0x2B"), "04", "06", true, true, false, All, false},
    {5, DerivSeq("0x30-0x37"), "04", "06", true, true, false, All, false},
    {6, DerivSeq("0x40-0x47"), "04", "06", true, true, false, All, false},
    {0, DerivSeq("0x00, 0x01, 0x03, 0x02, 0x04, 0x05"), "03", "0A", true, true, true, None, false},
    {2, DerivSeq("0x16-0x1B, 0x24-0x25"), "03", "0A", false, true, true, All, false},
    {7, DerivSeq("0x48-0x4F, 0x6B-0x6E"), "06", "31", true, true, false, All, false},
    {1, DerivSeq("0x08, 0x0E-0x10, 0x12-0x14"), "02", "0A", false, true, true, WhereXram, false},
    {4, DerivSeq("0x20-0x23, 0x26-0x27"), "05", nullptr, false, false, false, None, true},
    {8, DerivSeq("0x50-0x53, 0x38-0x39, 0x7B-0x7C"), "05", nullptr, false, false, false, All, true},
    {13, DerivSeq("0x54-0x55"), "08", nullptr, false, false, false, All, true},
    {9, DerivSeq("0x58-0x59"), "06", nullptr, false, false, false, All, true},
    {10, DerivSeq("0x60-0x61, 0x2C-0x2F"), "06", nullptr, false, false, false, All, true},
    {15, DerivSeq("0x5A-0x5D, 0x7D-0x80"), "09", nullptr, false, true, false, All, true},
    {11, DerivSeq("0x62-0x65"), "07", nullptr, false, false, false, All, true},
    {18, DerivSeq("0x3A-0x3F, 0x5F, 0x79-0x7A, 0x9D"), "10", nullptr, false, false, false, All, true},
    {12, DerivSeq("0x67-0x6A, 0x6F-0x72"), "07", nullptr, false, false, false, All, true},
    {16, DerivSeq("0x85-0x8A"), "08", nullptr, false, false, false, None, false},
};

constexpr const char* kFamilyPrefix = "//Family/DebugInterface/DbgIntfRegister/Direct/DirectRegister";

class Database {
public:
    Database() {
        for (const PropertyTableLayout& layout : kTables) list_.push_back({layout.hardwareId, nullptr});
        list_.push_back({-1, nullptr});
    }
    const PartData* List() {
        for (size_t i = 0; i < std::size(kTables); ++i) Build(i);
        return list_.data();
    }
    // The table of one hardware id, or null.
    const PartData* Find(int hardwareId) {
        for (size_t i = 0; i < std::size(kTables); ++i)
            if (kTables[i].hardwareId == hardwareId) {
                Build(i);
                return &list_[i];
            }
        return nullptr;
    }

private:
    // One table's rows and the texts they point into; a deque keeps the texts
    // in place as it grows.
    struct Table {
        std::once_flag built;
        std::deque<std::string> texts;
        std::vector<HwProperty> rows;
    };

    // A process connects to one kind of chip: each table is made the first
    // time it is asked for, not all of them (thousands of texts) at once.
    void Build(size_t i) {
        std::call_once(tables_[i].built, [&] {
            Table& table = tables_[i];
            const PropertyTableLayout& layout = kTables[i];
            if (layout.familyBlock) AddFamilyBlock(layout.hardwareId, table);
            for (BYTE deriv : layout.parts.Ids()) AddPartBlock(layout, deriv, table);
            table.rows.push_back({nullptr, nullptr});
            list_[i].hwProperties = table.rows.data();
        });
    }

    void AddFamilyBlock(int hw, Table& table) {
        const devtables::C2SfrRow* c2 = devtables::FindC2SfrRow(hw);
        if (!c2) return;
        const struct {
            const char* path;
            int address;
        } family[] = {
            {"[SymbolName='BP0']/ByteRegister[SymbolName='BPL0']/Address", c2->bp0},
            {"[SymbolName='BP1']/ByteRegister[SymbolName='BPL1']/Address", c2->bp1},
            {"[SymbolName='BP2']/ByteRegister[SymbolName='BPL2']/Address", c2->bp2},
            {"[SymbolName='BP3']/ByteRegister[SymbolName='BPL3']/Address", c2->bp3},
            {"[SymbolName='XADR']/ByteRegister[SymbolName='XADRL']/Address", c2->xadrl},
            {"[SymbolName='XADR']/ByteRegister[SymbolName='XADRH']/Address", c2->xadrh},
            {"[SymbolName='XDATA']/ByteRegister[SymbolName='XDATA']/Address", c2->xdata},
        };
        for (const auto& f : family)
            if (f.address != devtables::kNotWritten)
                table.rows.push_back(
                    {Keep(table, std::string(kFamilyPrefix) + f.path), Keep(table, Format("%02X", f.address))});
    }

    void AddPartBlock(const PropertyTableLayout& layout, BYTE deriv, Table& table) {
        const devtables::CodeMapRow* code = devtables::FindCodeMapRow(layout.hardwareId, deriv);
        const devtables::RamRow* ram = devtables::FindRamRow(layout.hardwareId, deriv);
        if (!code || !ram) return;  // every listed part has both; the tests check it
        const std::string part = Format("//Part[DerivativeID='%02X']", deriv);
        auto add = [&](const char* suffix, std::string value) {
            table.rows.push_back({Keep(table, part + suffix), Keep(table, std::move(value))});
        };
        const DWORD scratch = layout.addScratchToCode ? code->codeSz % 1024 : code->scratchSz;
        const DWORD flash = code->codeSz - (layout.addScratchToCode ? scratch : 0);

        add("/DSR/RevisionRange/MinRevision", layout.minRevision);
        if (layout.addScratchToCode) add("/Memory/Code/AddScratchToCode", "true");
        add("/Memory/Code/AddressWidth", std::to_string(code->addrBits));
        if (code->codeSz > 0x10000) add("/Memory/Code/Banked/BankCount", std::to_string(code->codeSz / 0x8000));
        if (layout.flashScaleRow) add("/Memory/Code/FlashScale", Format("%02X", code->flashScale));
        add("/Memory/Code/LockSectorSize", std::to_string(code->lockSectorSz));
        if (layout.massEraseScale) add("/Memory/Code/MassEraseScale", layout.massEraseScale);
        add("/Memory/Code/PageSize", std::to_string(code->pageSz));
        add("/Memory/Code/Reserved/StartAddress", Address(code->reserveStart));
        add("/Memory/Code/Reserved/EndAddress", Address(code->reserveEnd));
        add("/Memory/Code/Security/ReadLockByte/Address", Address(code->readLock));
        add("/Memory/Code/Security/WriteLockByte/Address", Address(code->writeLock));
        add("/Memory/Code/Size", std::to_string(flash / 1024));
        add("/Memory/Code/WriteType", devtables::IsOTPHardwareId(layout.hardwareId) ? "WriteOnce" : "WriteMany");
        if (layout.externalRam == All || (layout.externalRam == WhereXram && ram->xramSz)) {
            add("/Memory/ExternalRAM/Size/EMIF", ram->xramSz == 0x10000 ? "true" : "false");
            add("/Memory/ExternalRAM/Size/OnChipSize", std::to_string(ram->xramSz));
        }
        add("/Memory/InternalRAM/Size", "256");
        if (layout.scratchRow) add("/Memory/Scratch/Size", std::to_string(scratch));
        add("/Name", devtables::PartName(layout.hardwareId, deriv));
    }

    static std::string Address(DWORD a) { return Format(a > 0xFFFF ? "%06X" : "%04X", static_cast<unsigned>(a)); }

    static std::string Format(const char* format, unsigned value) {
        char text[32];
        std::snprintf(text, sizeof text, format, value);
        return text;
    }

    static const char* Keep(Table& table, std::string text) {
        table.texts.push_back(std::move(text));
        return table.texts.back().c_str();
    }

    Table tables_[std::size(kTables)];
    std::vector<PartData> list_;
};

Database& TheDatabase() {
    static Database database;
    return database;
}

}  // namespace

const PartData* partData() { return TheDatabase().List(); }

const PartData* partDataFor(int hardwareId) { return TheDatabase().Find(hardwareId); }
