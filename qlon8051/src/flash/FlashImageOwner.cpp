// The code image's waiting blocks belong to one chip: a block whose
// programming failed waits, with the host's bytes, for the next download to
// that chip, and must never be programmed into another one.
#include <algorithm>
#include <iterator>

#include "BoardIF.h"
#include "MainFrame.h"

namespace {

bool AnyMarked(const CMainFrame::FlashImageState& state) {
    return std::any_of(state.modified.begin(), state.modified.end(), [](BYTE m) { return m != 0; });
}

}  // namespace

void CMainFrame::ClaimImagesFor(const ImageOwner& owner) {
    if (owner == m_imageOwner) return;
    PendingImages current{SaveFlashImageState()};
    if (AnyMarked(current.code)) m_pendingImages[m_imageOwner] = std::move(current);
    m_imageOwner = owner;
    const auto waiting = m_pendingImages.find(owner);
    if (waiting == m_pendingImages.end()) {
        // Nothing waits for this chip: every block is read from it when first touched.
        ClearFlashBlockMap();
        std::fill(m_bImageByteStored.begin(), m_bImageByteStored.end(), false);
        return;
    }
    RestoreFlashImageState(waiting->second.code);
    m_pendingImages.erase(waiting);
}

std::string CMainFrame::OpenAdapterSerial() {
    DWORD index = 0;
    const char* serial = nullptr;
    if (!pCBoardIF->GetPortOpen() || m_AdapterIF.AIF_GetOpenListIndex(&index) != 0 ||
        m_AdapterIF.AIF_GetAdapterString(index, &serial) != 0 || !serial)
        return {};
    return serial;
}
