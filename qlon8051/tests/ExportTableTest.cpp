// libQLON8051.so exports exactly the functions its public header declares,
// each under its plain C name, and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

// The names the header declares with the export macro.
std::set<std::string> HeaderExports(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string source = text.str();
    // Preprocessor lines (the macro's own definition) declare nothing.
    source = std::regex_replace(source, std::regex(R"(^\s*#.*$)", std::regex::multiline), "");
    std::set<std::string> names;
    const std::regex declaration(R"(QLON8051_API\s+[^;{}()]*?\b([A-Za-z_]\w*)\s*\()");
    for (std::sregex_iterator it(source.begin(), source.end(), declaration), end; it != end; ++it)
        names.insert((*it)[1]);
    return names;
}

struct PipeCloser {
    void operator()(std::FILE* f) const { pclose(f); }
};

// Every symbol the library defines in its dynamic symbol table: name -> nm's type letter.
std::map<std::string, char> DefinedDynamicSymbols(const std::string& library) {
    const std::string command = "nm -D --defined-only '" + library + "'";
    std::unique_ptr<std::FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
    std::map<std::string, char> symbols;
    if (!pipe) return symbols;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (!(fields >> address >> type >> name)) continue;
        symbols[name.substr(0, name.find('@'))] = type[0];
    }
    return symbols;
}

TEST(ExportTable, LibraryDefinesExactlyTheHeaderFunctionsWithCLinkage) {
    const std::set<std::string> declared = HeaderExports(QLON8051_HEADER);
    ASSERT_FALSE(declared.empty()) << "no declaration found in " << QLON8051_HEADER;
    const std::map<std::string, char> defined = DefinedDynamicSymbols(QLON8051_LIBRARY);
    ASSERT_FALSE(defined.empty()) << "nm found no symbols in " << QLON8051_LIBRARY;

    std::set<std::string> exported;
    for (const auto& [name, type] : defined) {
        exported.insert(name);
        // Plain names are what a C caller links against: no C++ mangling.
        EXPECT_NE(name.rfind("_Z", 0), 0u) << name << " is a C++ symbol";
        if (declared.count(name)) {
            EXPECT_EQ(type, 'T') << name << " is not a function of the library's text";
        }
    }
    std::set<std::string> missing, extra;
    for (const std::string& name : declared)
        if (!exported.count(name)) missing.insert(name);
    for (const std::string& name : exported)
        if (!declared.count(name)) extra.insert(name);
    EXPECT_TRUE(missing.empty()) << "declared but not exported: " << testing::PrintToString(missing);
    EXPECT_TRUE(extra.empty()) << "exported but not declared: " << testing::PrintToString(extra);
}

}  // namespace
