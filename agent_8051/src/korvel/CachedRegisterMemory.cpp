/*
 * Register bytes are served from images of the target's memory, and changes reach the chip only on
 * save(). A caller turns a register into a key with getMemKey(), finds or fills the image with
 * get(), edits the bytes in place and marks them with touch(). save() passes the marked addresses
 * on to doSave(), which writes them and announces the change. SFR transfers run between
 * selectPage() and restorePage(), because the program on the chip needs its own page back.
 */
#include "CachedRegisterMemory.h"

#include "DebugBridge8051.h"
#include "LibraryErrorText.h"
#include "QLON8051.h"

namespace {
constexpr int kRamSize = 32;
constexpr int kSfrFirst = 0x80;
constexpr int kSfrSize = 128;
// One more than a page byte can hold: as a page it means no switching, as a saved value nothing to
// put back.
constexpr int kNoPage = 256;
}  // namespace

CachedRegisterMemory::~CachedRegisterMemory() { clear(); }

// The shift by one leaves 0 to M_RAM: page 0 gives key 1, page 15 gives 16, and the pageless 256
// gives 257, which is M_SFR_LAST.
ERROR_STRING CachedRegisterMemory::getMemKey(MemType memType, RegisterInAgent* reg, int& key) {
  switch (memType) {
    case RAM: key = M_RAM; return nullptr;
    case SFR: key = m_bridge->GetSFRPage(reg) + 1; return nullptr;
  }
  return "CachedRegisterMemory::get: unhandled memType";
}

ERROR_STRING CachedRegisterMemory::selectPage(int page, int& saved) {
  saved = kNoPage;
  if (page == kNoPage) return nullptr;
  BYTE current = 0;
  if (QLON8051_STATUS s = m_bridge->ReadSFRPageLocked(current)) return LibraryErrorText(s);
  if (current != page) {
    // A failed select may have moved the page all the same: it is put back.
    if (QLON8051_STATUS s = m_bridge->WriteSFRPageLocked(page)) {
      (void)m_bridge->WriteSFRPageLocked(current);
      return LibraryErrorText(s);
    }
    saved = current;
  }
  return nullptr;
}

ERROR_STRING CachedRegisterMemory::restorePage(int saved) {
  if (saved == kNoPage) return nullptr;
  if (QLON8051_STATUS s = m_bridge->WriteSFRPageLocked(saved)) return LibraryErrorText(s);
  return nullptr;
}

// An image enters the map only after its read and the page restore succeeded, so a failed fetch is
// tried again on the next call. The pointer handed out leads into a map node and holds until
// clear().
ERROR_STRING CachedRegisterMemory::get(int key, BufOfs*& image) {
  auto it = m_map.find(key);
  if (it != m_map.end()) {
    image = &it->second;
    return nullptr;
  }
  if (key == M_RAM) {
    std::vector<unsigned char> buffer(kRamSize);
    if (QLON8051_STATUS s = GetRAMMemory(buffer.data(), 0, kRamSize)) return LibraryErrorText(s);
    image = &(m_map[key] = BufOfs(std::move(buffer), 0));
    return nullptr;
  }
  if (key < M_SFR0 || key > M_SFR_LAST) return "CachedRegisterMemory::get: unhandled memKey";
  int saved = kNoPage;
  if (ERROR_STRING e = selectPage(key - M_SFR0, saved)) return e;
  std::vector<unsigned char> buffer(kSfrSize);
  // The chip goes back to its page also after a failed read: the program runs on it.
  if (QLON8051_STATUS s = GetSFRMemory(buffer.data(), kSfrFirst, kSfrSize)) {
    (void)restorePage(saved);
    return LibraryErrorText(s);
  }
  if (ERROR_STRING e = restorePage(saved)) return e;
  image = &(m_map[key] = BufOfs(std::move(buffer), kSfrFirst));
  return nullptr;
}

void CachedRegisterMemory::touch(int key, int first, int length) {
  std::set<int>& dirty = m_touch[key];
  for (int a = first; a < first + length; ++a) dirty.insert(a);
}

ERROR_STRING CachedRegisterMemory::save() {
  for (auto& [key, image] : m_map) {
    auto dirty = m_touch.find(key);
    if (dirty == m_touch.end()) continue;
    const std::set<int>& addresses = dirty->second;
    // The set is sorted, so neighbours merge: marks 0x88, 0x89 and 0x8C become a two-byte write at
    // 0x88 and a one-byte write at 0x8C.
    for (auto it = addresses.begin(); it != addresses.end();) {
      const int start = *it;
      int length = 0;
      while (it != addresses.end() && *it == start + length) {
        ++length;
        ++it;
      }
      if (ERROR_STRING e = doSave(key, image, start, length)) return e;
    }
  }
  // Reached only when every run went through; after a failure the next save() also repeats the
  // runs already sent.
  m_touch.clear();
  return nullptr;
}

ERROR_STRING CachedRegisterMemory::doSave(int key, BufOfs& image, int address, int length) {
  // Dirty marks outside the image (a register past its end) have no bytes to send.
  const int offset = address - image.second;
  if (offset < 0 || offset + length > static_cast<int>(image.first.size()))
    return "CachedRegisterMemory::doSave: address outside the cached area";
  BYTE* bytes = image.first.data() + offset;
  if (key == M_RAM) {
    if (QLON8051_STATUS s = SetRAMMemory(bytes, static_cast<DWORD>(address), static_cast<unsigned>(length)))
      return LibraryErrorText(s);
    DebugBridge8051::SendMemoryChangedOnEveryConnection("data", static_cast<unsigned long>(address),
                                                        static_cast<unsigned long>(length));
    return nullptr;
  }
  if (key < M_SFR0 || key > M_SFR_LAST) return "CachedRegisterMemory::doSave: unhandled memKey";
  int saved = kNoPage;
  if (ERROR_STRING e = selectPage(key - M_SFR0, saved)) return e;
  if (QLON8051_STATUS s = SetSFRMemory(bytes, static_cast<DWORD>(address), static_cast<unsigned>(length))) {
    (void)restorePage(saved);
    return LibraryErrorText(s);
  }
  // The bytes are on the chip by now, so clients are told even if the page restore below fails.
  DebugBridge8051::SendMemoryChangedOnEveryConnection("io", static_cast<unsigned long>(address),
                                                      static_cast<unsigned long>(length));
  return restorePage(saved);
}

void CachedRegisterMemory::clear() {
  m_map.clear();
  m_touch.clear();
}
