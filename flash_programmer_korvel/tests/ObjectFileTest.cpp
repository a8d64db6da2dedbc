// Which files the programmer hands to the library for an upload.
#include "ObjectFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace korvel {
namespace {

namespace fs = std::filesystem;

class ObjectFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("korvel_objfile_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Write(const std::string& name, const std::string& bytes) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    fs::path dir_;
};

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
        {"omf51", std::string("\x02\x05\x00", 3) + "abcde", ObjectFileCheck::Usable},
        {"omf51_after_other_record", std::string("\x10\x02\x00xy\x40\x01\x00z", 9), ObjectFileCheck::Usable},
        {"omf2", std::string("\xC8\x00\x00", 3), ObjectFileCheck::Usable},
        {"text", "hello world\n", ObjectFileCheck::UnknownFormat},
        {"empty", "", ObjectFileCheck::UnknownFormat},
        {"record_longer_than_file", std::string("\x10\xff\xff", 3), ObjectFileCheck::UnknownFormat},
    };
    for (const Row& row : rows) EXPECT_EQ(CheckObjectFile(Write(row.name, row.bytes)), row.expected) << row.name;
}

TEST_F(ObjectFileTest, MissingFileCannotBeOpened) {
    EXPECT_EQ(CheckObjectFile((dir_ / "absent.hex").string()), ObjectFileCheck::CannotOpen);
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
