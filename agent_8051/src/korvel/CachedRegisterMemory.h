#pragma once
// Write-back cache of the 8051 register areas: the register RAM of the four
// banks and one image per SFR page. Used only under the bridge lock.
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "agent_framework/DebugBridge.h"

class DebugBridge8051;
class RegisterInAgent;

class CachedRegisterMemory {
 public:
  // Memory keys: register RAM, one per SFR page (key = page + 1), and the
  // SFR space of a device without pages (page value 256).
  enum { M_RAM = 0, M_SFR0 = 1, M_SFR_LAST = 257 };
  enum MemType { RAM, SFR };

  // An image and the target address of its first byte.
  typedef std::pair<std::vector<unsigned char>, int> BufOfs;
  typedef std::map<int, BufOfs> CacheMap;
  typedef std::map<int, std::set<int>> MemTouchMap;

  explicit CachedRegisterMemory(DebugBridge8051* bridge) : m_bridge(bridge) {}
  virtual ~CachedRegisterMemory();
  CachedRegisterMemory(const CachedRegisterMemory&) = delete;
  CachedRegisterMemory& operator=(const CachedRegisterMemory&) = delete;

  ERROR_STRING getMemKey(MemType memType, RegisterInAgent* reg, int& key);
  // The image of key, filled from the target on first use.
  ERROR_STRING get(int key, BufOfs*& image);
  // Marks length target addresses from first on dirty.
  void touch(int key, int first, int length);
  // Writes every dirty run back; a failure keeps all dirty marks.
  ERROR_STRING save();
  // Drops every image and every unsaved change.
  void clear();

 private:
  ERROR_STRING doSave(int key, BufOfs& image, int address, int length);
  // Selects page for an access; saved gets the page to put back (256: none).
  ERROR_STRING selectPage(int page, int& saved);
  ERROR_STRING restorePage(int saved);

  DebugBridge8051* m_bridge;
  CacheMap m_map;
  MemTouchMap m_touch;
};
