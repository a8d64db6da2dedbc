// Which files the programmer hands to the library for an upload.
#include "ObjectFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace korvel {
namespace {

namespace fs = std::filesystem;

class ObjectFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep directories apart when tests run in parallel, so one
        // TearDown cannot delete another test's files.
        dir_ = fs::temp_directory_path() / ("korvel_objfile_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Write(const std::string& name, const std::string& bytes) {
        const fs::path path = dir_ / name;
        // The stream is a temporary, destroyed at the end of this statement, so the bytes are
        // flushed and the file closed before the caller gets the path. Binary mode keeps line ends
        // as given.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    fs::path dir_;
};

// A record as OMF frames it: type, 16-bit length, body, checksum byte.
std::string Record(char type, const std::string& body) {
    std::string record{type, static_cast<char>(body.size() + 1), static_cast<char>((body.size() + 1) >> 8)};
    record += body;
    unsigned sum = 0;
    for (char c : record) sum += static_cast<unsigned char>(c);
    record += static_cast<char>(-sum);
    return record;
}

TEST_F(ObjectFileTest, KindsOfFile) {
    struct Row {
        const char* name;
        std::string bytes;
        ObjectFileCheck expected;
    };
    const Row rows[] = {
        {"hex", ":0300000002003EBB\n:00000001FF\n", ObjectFileCheck::Usable},
        {"hex_one_stray", "\n:00000001FF\n", ObjectFileCheck::Usable},
        {"hex_two_stray", "\r\n:00000001FF\n", ObjectFileCheck::UnknownFormat},
        {"omf51", Record('\x02', "abcde"), ObjectFileCheck::Usable},
        {"omf51_after_other_record", Record('\x10', "xy") + Record('\x40', "z"), ObjectFileCheck::Usable},
        {"omf2", Record('\xC8', ""), ObjectFileCheck::Usable},
        // The library's rule: whole records whose bytes sum to 0.
        {"omf51_bad_checksum", Record('\x02', "abcde").substr(0, 8) + "x", ObjectFileCheck::UnknownFormat},
        {"omf51_after_unsound_record", std::string("\x10\x02\x00xy", 5) + Record('\x40', "z"),
         ObjectFileCheck::UnknownFormat},
        {"omf2_empty_record", std::string("\xC8\x00\x00", 3), ObjectFileCheck::UnknownFormat},
        {"program_image_starting_with_a_long_jump", std::string("\x02\x00\x06\x02\x00\xAA\x75\x81", 8),
         ObjectFileCheck::UnknownFormat},
        {"nul_bytes", std::string(1 << 16, '\0'), ObjectFileCheck::UnknownFormat},
        {"text", "hello world\n", ObjectFileCheck::UnknownFormat},
        {"empty", "", ObjectFileCheck::UnknownFormat},
        {"record_longer_than_file", std::string("\x10\xff\xff", 3), ObjectFileCheck::UnknownFormat},
    };
    for (const Row& row : rows) EXPECT_EQ(CheckObjectFile(Write(row.name, row.bytes)), row.expected) << row.name;
}

TEST_F(ObjectFileTest, MissingFileCannotBeOpenedAndSaysWhy) {
    int error = 0;
    EXPECT_EQ(CheckObjectFile((dir_ / "absent.hex").string(), &error), ObjectFileCheck::CannotOpen);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(CheckObjectFile(""), ObjectFileCheck::CannotOpen);
}

// Nothing but a plain file is opened: a FIFO without a writer would hold the
// open for ever, an endless device the format check.
TEST_F(ObjectFileTest, APathThatIsNoPlainFileIsRefusedUnopened) {
    const std::string fifo = (dir_ / "pipe.hex").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, dir_.string(), std::string("/dev/zero"), std::string("/dev/urandom")})
        EXPECT_EQ(CheckObjectFile(path), ObjectFileCheck::NotARegularFile) << path;
}

}  // namespace
}  // namespace korvel
