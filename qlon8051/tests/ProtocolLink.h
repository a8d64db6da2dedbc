// A device object connected to one scripted adapter over C2 or JTAG with a
// given hardware id, set directly the way a finished connect leaves them.
#pragma once

#include <gtest/gtest.h>

#include <numeric>

#include "BoardIF.h"
#include "TestFrame.h"
#include "boardprotocol.h"
#include "qlon/Settings.h"

namespace qlontest {

constexpr int kC2 = 1;
constexpr int kJtag = 0;

struct ProtocolLink {
    explicit ProtocolLink(int protocol = kC2, WORD hardwareId = 12, uint16_t reportLength = 64) {
        const auto ids = qlon::settings::UsbIds();
        adapter = t.hid.Add(ids[0].vid, ids[0].pid, "SN1");
        adapter->reportLength = reportLength;
        EXPECT_TRUE(t->pCBoardIF->SetPortOpen(1));
        t->m_bConnectedState = 1;
        t->m_nPXprotocol = protocol;
        t->m_usPartNumber = hardwareId;
    }
    CBoardProtocol& p() { return *t->pCBoardProtocol; }
    void Ack(BYTE ack = 0x0D) { adapter->Answer({ack}); }
    std::vector<Bytes> Frames() const { return adapter->SentFrames(); }

    TestFrame t;
    std::shared_ptr<ScriptedAdapter> adapter;
};

// n bytes counting up from `first`.
inline Bytes Pattern(size_t n, uint8_t first = 1) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), first);
    return b;
}

inline Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace qlontest
