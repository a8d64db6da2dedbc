/*
 * General helpers: allocation that throws std::bad_alloc instead of returning null, a recursive
 * mutex, line splitting, trimming in place and whole-file reading and writing. The allocated
 * blocks come from the malloc family, so they are released with loc_free, not with delete.
 */
#include "agent_framework/Helpers.h"

#include <cstdlib>
#include <cstring>
#include <new>

void* loc_alloc(size_t size) {
  // malloc(0) may return null, which would look like a failure, so one byte is requested instead.
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void* loc_alloc_zero(size_t size) {
  void* p = std::calloc(1, size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void* loc_realloc(void* ptr, size_t size) {
  void* p = std::realloc(ptr, size ? size : 1);
  // On failure the old block is still valid and still belongs to the caller.
  if (!p) throw std::bad_alloc();
  return p;
}

char* loc_strdup(const char* s) {
  size_t n = std::strlen(s) + 1;
  char* p = static_cast<char*>(loc_alloc(n));
  std::memcpy(p, s, n);
  return p;
}

void loc_free(const void* ptr) { std::free(const_cast<void*>(ptr)); }

int pthread_mutex_init_recursive(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attr;
  int rc = pthread_mutexattr_init(&attr);
  if (rc != 0) return rc;
  rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (rc == 0) rc = pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  return rc;
}

// Returns the line with its line break and moves pos past it. "a\r\nb" gives "a\r\n" with pos 3,
// then "b" with pos 4. A blank line still has its break, so an empty result means the end of the
// text.
std::string GetNextLine(const std::string& text, std::string::size_type& pos) {
  if (pos >= text.size()) return std::string();
  std::string::size_type end = text.find_first_of("\r\n", pos);
  if (end == std::string::npos) {
    end = text.size();
  } else if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
    end += 2;
  } else {
    end += 1;
  }
  std::string line = text.substr(pos, end - pos);
  pos = end;
  return line;
}

namespace {
const char kBlanks[] = " \t\r\n\v\f";
}

std::string& TrimLeft(std::string& s) {
  // If there are only blanks the position is npos, and the whole string is erased.
  s.erase(0, s.find_first_not_of(kBlanks));
  return s;
}

std::string& TrimRight(std::string& s) {
  std::string::size_type last = s.find_last_not_of(kBlanks);
  s.erase(last == std::string::npos ? 0 : last + 1);
  return s;
}

bool FileReadString(FILE* file, std::string& text) {
  text.clear();
  if (!file) return false;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, n);
  // fread returns 0 both at the end and on an error; ferror tells them apart. On failure text
  // keeps what was read so far.
  return std::ferror(file) == 0;
}

bool FileWriteString(FILE* file, const std::string& text) {
  if (!file) return false;
  if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) return false;
  // A write can fail as late as the flush of the buffer, so that result counts too.
  return std::fflush(file) == 0;
}
