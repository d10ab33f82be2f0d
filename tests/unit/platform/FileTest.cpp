// Files: exclusive creation that never follows a link, removal of the link itself, positioned
// writes, truncation.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/File.h"
#include "support/MediaFiles.h"

namespace {

using zovra::platform::File;

TEST(FileTest, CreateNewRefusesWhateverStandsAtTheName) {
    testsupport::TempFolder dir;
    const std::string target = dir / "target";
    testsupport::WriteFileBytes(target, {'x'});
    std::filesystem::create_symlink(target, dir / "link");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    std::filesystem::create_directory(dir / "folder");
    for (const char* name : {"target", "link", "dangling", "folder"}) {
        SCOPED_TRACE(name);
        File file;
        EXPECT_FALSE(file.CreateNew(dir / name, true));
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere")) << "a dangling link was followed";
    EXPECT_EQ(testsupport::ReadFileBytes(target), (testsupport::Bytes{'x'}));

    // Removing the link leaves its target; then the name is free.
    EXPECT_TRUE(zovra::platform::RemoveFile(dir / "link"));
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_TRUE(zovra::platform::RemoveFile(dir / "link")) << "nothing there any more is a success";
    EXPECT_FALSE(zovra::platform::RemoveFile(dir / "folder"));
    File file;
    ASSERT_TRUE(file.CreateNew(dir / "link", true));
    struct stat st {};
    ASSERT_EQ(lstat((dir / "link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileTest, PositionedWritesTruncateAndRead) {
    testsupport::TempFolder dir;
    File file;
    ASSERT_TRUE(file.CreateNew(dir / "f", false));
    ASSERT_TRUE(file.WriteAll("abcdef", 6));
    ASSERT_TRUE(file.WriteAt(1, "XY", 2));
    ASSERT_TRUE(file.WriteAll("g", 1));  // the position stayed at the end
    EXPECT_EQ(file.Size(), 7);
    ASSERT_TRUE(file.Truncate(5));
    file.Close();
    EXPECT_FALSE(file.WriteAll("z", 1));
    ASSERT_TRUE(file.OpenRead(dir / "f"));
    char buffer[16] = {};
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer), "aXYde");
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0);
    EXPECT_FALSE(file.OpenRead(dir / "absent"));
    EXPECT_EQ(file.Read(buffer, 1), -1);
}

}  // namespace
