/*
 * Takes a Markdown page apart into fenced blocks and reads the notations used inside them. Session
 * blocks go on to be split into steps, whose messages are compared as text with gaps or taken
 * apart into fields. The special marks are UTF-8 sequences of several bytes, so the code moves
 * past them by their size and never by one character.
 */
#include "ReadmeBlocks.h"

#include <algorithm>
#include <regex>
#include <sstream>

namespace e2e {

namespace {

const std::string kFence = "```";
const std::string kFieldEnd = "\xE2\x80\xA2";  // •
const std::string kGap = "\xE2\x80\xA6";       // …
// The space is part of the mark: an arrow with nothing after it loses the space in trimming and is
// not recognised.
const std::string kSend = "\xE2\x86\x92 ";     // →
const std::string kReceive = "\xE2\x86\x90 ";  // ←

std::string Trimmed(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    // The "\r" of a CRLF page is cut off too, so that a closing fence still compares equal to the
    // bare mark.
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Searching backwards from position 0 can match only at the start, so the rest of `s` is not
// scanned.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

// One pass with two states, inside a block or outside. A block is stored when its closing fence is
// met, so one left open at the end of the page is dropped.
std::vector<FencedBlock> FencedBlocks(const std::string& markdown) {
    std::vector<FencedBlock> blocks;
    std::istringstream in(markdown);
    std::string line;
    std::string previous;  // the last non-empty line outside a block
    std::optional<FencedBlock> open;
    size_t fenceIndent = 0;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string text = Trimmed(line);
        if (open) {
            // Only a bare fence closes a block; "```sh" inside one is kept as an ordinary line.
            if (text == kFence) {
                blocks.push_back(std::move(*open));
                open.reset();
            } else {
                // A block inside a list item is indented as its fence is.
                const size_t indent = std::min(line.find_first_not_of(' '), fenceIndent);
                // With the fence indented by 3, a line indented by 5 keeps 2 spaces and one
                // indented by 1 loses just that one. For an empty line the search gives npos, the
                // fence's indent is taken, and the size test keeps substr within range.
                open->lines.push_back(indent >= line.size() ? "" : line.substr(indent));
            }
            continue;
        }
        if (StartsWith(text, kFence)) {
            fenceIndent = line.find(kFence);
            open = FencedBlock{Trimmed(text.substr(kFence.size())), {}, number,
                               !StartsWith(previous, "<!-- not run")};
            continue;
        }
        // Lines of a block never get here, so a "not run" comment also covers a second block when
        // only blank lines separate the two.
        if (!text.empty()) previous = text;
    }
    return blocks;
}

std::optional<std::string> PrintedText(const std::string& line) {
    // The group is greedy and runs to the last quote on the line, so quotes inside the text are
    // kept.
    static const std::regex prints(R"re(#\s*prints\s+"(.*)"\s*$)re");
    std::smatch m;
    if (!std::regex_search(line, m, prints)) return std::nullopt;
    return m[1].str();
}

namespace {
const std::regex& ServerOption() {
    // Group 2 is the port alone, which lets the callers read or replace it without touching the
    // rest. The host may be empty, as in "-s TCP::1534".
    static const std::regex server(R"((-s\s+TCP:[^:\s]*:)([0-9]+))");
    return server;
}
}  // namespace

std::optional<int> ServerPort(const std::string& line) {
    std::smatch m;
    if (!std::regex_search(line, m, ServerOption())) return std::nullopt;
    // Throws std::out_of_range when the digits do not fit an int.
    return std::stoi(m[2].str());
}

std::string WithServerPort(const std::string& line, int port) {
    std::smatch m;
    if (!std::regex_search(line, m, ServerOption())) return line;
    std::string changed = line;
    // Only the first such option on the line is changed; the new number may be longer or shorter
    // than the old.
    changed.replace(static_cast<size_t>(m.position(2)), static_cast<size_t>(m.length(2)), std::to_string(port));
    return changed;
}

std::optional<std::vector<SessionStep>> SessionSteps(const FencedBlock& block) {
    std::vector<SessionStep> steps;
    for (size_t i = 0; i < block.lines.size(); ++i) {
        const std::string text = Trimmed(block.lines[i]);
        const int number = block.firstLine + 1 + static_cast<int>(i);
        if (StartsWith(text, kSend)) {
            steps.push_back({text.substr(kSend.size()), {}, number});
        } else if (StartsWith(text, kReceive)) {
            if (steps.empty()) return std::nullopt;
            steps.back().expect.push_back(text.substr(kReceive.size()));
        } else if (!text.empty()) {
            // Any other text rejects the whole block, while a block without text gives an empty
            // list, not nullopt.
            return std::nullopt;
        }
    }
    return steps;
}

// "C•1••" gives "C", "1" and an empty field; an empty string gives no fields.
std::vector<std::string> MessageFields(const std::string& written) {
    std::vector<std::string> fields;
    size_t from = 0;
    for (size_t at = written.find(kFieldEnd); at != std::string::npos; at = written.find(kFieldEnd, from)) {
        fields.push_back(written.substr(from, at - from));
        from = at + kFieldEnd.size();
    }
    if (from < written.size()) fields.push_back(written.substr(from));  // no "•" after the last
    return fields;
}

std::string WrittenMessage(const std::vector<std::string>& fields) {
    std::string written;
    for (const std::string& f : fields) written += f + kFieldEnd;
    return written;
}

// The first piece must start the text, the last must end it, and those between are looked for in
// order. Taking the leftmost find each time leaves the most room for the pieces that follow.
bool MatchesWithGaps(const std::string& pattern, const std::string& text) {
    std::vector<std::string> pieces;
    size_t from = 0;
    for (size_t at = pattern.find(kGap); at != std::string::npos; at = pattern.find(kGap, from)) {
        pieces.push_back(pattern.substr(from, at - from));
        from = at + kGap.size();
    }
    // Added even when empty, so a pattern that ends in "…" accepts any ending.
    pieces.push_back(pattern.substr(from));
    if (pieces.size() == 1) return pattern == text;
    if (!StartsWith(text, pieces.front())) return false;
    size_t at = pieces.front().size();
    for (size_t i = 1; i + 1 < pieces.size(); ++i) {
        at = text.find(pieces[i], at);
        if (at == std::string::npos) return false;
        at += pieces[i].size();
    }
    const std::string& last = pieces.back();
    // The size test keeps the last piece from overlapping what is already matched: "ab…ba" rejects
    // "aba" (3 is less than 2 + 2) but accepts "abba", where the gap is empty.
    return text.size() >= at + last.size() && text.compare(text.size() - last.size(), last.size(), last) == 0;
}

}  // namespace e2e
