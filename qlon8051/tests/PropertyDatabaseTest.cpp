// The built-in device property database: its tables, key lookup, typed
// getters, and that its rows describe each part as the device tables do.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CXmlServices.h"
#include "DeviceConfig.h"
#include "PartNames.h"
#include "TestFrame.h"

namespace {

using qlontest::TestFrame;

// Family rows carry no derivative id. KeyShapesCountsAndLengths cuts exactly this many characters
// (61) off each key that is not a part key, so a family key with another beginning would be
// counted under a shape the expected map does not hold.
const std::string kFamily = "//Family/DebugInterface/DbgIntfRegister/Direct/DirectRegister";
// EveryPartReadsAsTheDeviceTablesDescribeIt probes this key to learn whether the selected table
// has family rows at all, before it compares the debug register fields.
const std::string kBP0 = kFamily + "[SymbolName='BP0']/ByteRegister[SymbolName='BPL0']/Address";

// Copies the rows of one hardware id in table order. Two sentinels end the walks: hardware id -1
// for the list and a null xpath for the rows. The walk does not stop at the first match, so a
// second table with the same id would add its rows, and an unknown id gives an empty vector.
std::vector<std::pair<std::string, std::string>> RowsOf(int hw) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const PartData* p = partData(); p->hardwareId != -1; ++p)
        if (p->hardwareId == hw)
            for (const HwProperty* r = p->hwProperties; r->xpath; ++r) rows.emplace_back(r->xpath, r->data);
    return rows;
}

// The derivative of a part key, or -1 for a family key.
int DerivativeOf(const std::string& key) {
    // The prefix is 21 characters long and the two hex digits follow it directly, so
    // "//Part[DerivativeID='1C']/Name" yields 0x1C, which is 28. Since 00 is a real derivative,
    // callers must test for a negative result, not for zero.
    const std::string prefix = "//Part[DerivativeID='";
    // With start position 0, rfind can match only at the very beginning, which makes this a prefix
    // test that does not scan the rest of the key.
    if (key.rfind(prefix, 0) != 0) return -1;
    return std::stoi(key.substr(prefix.size(), 2), nullptr, 16);
}

// Pins the order of the master list as well as its contents: the list pointer moves forward in
// step with the expected array, one table per entry.
TEST(PropertyDatabase, MasterListOrderAndTableSizes) {
    struct Size {
        int hw, rows, parts;
    };
    // Rows count both kinds of key. Hardware id 8, for example, has 7 family rows, which leaves
    // 112 of its 119 for its 8 parts. The rows column adds up to 1849 and the parts column to 117,
    // the totals checked at the end, so a change to one entry also changes a total.
    const Size expected[] = {{3, 136, 8},  {5, 136, 8},  {6, 136, 8},  {0, 96, 6},   {2, 136, 8},  {7, 214, 12},
                             {1, 111, 7},  {4, 76, 6},   {8, 119, 8},  {13, 35, 2},  {9, 35, 2},   {10, 91, 6},
                             {15, 127, 8}, {11, 63, 4},  {18, 147, 10}, {12, 119, 8}, {16, 72, 6}};
    const PartData* p = partData();
    int totalRows = 0;
    std::set<int> allParts;
    for (const Size& e : expected) {
        // This has to be fatal. After a mismatch the later entries would be compared with the
        // wrong tables, and at the end of a list that is too short it returns before the
        // terminator's row pointer is used.
        ASSERT_EQ(p->hardwareId, e.hw);
        int rows = 0;
        std::set<int> parts;
        for (const HwProperty* r = p->hwProperties; r->xpath; ++r, ++rows) {
            int d = DerivativeOf(r->xpath);
            // Family rows count towards the table size but belong to no part.
            if (d < 0) continue;
            parts.insert(d);
            EXPECT_TRUE(allParts.count(d) == 0 || parts.count(d)) << "derivative in two tables: " << d;
        }
        EXPECT_EQ(rows, e.rows) << e.hw;
        EXPECT_EQ(static_cast<int>(parts.size()), e.parts) << e.hw;
        // Merged only after the whole table has been walked, so during the walk the set holds just
        // the derivatives of earlier tables.
        allParts.insert(parts.begin(), parts.end());
        totalRows += rows;
        ++p;
    }
    // After the last expected entry the pointer must stand on the terminator; a table appended to
    // the list would show up here.
    EXPECT_EQ(p->hardwareId, -1);
    EXPECT_EQ(totalRows, 1849);
    // The per-table counts also add up to 117, so a union of the same size proves that no
    // derivative belongs to two tables.
    EXPECT_EQ(allParts.size(), 117u);
}

// Reduces each key to its shape, the text after the part selector or the family prefix, and counts
// the shapes over the whole list.
TEST(PropertyDatabase, KeyShapesCountsAndLengths) {
    // A count of 117 means that each part has the row, because keys are unique within a table and
    // no part is in two tables. Lower counts mark optional rows, which a reader must be ready to
    // miss. The bank registers count 9 and the XADR and XDATA ones 8, since the table of hardware
    // id 4 has only the former.
    const std::map<std::string, int> expected = {
        {"/Memory/Code/Size", 117},
        {"/Memory/Code/PageSize", 117},
        {"/Memory/Code/LockSectorSize", 117},
        {"/Memory/Code/AddressWidth", 117},
        {"/Memory/Code/WriteType", 117},
        {"/Memory/Code/Reserved/StartAddress", 117},
        {"/Memory/Code/Reserved/EndAddress", 117},
        {"/Memory/Code/Security/ReadLockByte/Address", 117},
        {"/Memory/Code/Security/WriteLockByte/Address", 117},
        {"/Memory/Code/FlashScale", 42},
        {"/Memory/Code/MassEraseScale", 57},
        {"/Memory/Code/AddScratchToCode", 21},
        {"/Memory/Code/Banked/BankCount", 10},
        {"/Memory/Scratch/Size", 65},
        {"/Memory/InternalRAM/Size", 117},
        {"/Name", 117},
        {"/DSR/RevisionRange/MinRevision", 117},
        {"/Memory/ExternalRAM/Size/EMIF", 95},
        {"/Memory/ExternalRAM/Size/OnChipSize", 95},
        {"[SymbolName='BP0']/ByteRegister[SymbolName='BPL0']/Address", 9},
        {"[SymbolName='BP1']/ByteRegister[SymbolName='BPL1']/Address", 9},
        {"[SymbolName='BP2']/ByteRegister[SymbolName='BPL2']/Address", 9},
        {"[SymbolName='BP3']/ByteRegister[SymbolName='BPL3']/Address", 9},
        {"[SymbolName='XADR']/ByteRegister[SymbolName='XADRL']/Address", 8},
        {"[SymbolName='XADR']/ByteRegister[SymbolName='XADRH']/Address", 8},
        {"[SymbolName='XDATA']/ByteRegister[SymbolName='XDATA']/Address", 8},
    };
    std::map<std::string, int> counted;
    size_t longestKey = 0, longestValue = 0;
    for (const PartData* p = partData(); p->hardwareId != -1; ++p) {
        // Started anew for each table, because uniqueness holds only within one: the same family
        // keys occur in several tables.
        std::set<std::string> keys;
        for (const HwProperty* r = p->hwProperties; r->xpath; ++r) {
            std::string key = r->xpath;
            EXPECT_TRUE(keys.insert(key).second) << "duplicate key " << key;
            longestKey = std::max(longestKey, key.size());
            longestValue = std::max(longestValue, std::strlen(r->data));
            // The sample selector is 25 characters long, and every part selector has that length
            // because the id is two digits. What remains of a part key is, for example,
            // "/Memory/Code/Size".
            std::string shape = DerivativeOf(key) >= 0 ? key.substr(std::strlen("//Part[DerivativeID='1C']"))
                                                       : key.substr(kFamily.size());
            ++counted[shape];
        }
    }
    // Comparing whole maps fails both for a missing shape and for one that is not listed.
    EXPECT_EQ(counted, expected);
    // The longest key is the family one for XDATA: 61 characters of prefix and 61 after it. Key
    // buffers such as the 128-byte one in the next value test rely on this bound, which needs 123
    // bytes with the terminator.
    EXPECT_EQ(longestKey, 122u);
    // "WriteMany" and "WriteOnce" have this length, so 10 bytes hold any value of the database
    // with its terminator.
    EXPECT_EQ(longestValue, 9u);
}

TEST(PropertyDatabase, BlockOfDerivative00InTable0) {
    const std::string p = "//Part[DerivativeID='00']";
    // The order is part of the expectation, since vectors are compared element by element. Note
    // that the reserved StartAddress comes before EndAddress, against the alphabetical order of
    // the other rows. The name is taken from the device tables, so the two sources must agree.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {p + "/DSR/RevisionRange/MinRevision", "03"},
        {p + "/Memory/Code/AddScratchToCode", "true"},
        {p + "/Memory/Code/AddressWidth", "16"},
        {p + "/Memory/Code/FlashScale", "06"},
        {p + "/Memory/Code/LockSectorSize", "4096"},
        {p + "/Memory/Code/MassEraseScale", "0A"},
        {p + "/Memory/Code/PageSize", "512"},
        {p + "/Memory/Code/Reserved/StartAddress", "7E00"},
        {p + "/Memory/Code/Reserved/EndAddress", "7FFF"},
        {p + "/Memory/Code/Security/ReadLockByte/Address", "7DFF"},
        {p + "/Memory/Code/Security/WriteLockByte/Address", "7DFE"},
        {p + "/Memory/Code/Size", "32"},
        {p + "/Memory/Code/WriteType", "WriteMany"},
        {p + "/Memory/InternalRAM/Size", "256"},
        {p + "/Memory/Scratch/Size", "128"},
        {p + "/Name", devtables::PartName(0, 0x00)},
    };
    std::vector<std::pair<std::string, std::string>> block;
    for (const auto& row : RowsOf(0))
        if (DerivativeOf(row.first) == 0x00) block.push_back(row);
    EXPECT_EQ(block, expected);
}

TEST(PropertyDatabase, ValuesAndOptionalRowsOfSomeParts) {
    struct Case {
        int hw;
        int deriv;
        const char* suffix;
        const char* value;  // null: the part has no such row
    };
    // The first part shows how the values hang together. 128 KB of code ends at 01FFFF and needs
    // 17 address bits; the reserved area is the last 1024-byte page, from 01FC00; the read lock
    // byte lies just below it at 01FBFF and the write lock byte at 01FBFE. Part 27 has 2 KB, so
    // its reserved area starts at 0800, right after the read lock byte at 07FF.
    const Case cases[] = {
        {7, 0x48, "/Memory/Code/Reserved/StartAddress", "01FC00"},
        {7, 0x48, "/Memory/Code/Reserved/EndAddress", "01FFFF"},
        {7, 0x48, "/Memory/Code/Security/ReadLockByte/Address", "01FBFF"},
        {7, 0x48, "/Memory/Code/Security/WriteLockByte/Address", "01FBFE"},
        {7, 0x48, "/Memory/Code/FlashScale", "31"},
        {7, 0x48, "/Memory/Code/AddressWidth", "17"},
        {7, 0x48, "/Memory/Code/Banked/BankCount", "4"},
        {7, 0x48, "/Memory/Code/Size", "128"},
        {7, 0x48, "/Memory/Code/LockSectorSize", "16384"},
        {7, 0x48, "/Memory/Code/PageSize", "1024"},
        {7, 0x48, "/Memory/Scratch/Size", "256"},
        {7, 0x48, "/Memory/ExternalRAM/Size/EMIF", "true"},
        {7, 0x6D, "/Memory/Code/Banked/BankCount", nullptr},
        {7, 0x6D, "/Memory/Code/Size", "64"},
        {7, 0x6D, "/Memory/Code/Security/ReadLockByte/Address", "FFFF"},
        {3, 0x1C, "/Memory/Code/FlashScale", "01"},
        {3, 0x1C, "/Memory/Code/AddScratchToCode", nullptr},
        {4, 0x27, "/Memory/Code/Size", "2"},
        {4, 0x27, "/Memory/Code/Reserved/StartAddress", "0800"},
        {4, 0x27, "/Memory/Code/Security/ReadLockByte/Address", "07FF"},
        {4, 0x27, "/Memory/Code/FlashScale", nullptr},
        {4, 0x27, "/Memory/Scratch/Size", nullptr},
        {4, 0x27, "/Memory/ExternalRAM/Size/EMIF", nullptr},
        {16, 0x85, "/Memory/Code/WriteType", "WriteOnce"},
        {16, 0x85, "/Memory/Code/Reserved/EndAddress", "1FFE"},
        {16, 0x85, "/Memory/ExternalRAM/Size/OnChipSize", nullptr},
        {15, 0x5A, "/Memory/Scratch/Size", "128"},
        {15, 0x5B, "/Memory/Scratch/Size", "0"},
        {15, 0x5B, "/Memory/ExternalRAM/Size/OnChipSize", "2048"},
        {1, 0x08, "/Memory/Code/Size", "8"},
        {1, 0x08, "/Memory/Code/AddScratchToCode", "true"},
        {1, 0x08, "/Memory/ExternalRAM/Size/EMIF", "false"},
        {1, 0x08, "/Memory/ExternalRAM/Size/OnChipSize", "1024"},
        {1, 0x0E, "/Memory/ExternalRAM/Size/EMIF", nullptr},
        {18, 0x7A, "/Memory/InternalRAM/Size", "256"},
        {18, 0x7A, "/Memory/Code/MassEraseScale", nullptr},
    };
    for (const Case& c : cases) {
        // A new object for each case, so that no table selected by an earlier case can answer for
        // this one.
        CXmlServices db;
        ASSERT_EQ(db.loadPartData(c.hw), 0);
        char key[128];
        // The zero padding matters: derivative 8 must become '08', as keys are matched whole. The
        // letter case of the digits does not matter.
        std::snprintf(key, sizeof key, "//Part[DerivativeID='%02X']%s", c.deriv, c.suffix);
        char value[256] = {};
        // Status 66 says that the table is selected but has no such row, which is the normal
        // answer for an optional property.
        EXPECT_EQ(db.getTextValue(key, value, sizeof value), c.value ? 0 : 66) << key;
        if (c.value) {
            EXPECT_STREQ(value, c.value) << key;
        }
    }
}

TEST(PropertyDatabase, FamilyBlocksHoldTheDebugRegisterAddresses) {
    struct Case {
        int hw;
        std::vector<std::string> values;  // BP0..BP3, XADRL, XADRH, XDATA
    };
    // The address sets that several hardware ids share.
    const std::vector<std::string> hw8to13 = {"85", "AB", "CE", "D2", "AD", "C7", "84"};
    // In row order these are the four bank registers, then XADRL, XADRH and XDATA. The comparison
    // below depends on that order because only the values are collected, without their keys.
    const std::vector<std::string> hw15and18 = {"CC", "CE", "D4", "D6", "C6", "C7", "C5"};
    const Case cases[] = {{4, {"D2", "D4", "D6", "DD"}}, {8, hw8to13},  {9, hw8to13}, {10, hw8to13},
                          {11, hw8to13},                  {12, hw8to13}, {13, hw8to13}, {15, hw15and18},
                          {18, hw15and18},                      {0, {}},       {7, {}},       {16, {}}};
    for (const Case& c : cases) {
        std::vector<std::string> values;
        // A negative derivative picks out the family rows. The ids listed with an empty set must
        // yield none.
        for (const auto& [key, value] : RowsOf(c.hw))
            if (DerivativeOf(key) < 0) values.push_back(value);
        EXPECT_EQ(values, c.values) << c.hw;
    }
}

TEST(XmlServices, SelectingTables) {
    CXmlServices db;
    EXPECT_EQ(db.CurrentTable(), nullptr);
    ASSERT_EQ(db.loadPartData(7), 0);
    const PartData* table7 = db.CurrentTable();
    // Fatal, because the next line reads through the pointer.
    ASSERT_NE(table7, nullptr);
    EXPECT_EQ(table7->hardwareId, 7);
    // Ids without a table: some keep the current one quietly, the rest fail.
    const std::pair<int, int> cases[] = {{14, 0},  {17, 0},  {19, 0},  {35, 0},  {49, 0},    {50, 0},  {51, 66},
                                         {52, 0},  {53, 66}, {54, 0},  {55, 66}, {56, 66},   {57, 0},  {60, 0},
                                         {61, 66}, {-1, 66}, {255, 66}, {1000, 66}};
    for (auto [hw, status] : cases) {
        EXPECT_EQ(db.loadPartData(hw), status) << hw;
        // Compares the pointer, not just the id: neither a quiet 0 nor a failing 66 may change the
        // selection. A caller therefore cannot tell from status 0 alone that the current table
        // belongs to the id it asked for.
        EXPECT_EQ(db.CurrentTable(), table7) << hw;
    }
    // The ids tried above leave the object usable, and a known id still replaces the table.
    ASSERT_EQ(db.loadPartData(18), 0);
    EXPECT_EQ(db.CurrentTable()->hardwareId, 18);
}

// Tables are made when first selected: threads selecting them at once, one
// of them walking the master list, all see the master list's rows.
TEST(XmlServices, TablesSelectedFromSeveralThreadsAreTheMasterListsTables) {
    std::vector<int> ids;
    for (const PartData* p = partData(); p->hardwareId != -1; ++p) ids.push_back(p->hardwareId);
    ASSERT_FALSE(ids.empty());
    // Sized before the threads start. Each thread appends only to its own inner vector, and the
    // outer one is not resized while they run, so no lock is needed.
    std::vector<std::vector<const PartData*>> selected(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < selected.size(); ++t)
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < ids.size(); ++i) {
                // Each thread starts 5 tables after the one before it and wraps round. With 17
                // tables the starts are 0, 5, 10 and 15, so the first selections differ between
                // threads, yet each thread still visits every table once.
                const int hw = ids[(i + t * 5) % ids.size()];
                CXmlServices db;
                // A failed selection is stored as null, so that the main thread can report it
                // after the join with the hardware id.
                selected[t].push_back(db.loadPartData(hw) == 0 ? db.CurrentTable() : nullptr);
            }
        });
    // Fetched before the join, so this call can overlap with the selections still going on.
    const PartData* list = partData();
    // The results may be read only after all threads have ended.
    for (auto& thread : threads) thread.join();
    for (size_t t = 0; t < selected.size(); ++t)
        for (size_t i = 0; i < ids.size(); ++i) {
            const PartData* table = selected[t][i];
            // Repeats the index formula of the thread, since only the tables were stored and not
            // their ids.
            const int hw = ids[(i + t * 5) % ids.size()];
            ASSERT_NE(table, nullptr) << hw;
            EXPECT_EQ(table->hardwareId, hw);
            // Identity, not equality: a selected table is the entry of the master list itself and
            // not a copy.
            EXPECT_EQ(table, &list[(i + t * 5) % ids.size()]) << hw;
            ASSERT_NE(table->hwProperties, nullptr) << hw;
            // RowsOf searches by id while the lambda counts through the selected pointer. The
            // counts would differ if two entries shared an id.
            EXPECT_EQ(RowsOf(hw).size(), [&] {
                size_t n = 0;
                for (const HwProperty* r = table->hwProperties; r->xpath; ++r) ++n;
                return n;
            }()) << hw;
        }
}

// Status 65 means that no table is selected, as opposed to 66 for an absent key. The outputs are
// filled beforehand with recognisable values to show that a refused call leaves them alone.
TEST(XmlServices, NothingIsReadBeforeATableIsSelected) {
    CXmlServices db;
    const char* key = "//Part[DerivativeID='00']/Memory/Code/Size";
    char text[16] = "before";
    int number = 1234;
    bool flag = true;
    EXPECT_EQ(db.getTextValue(key, text, sizeof text), 65);
    EXPECT_STREQ(text, "before");
    EXPECT_EQ(db.getIntValue(key, &number), 65);
    EXPECT_EQ(db.getHexValue(key, &number), 65);
    EXPECT_EQ(number, 1234);
    EXPECT_EQ(db.getBooleanValue(key, &flag), 65);
    EXPECT_TRUE(flag);
    // Without a table even the existence query fails and leaves the flag true; it does not answer
    // "absent".
    EXPECT_EQ(db.nodeExists(key, &flag), 65);
    EXPECT_TRUE(flag);
}

TEST(XmlServices, KeysMatchWholeIgnoringCase) {
    CXmlServices db;
    ASSERT_EQ(db.loadPartData(3), 0);
    int size = 0;
    EXPECT_EQ(db.getIntValue("//part[derivativeid='1c']/memory/code/size", &size), 0);
    EXPECT_EQ(size, 64);

    const char* absent[] = {
        "//Part[DerivativeID='1C']/Memory/Code/Size ",  // trailing space
        "//Part[DerivativeID='1C']/Memory",             // a whole group
        "//Part[DerivativeID='1C']/Memory/Code/Siz",    // partial
        "//Part[DerivativeID='30']/Memory/Code/Size",   // a part of another table
        "",
    };
    // Text and number keep what they held when the key is absent. The existence query differs: an
    // absent key is a valid answer there, with status 0 and the flag set to false.
    for (const char* key : absent) {
        char text[16] = "kept";
        int value = 77;
        bool exists = true;
        EXPECT_EQ(db.getTextValue(key, text, sizeof text), 66) << key;
        EXPECT_STREQ(text, "kept");
        EXPECT_EQ(db.getIntValue(key, &value), 66) << key;
        EXPECT_EQ(value, 77);
        EXPECT_EQ(db.nodeExists(key, &exists), 0) << key;
        EXPECT_FALSE(exists) << key;
    }
    bool exists = false;
    EXPECT_EQ(db.nodeExists("//PART[DerivativeID='1C']/Memory/Scratch/Size", &exists), 0);
    EXPECT_TRUE(exists);
}

TEST(XmlServices, TextIsCopiedOnlyWhenItFits) {
    CXmlServices db;
    ASSERT_EQ(db.loadPartData(0), 0);
    const char* key = "//Part[DerivativeID='00']/Memory/Code/WriteType";  // "WriteMany"
    // The value has 9 characters, so 10 bytes is the exact fit including the terminator. The
    // 9-byte buffer below is one short, gets status 48 and keeps its old text instead of a
    // truncated value.
    char exact[10];
    EXPECT_EQ(db.getTextValue(key, exact, sizeof exact), 0);
    EXPECT_STREQ(exact, "WriteMany");
    char small[9] = "unchang";
    EXPECT_EQ(db.getTextValue(key, small, sizeof small), 48);
    EXPECT_STREQ(small, "unchang");
    EXPECT_EQ(db.getTextValue(key, nullptr, 0), 48);
    EXPECT_EQ(db.getTextValue(nullptr, exact, sizeof exact), 48);
    EXPECT_EQ(db.nodeExists(key, nullptr), 48);
}

TEST(XmlServices, Conversions) {
    // Conversion skips leading blanks and stops at the first character that is not a decimal
    // digit. "0A" therefore gives 0, text without digits also gives 0, and a number that is too
    // large is held at the int maximum.
    const std::pair<const char*, int> decimals[] = {
        {"07", 7}, {"0A", 0}, {"  -12x", -12}, {"+5", 5}, {"", 0}, {"abc", 0}, {"99999999999", 2147483647},
    };
    for (auto [text, value] : decimals) EXPECT_EQ(CXmlServices::DecimalValue(text), value) << text;

    struct Hex {
        const char* text;
        bool parsed;
        int value;
    };
    // Unlike the decimal conversion, this one reports whether there was any digit, and without one
    // the output stays at -5. In "0xZ" the leading 0 alone counts as the number. Too many digits
    // give all bits set, read back as -1.
    const Hex hexes[] = {{"01FC00", true, 0x1FC00}, {"0x7dfe", true, 0x7DFE}, {" 31", true, 0x31},
                         {"0xZ", true, 0},          {"zz", false, -5},        {"", false, -5},
                         {"FFFFFFFFFF", true, -1}};
    for (const Hex& h : hexes) {
        int value = -5;
        EXPECT_EQ(CXmlServices::HexValue(h.text, &value), h.parsed) << h.text;
        EXPECT_EQ(value, h.value) << h.text;
    }
    // Only the word "true" in any letter case counts as true. Anything else is false and not an
    // error, including "1" and a trailing blank.
    const std::pair<const char*, bool> booleans[] = {{"TRUE", true}, {"True", true}, {"true", true},
                                                     {"false", false}, {"1", false}, {"true ", false}};
    for (auto [text, value] : booleans) EXPECT_EQ(CXmlServices::BooleanValue(text), value) << text;

    // The same conversions through the getters on real rows.
    CXmlServices db;
    ASSERT_EQ(db.loadPartData(7), 0);
    int value = 0;
    EXPECT_EQ(db.getHexValue("//Part[DerivativeID='48']/Memory/Code/Reserved/StartAddress", &value), 0);
    EXPECT_EQ(value, 0x1FC00);
    EXPECT_EQ(db.getIntValue("//Part[DerivativeID='48']/Memory/Code/MassEraseScale", &value), 0);  // "31"
    EXPECT_EQ(value, 31);
    ASSERT_EQ(db.loadPartData(0), 0);
    // The getter does not check that the text suits the type: "0A" read as decimal stops at the A
    // and yields 0 with a success status. The caller has to know which rows are hexadecimal.
    EXPECT_EQ(db.getIntValue("//Part[DerivativeID='00']/Memory/Code/MassEraseScale", &value), 0);  // "0A"
    EXPECT_EQ(value, 0);
    bool flag = false;
    EXPECT_EQ(db.getBooleanValue("//Part[DerivativeID='00']/Memory/Code/AddScratchToCode", &flag), 0);
    EXPECT_TRUE(flag);
    // The row holds "16", which reads as false with status 0.
    EXPECT_EQ(db.getBooleanValue("//Part[DerivativeID='00']/Memory/Code/AddressWidth", &flag), 0);
    EXPECT_FALSE(flag);
}

// The fields both the database path and the device tables fill.
void ExpectSameCodeMapAndRam(const MCUstruct& fromTables, const MCUstruct& fromDb, const std::string& what) {
    EXPECT_EQ(fromDb.dwCodeSz, fromTables.dwCodeSz) << what;
    EXPECT_EQ(fromDb.dwScratchSz, fromTables.dwScratchSz) << what;
    EXPECT_EQ(fromDb.dwScratchStart, fromTables.dwScratchStart) << what;
    EXPECT_EQ(fromDb.dwPageSize, fromTables.dwPageSize) << what;
    EXPECT_EQ(fromDb.dwLockSectorSize, fromTables.dwLockSectorSize) << what;
    EXPECT_EQ(fromDb.dwReserveStart, fromTables.dwReserveStart) << what;
    EXPECT_EQ(fromDb.dwReserveEnd, fromTables.dwReserveEnd) << what;
    EXPECT_EQ(fromDb.dwReadLock, fromTables.dwReadLock) << what;
    EXPECT_EQ(fromDb.dwWriteLock, fromTables.dwWriteLock) << what;
    EXPECT_EQ(fromDb.bFLscale, fromTables.bFLscale) << what;
    EXPECT_EQ(fromDb.bCodeAddrBits, fromTables.bCodeAddrBits) << what;
    EXPECT_EQ(fromDb.dwProtectedFWSz, fromTables.dwProtectedFWSz) << what;
    EXPECT_EQ(fromDb.dwRamSz, fromTables.dwRamSz) << what;
    // Checked against the code size and not against the other structure's flag. The comparison is
    // strict: exactly 0x10000 bytes still fit a 16-bit address and are not banked.
    EXPECT_EQ(fromDb.isCodeBanked, fromTables.dwCodeSz > 0x10000) << what;
}

TEST(PropertyDatabase, EveryPartReadsAsTheDeviceTablesDescribeIt) {
    int parts = 0;
    for (const PartData* p = partData(); p->hardwareId != -1; ++p) {
        // A set, because each part has many rows and must be tested once.
        std::set<int> derivs;
        for (const HwProperty* r = p->hwProperties; r->xpath; ++r)
            if (DerivativeOf(r->xpath) >= 0) derivs.insert(DerivativeOf(r->xpath));
        for (int d : derivs) {
            const BYTE deriv = static_cast<BYTE>(d);
            const std::string what = std::to_string(p->hardwareId) + "/" + std::to_string(d);
            // Table path: the chip described by its own hardware id.
            TestFrame a;
            MCUstruct fromTables = *a->ExportMCUStruct();
            ASSERT_EQ(a->SetTargetDependencies(0, deriv, static_cast<WORD>(p->hardwareId), 0, 0, &fromTables), 0)
                << what;
            // Copied out now, to be compared with the other frame's buffer once that has been
            // filled by the database path.
            std::vector<BYTE> tableScratch(a->pScratchSpaceBuffer, a->pScratchSpaceBuffer + 1024);

            // Database path: hardware id 49 has no rows and no table of its
            // own, so the description reads the table selected before it.
            TestFrame b;
            MCUstruct fromDb = *b->ExportMCUStruct();
            ASSERT_EQ(b->m_cXmlServices.loadPartData(p->hardwareId), 0);
            ASSERT_EQ(b->SetTargetDependencies(0, deriv, 49, 0, 0, &fromDb), 0) << what;
            ExpectSameCodeMapAndRam(fromTables, fromDb, what);
            // The two paths must also leave the same 1024 bytes of scratch buffer, not only the
            // same description.
            EXPECT_EQ(std::vector<BYTE>(b->pScratchSpaceBuffer, b->pScratchSpaceBuffer + 1024), tableScratch) << what;

            bool hasFamily = false;
            ASSERT_EQ(b->m_cXmlServices.nodeExists(kBP0.c_str(), &hasFamily), 0);
            // Only tables with family rows can supply these register addresses, so for the others
            // there is nothing to compare.
            if (hasFamily) {
                EXPECT_EQ(b->m_C2_BP0, a->m_C2_BP0) << what;
                EXPECT_EQ(b->m_C2_BP3, a->m_C2_BP3) << what;
                EXPECT_EQ(b->m_SFR_xadrl, a->m_SFR_xadrl) << what;
                EXPECT_EQ(b->m_SFR_xdata, a->m_SFR_xdata) << what;
            }
            // Only the one-time-programmable id's parts are written once.
            MCUstruct scratch = fromDb;
            // Works on a copy, so that the description already compared stays as it was.
            ASSERT_EQ(b->SetCodeMemoryConfig(&scratch, deriv), 0);
            EXPECT_EQ(b->m_bOTPDevice, p->hardwareId == 16) << what;

            char name[64] = {};
            char key[64];
            std::snprintf(key, sizeof key, "//Part[DerivativeID='%02X']/Name", d);
            ASSERT_EQ(b->m_cXmlServices.getTextValue(key, name, sizeof name), 0) << key;
            // Together with the next check this ties three sources to one name: the database row,
            // the device table and the description filled from the tables.
            EXPECT_EQ(name, devtables::PartName(p->hardwareId, deriv)) << what;
            EXPECT_STREQ(fromTables.sName, name) << what;
            ++parts;
        }
    }
    // Guards against a walk that finds too few parts and would otherwise pass without testing
    // them.
    EXPECT_EQ(parts, 117);
}

}  // namespace
