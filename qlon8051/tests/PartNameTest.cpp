// The part-name tables: which pairs have names, how names are shared, the
// defaults, and the fallback of GetDeviceNameString.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "DeviceConfig.h"
#include "PartNames.h"
#include "TestFrame.h"

namespace {

using qlontest::TestFrame;

// Every (hardware id, derivative) pair of the main table.
std::map<std::pair<int, int>, std::string> MainTable() {
    // The names are found by probing, since an unnamed pair answers "unknown" in lower case. Ids
    // from 64 up are not probed. The derivative counter is an int because a BYTE would wrap at 255
    // and the loop would not end.
    std::map<std::pair<int, int>, std::string> names;
    for (int hw = 0; hw < 64; ++hw)
        for (int d = 0; d < 256; ++d) {
            std::string name = devtables::PartName(hw, static_cast<BYTE>(d));
            if (name != "unknown") names[{hw, d}] = name;
        }
    return names;
}

TEST(PartNames, MainTableCoverageAndSharing) {
    const auto names = MainTable();
    // These totals pin the table: 709 pairs share 659 names, so 50 pairs repeat a name. Ids 14,
    // 17, 48 and 54 account for 3 + 18 + 6 + 1 = 28 of them, and the other 22 come from names used
    // under more than one id. A new part changes the totals.
    EXPECT_EQ(names.size(), 709u);
    std::set<std::string> distinct;
    std::map<int, std::pair<int, std::set<std::string>>> perId;  // pairs, names
    for (const auto& [pair, name] : names) {
        EXPECT_LE(name.size(), 9u);
        distinct.insert(name);
        ++perId[pair.first].first;
        perId[pair.first].second.insert(name);
    }
    EXPECT_EQ(distinct.size(), 659u);

    const std::set<int> expectedIds = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                                       18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35,
                                       36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 50, 52, 54, 57, 58,
                                       59, 60};
    std::set<int> ids;
    for (const auto& [hw, counts] : perId) ids.insert(hw);
    EXPECT_EQ(ids, expectedIds);

    // Each value is the number of pairs, then the number of distinct names: id 17 has 30
    // derivatives under 12 names.
    const std::map<int, std::pair<int, int>> shared = {{14, {6, 3}}, {17, {30, 12}}, {48, {42, 36}}, {54, {10, 9}}};
    const std::map<int, int> pairsPerId = {{2, 14}, {15, 15}, {22, 23}, {37, 29}, {52, 86}, {57, 24}, {60, 18}};
    for (const auto& [hw, counts] : perId) {
        auto it = shared.find(hw);
        if (it != shared.end()) {
            EXPECT_EQ(counts.first, it->second.first) << hw;
            EXPECT_EQ(static_cast<int>(counts.second.size()), it->second.second) << hw;
        } else {
            // An id not listed as sharing must have a different name for each derivative, so a
            // copied row shows up here.
            EXPECT_EQ(static_cast<int>(counts.second.size()), counts.first) << "names shared within id " << hw;
        }
        // Pair counts are pinned for a few ids; the rest are covered by the overall total.
        auto p = pairsPerId.find(hw);
        if (p != pairsPerId.end()) {
            EXPECT_EQ(counts.first, p->second) << hw;
        }
    }
}

TEST(PartNames, SecondTableIsASubsetWithTheSameNames) {
    const auto names = MainTable();
    const std::set<int> secondIds = {6, 17, 19, 20, 21, 22, 23, 31, 37, 38, 41, 42, 46, 47};
    int pairs = 0;
    std::set<std::string> distinct;
    for (int hw = 0; hw < 64; ++hw) {
        // Checked for all 64 ids, so an id wrongly added to the second table fails as well as a
        // missing one.
        EXPECT_EQ(devtables::InSecondPartNameTable(hw), secondIds.count(hw) == 1) << hw;
        if (!secondIds.count(hw)) continue;
        for (int d = 0; d < 256; ++d) {
            std::string name = devtables::SecondTablePartName(hw, static_cast<BYTE>(d));
            // This table answers "Unknown" with a capital, unlike the main table; the spelling
            // tells which one replied.
            if (name == "Unknown") continue;
            ++pairs;
            distinct.insert(name);
            auto it = names.find({hw, d});
            // Must stop the test, because the next line dereferences the iterator.
            ASSERT_NE(it, names.end()) << hw << "/" << d;
            EXPECT_EQ(name, it->second);
        }
    }
    EXPECT_EQ(pairs, 182);
    EXPECT_EQ(distinct.size(), 164u);
    // These eight derivatives of id 37 are named in the main table alone, so the second table is a
    // true subset even within an id both cover.
    for (BYTE d : {0x01, 0x02, 0x03, 0x06, 0x09, 0x0A, 0x21, 0x23}) {
        EXPECT_NE(devtables::PartName(37, d), "unknown");
        EXPECT_EQ(devtables::SecondTablePartName(37, d), "Unknown") << int(d);
    }
}

TEST(PartNames, DefaultsOfTheMainTable) {
    EXPECT_NE(devtables::PartName(9, 0x66), "unknown");  // named, though rejected at connect
    EXPECT_EQ(devtables::PartName(2, 0x10), "unknown");
    EXPECT_EQ(devtables::PartName(49, 0x00), "unknown");
    EXPECT_EQ(devtables::PartName(61, 0x01), "unknown");
    // An id far outside the table must get the default as well.
    EXPECT_EQ(devtables::PartName(1000, 0x01), "unknown");
    TestFrame t;
    // A pair without a name is not an error: the status is 0 and the default text is stored.
    EXPECT_EQ(t->SetDeviceString(2, 0x10), 0);
    EXPECT_EQ(t->m_sDeviceString, "unknown");
    EXPECT_EQ(t->SetDeviceString(37, 0x09), 0);
    EXPECT_EQ(t->m_sDeviceString, devtables::PartName(37, 0x09));
}

TEST(PartNames, DescriptionCopiesTheNameIntoTheRecord) {
    TestFrame t;
    ASSERT_EQ(t->SetTargetDependencies(0, 0xE0, 41, 0, 0, t->m_pMCU), 0);
    EXPECT_STREQ(t->m_pMCU->sName, devtables::PartName(41, 0xE0).c_str());
    const char* name = nullptr;
    EXPECT_EQ(t->GetDeviceNameString(&name), 0);
    // Compares pointers, not text: the caller gets the record's own buffer, so the string lasts no
    // longer than the record and changes with it.
    EXPECT_EQ(name, t->m_pMCU->sName);
    EXPECT_EQ(t->GetDeviceNameString(nullptr), 48);
}

TEST(PartNames, FallbackWhenTheRecordHasNoName) {
    struct Case {
        WORD hw;
        BYTE deriv;        // the record's derivative
        BYTE identified;   // m_bDSRderivID
        int tableHw;       // database table selected
        QLON8051_STATUS status;
        std::string name;
    };
    // Ids 6 and 37 are in the second table, so that table answers by the record's derivative:
    // 37/0x09 gives "Unknown" although the main table names it. Id 7 is not, so the database is
    // asked with the identified derivative 0x4B, and the record's 0x00 plays no part. An
    // identified derivative without a row gives 66.
    const Case cases[] = {
        {37, 0x09, 0x00, 0, 0, "Unknown"},
        {37, 0xD0, 0x00, 0, 0, devtables::PartName(37, 0xD0)},
        {6, 0x99, 0x00, 0, 0, "Unknown"},
        {7, 0x00, 0x4B, 7, 0, devtables::PartName(7, 0x4B)},  // from the database
        {7, 0x00, 0x99, 7, 66, ""},
    };
    for (const Case& c : cases) {
        TestFrame t;
        ASSERT_EQ(t->m_cXmlServices.loadPartData(c.tableHw), 0);
        t->m_pMCU->hardwareId = c.hw;
        t->m_pMCU->bDSRderiv = c.deriv;
        // The empty name is what brings in the fallback; with a name present the record's text is
        // handed out as it is.
        t->m_pMCU->sName[0] = '\0';
        t->m_bDSRderivID = c.identified;
        const char* name = nullptr;
        EXPECT_EQ(t->GetDeviceNameString(&name), c.status) << c.hw;
        // The pointer is set even when the status is 66, so the text can be read on the next line
        // in either case.
        ASSERT_EQ(name, t->m_pMCU->sName);
        EXPECT_EQ(std::string(name), c.name) << c.hw;
    }
    // Without any table the database answers 65 and the name stays empty.
    TestFrame t;
    // A fresh service object has no table selected, which gives 65 here instead of the 66 for a
    // missing row.
    t->m_cXmlServices = CXmlServices{};
    t->m_pMCU->hardwareId = 7;
    t->m_pMCU->sName[0] = '\0';
    const char* name = nullptr;
    EXPECT_EQ(t->GetDeviceNameString(&name), 65);
    EXPECT_STREQ(name, "");
}

}  // namespace
