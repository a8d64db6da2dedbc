// The plain helpers the agents call.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "agent_framework/Helpers.h"
#include "agent_framework/Logging.h"

namespace {

TEST(Helpers, GetNextLineKeepsLineEndsSoOnlyTheEndIsEmpty) {
  const std::string text = "a\r\n\nb\rc";
  std::string::size_type pos = 0;
  std::vector<std::string> lines;
  // An empty result means the end of the text. A blank line comes back as "\n", so it cannot end
  // the loop early.
  for (std::string l = GetNextLine(text, pos); !l.empty(); l = GetNextLine(text, pos)) lines.push_back(l);
  // "\r\n" counts as one line end, a lone "\r" or "\n" also ends a line, and the last line needs
  // none.
  EXPECT_EQ(lines, (std::vector<std::string>{"a\r\n", "\n", "b\r", "c"}));
  EXPECT_EQ(pos, text.size());
}

TEST(Helpers, TrimRemovesBlanksOnOneSide) {
  struct Case {
    std::string in, left, right;
  };
  const Case cases[] = {{" \t:10\r\n", ":10\r\n", " \t:10"}, {"   ", "", ""}, {"x", "x", "x"}, {"", "", ""}};
  for (const Case& c : cases) {
    std::string l = c.in, r = c.in;
    EXPECT_EQ(TrimLeft(l), c.left);
    EXPECT_EQ(TrimRight(r), c.right);
  }
}

TEST(Helpers, FilesReadAndWriteWholeTexts) {
  char path[] = "/tmp/af_helpers_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string text(100000, 'x');
  // The explicit length 3 keeps the NUL byte, at which a plain literal would be cut off. It shows
  // that neither helper treats the text as a C string.
  text += std::string("\0\r\n", 3);
  // The stream takes over the descriptor, so fclose closes both.
  FILE* f = fdopen(fd, "wb");
  EXPECT_TRUE(FileWriteString(f, text));
  fclose(f);
  f = fopen(path, "rb");
  std::string back;
  EXPECT_TRUE(FileReadString(f, back));
  fclose(f);
  EXPECT_EQ(back, text);
  unlink(path);
  EXPECT_FALSE(FileReadString(nullptr, back));
  EXPECT_FALSE(FileWriteString(nullptr, text));
}

TEST(Helpers, RecursiveMutexCanBeTakenTwiceByItsHolder) {
  pthread_mutex_t m;
  ASSERT_EQ(pthread_mutex_init_recursive(&m), 0);
  EXPECT_EQ(pthread_mutex_lock(&m), 0);
  // A plain mutex would answer EBUSY here. Each successful lock needs its own unlock, hence two
  // below.
  EXPECT_EQ(pthread_mutex_trylock(&m), 0);
  EXPECT_EQ(pthread_mutex_unlock(&m), 0);
  EXPECT_EQ(pthread_mutex_unlock(&m), 0);
  pthread_mutex_destroy(&m);
}

TEST(Logging, TracesOnlyWhenOnAndInASelectedMode) {
  // With no log file set, even LOG_ALWAYS writes nothing and returns 0.
  EXPECT_EQ(print_trace(LOG_ALWAYS, "nowhere"), 0);
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  log_file = f;
  log_mode = LOG_AGENT;
  EXPECT_EQ(print_trace(LOG_ALWAYS, "always %d", 1), 1);
  EXPECT_EQ(print_trace(LOG_PROTOCOL, "protocol"), 0);
  EXPECT_EQ(print_trace(0x10, "agent\n"), 1);
  { LogTrace trace("Svc::command", "token: %s", "t7"); }
  // Reset before the stream is closed, so that later traces do not write to a closed file.
  log_file = nullptr;
  rewind(f);
  std::string text;
  ASSERT_TRUE(FileReadString(f, text));
  fclose(f);
  std::vector<std::string> lines;
  std::string::size_type pos = 0;
  // The first 14 characters of each line are a prefix that is cut off before comparing. The
  // expected lines show that a missing line end is added and an existing one is not doubled.
  for (std::string l = GetNextLine(text, pos); !l.empty(); l = GetNextLine(text, pos)) lines.push_back(l.substr(14));
  EXPECT_EQ(lines, (std::vector<std::string>{"always 1\n", "agent\n", "Svc::command: token: t7\n",
                                              "Svc::command: done\n"}));
}

TEST(Helpers, AllocationNeverReturnsNull) {
  char* z = static_cast<char*>(loc_alloc_zero(16));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(z[i], 0);
  // The block may move, so the old pointer must be replaced by the result.
  z = static_cast<char*>(loc_realloc(z, 32));
  loc_free(z);
  char* s = loc_strdup("text");
  EXPECT_STREQ(s, "text");
  loc_free(s);
  // A request for zero bytes also gives a pointer that has to be freed.
  void* empty = loc_alloc(0);
  EXPECT_NE(empty, nullptr);
  loc_free(empty);
}

}  // namespace
