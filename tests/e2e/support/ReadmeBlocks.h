// The examples of a Markdown page as a test runs them: its fenced blocks,
// the expectations written into shell lines, and TCF sessions written as
// "→"/"←" lines whose fields are ended by "•".
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct FencedBlock {
    std::string language;            // the fence's info string ("sh", "c", "tcf", "")
    std::vector<std::string> lines;  // between the fences, as written
    int firstLine = 0;               // 1-based line of the opening fence
    bool runnable = true;            // false after a "<!-- not run" comment
};

std::vector<FencedBlock> FencedBlocks(const std::string& markdown);

// The text a shell line's comment says it prints: `cmd  # prints "text"`.
std::optional<std::string> PrintedText(const std::string& line);

// The port of a "-s TCP:host:port" the line gives.
std::optional<int> ServerPort(const std::string& line);

// The line with the port of its "-s TCP:host:port" replaced by `port`.
std::string WithServerPort(const std::string& line, int port);

// One message the client sends and the messages it then waits for, in any
// order, with others allowed in between.
struct SessionStep {
    std::string send;
    std::vector<std::string> expect;
    int line = 0;
};

// Steps of a session block; a "←" line before any "→" is an error (nullopt).
std::optional<std::vector<SessionStep>> SessionSteps(const FencedBlock& block);

// The fields of a message written with "•" after each field.
std::vector<std::string> MessageFields(const std::string& written);
// A received message written the same way.
std::string WrittenMessage(const std::vector<std::string>& fields);

// `pattern` matches the whole of `text`, each "…" standing for any text.
bool MatchesWithGaps(const std::string& pattern, const std::string& text);

}  // namespace e2e
