#include "MainFrame.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "BPIF.h"
#include "BoardIF.h"
#include "DeviceConfig.h"
#include "SFRIF.h"
#include "boardprotocol.h"
#include "Global.h"

namespace {

struct ImageSpec {
    BYTE* CMainFrame::*member;
    size_t size;
    int fill;
    size_t fillLength;  // bytes filled from the start
    const char* failure;
};

// In the order of allocation.
const ImageSpec kImages[] = {
    {&CMainFrame::pCodeSpaceBuffer, 0x20000, 0xFF, 0x20000, "Could not allocate required memory for codespace buffer."},
    {&CMainFrame::pRamSpaceBuffer, 512, 0xFF, 512, "Could not allocate required memory for RAM buffer."},
    {&CMainFrame::pXRamSpaceBuffer, 0x10000, 0xFF, 0x10000, "Could not allocate required memory for XRAM buffer."},
    {&CMainFrame::pPrivateRamBuffer, 65, 0x00, 64, "Could not allocate required memory for debug ram buffer."},
    {&CMainFrame::pScratchSpaceBuffer, 1024, 0x00, 1024, "Could not allocate required memory for scratch buffer."},
};

}  // namespace

CMainFrame::CMainFrame() : CMainFrame(Options{}) {}

CMainFrame::CMainFrame(const Options& options)
    : m_AdapterIF(options.hid ? *options.hid : qlonhid::DefaultHidLibrary()) {
    if (options.clock) {
        m_pClock = options.clock;
    } else {
        m_ownClock = std::make_unique<qlon::SystemClock>();
        m_pClock = m_ownClock.get();
    }
    pCBoardIF = new CBoardIF(this);
    pCBoardProtocol = new CBoardProtocol(this);
    pSFRIF = new CSFRIF(this);
    pBPIF = new CBPIF(this);
    if (!AllocateImages(options.failImageAllocation)) return;
    m_pMCU = NewMCUStruct();  // describes hardware id 0 until a chip is identified
    m_bUsable = true;
}

CMainFrame::~CMainFrame() {
    delete[] pCodeSpaceBuffer;
    delete[] pScratchSpaceBuffer;
    delete[] pRamSpaceBuffer;
    delete[] pXRamSpaceBuffer;
    delete[] pPrivateRamBuffer;
    delete pCBoardIF;  // closes the adapter port when it is open
    delete pCBoardProtocol;
    delete pSFRIF;
    delete pBPIF;
    delete m_pMCU;
}

bool CMainFrame::AllocateImages(int failAt) {
    for (int i = 0; i < static_cast<int>(std::size(kImages)); ++i) {
        const ImageSpec& spec = kImages[i];
        BYTE* image = (i == failAt) ? nullptr : new (std::nothrow) BYTE[spec.size];
        if (!image) {
            std::fputs(spec.failure, stderr);
            return false;
        }
        std::memset(image, spec.fill, spec.fillLength);
        std::memset(image + spec.fillLength, 0, spec.size - spec.fillLength);
        this->*spec.member = image;
    }
    return true;
}

QLON8051_STATUS CMainFrame::SetProgress(int percent, QLON8051_PROGRESS_CALLBACK callback, void* userData) {
    m_csProgress.Lock();
    m_percent = percent;
    m_csProgress.Unlock();
    if (callback && callback(percent, userData) == 0) return 77;
    return 0;
}

QLON8051_STATUS CMainFrame::GetProgress(int* percent) {
    m_csProgress.Lock();
    *percent = m_percent;
    m_csProgress.Unlock();
    return 0;
}

void CMainFrame::Delay_mS(unsigned ms) {
    if (m_AdapterIF.OpenDeviceIsSimulated())
        m_pClock->AdvanceMs(ms);
    else
        m_pClock->SleepMs(ms);
}

void CMainFrame::SetAppName(const char* name) { g_appName = name ? name : ""; }
