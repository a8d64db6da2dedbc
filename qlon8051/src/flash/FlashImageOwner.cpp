// The images' waiting content belongs to one chip: a code block whose
// programming failed waits, with the host's bytes, for the next download to
// that chip, as does the scratch content of a failed scratch write, and
// neither must ever be programmed into another chip.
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
    PendingImages current{SaveFlashImageState(), std::move(m_scratchWaiting)};
    m_scratchWaiting.clear();
    if (AnyMarked(current.code) || !current.scratch.empty()) m_pendingImages[m_imageOwner] = std::move(current);
    m_imageOwner = owner;
    const auto waiting = m_pendingImages.find(owner);
    if (waiting == m_pendingImages.end()) {
        // Nothing waits for this chip: every block is read from it when first touched.
        ClearFlashBlockMap();
        std::fill(m_bImageByteStored.begin(), m_bImageByteStored.end(), false);
        return;
    }
    RestoreFlashImageState(waiting->second.code);
    m_scratchWaiting = std::move(waiting->second.scratch);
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
