// Files: exclusive creation that never follows a link, removal of the link itself, positioned
// writes, truncation.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/File.h"
#include "support/MediaFiles.h"
#include "support/WineLimits.h"

namespace {

using zovra::platform::File;

TEST(FileTest, CreateNewRefusesAFileOrFolderAndMakesAPrivateFile) {
    testsupport::TempFolder dir;
    testsupport::WriteFileBytes(dir / "target", {'x'});
    std::filesystem::create_directory(dir / "folder");
    for (const char* name : {"target", "folder"}) {
        SCOPED_TRACE(name);
        File file;
        // Creation fails for a file and for a folder at the name, and the file's content is
        // compared below to show that it wasn't truncated.
        EXPECT_FALSE(file.CreateNew(dir / name, true));
    }
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "target"), (testsupport::Bytes{'x'}));
    // A folder is refused, while a missing name counts as success, so a caller can clear a name
    // without first asking whether it exists.
    EXPECT_FALSE(zovra::platform::RemoveFile(dir / "folder"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
    EXPECT_TRUE(zovra::platform::RemoveFile(dir / "absent")) << "nothing there is a success";

    File file;
    ASSERT_TRUE(file.CreateNew(dir / "private", true));
    ASSERT_TRUE(file.WriteAll("y", 1));
    // An empty string means that no fault was found. The check runs while the file is still open.
    EXPECT_EQ(testsupport::PrivateFileFault(dir / "private"), "");
    file.Close();
    ASSERT_TRUE(file.OpenRead(dir / "private")) << "its owner can open it again";
    file.Close();
    EXPECT_TRUE(zovra::platform::RemoveFile(dir / "private"));
    EXPECT_FALSE(zovra::platform::FileExists(dir / "private"));
}

TEST(FileTest, ALinkAtTheNameIsNeverFollowedAndRemovedItself) {
    testsupport::TempFolder dir;
    const std::string target = dir / "target";
    testsupport::WriteFileBytes(target, {'x'});
    // One link leads to an existing file and one to a name that doesn't exist. The reasons are
    // joined, so the test is skipped if either link couldn't be made.
    if (const std::string why = testsupport::PlantLink(target, dir / "link") +
                                testsupport::PlantLink(dir / "nowhere", dir / "dangling");
        !why.empty()) {
        GTEST_SKIP() << why;
    }
    for (const char* name : {"link", "dangling"}) {
        SCOPED_TRACE(name);
        File file;
        EXPECT_FALSE(file.CreateNew(dir / name, true));
    }
    // Creating through the dangling link would have made this file.
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere")) << "a dangling link was followed";
    EXPECT_EQ(testsupport::ReadFileBytes(target), (testsupport::Bytes{'x'}));

    // Removing the link leaves its target; then the name is free.
    const bool removed = zovra::platform::RemoveFile(dir / "link");
    // Checked before the skip below, so the target must survive even where the link itself can't
    // be removed.
    EXPECT_TRUE(std::filesystem::exists(target)) << "the link's target was deleted";
    // A failed removal is excused just where Wine lacks the support; elsewhere it goes on to fail
    // the check after this.
    if (const std::string why = testsupport::WineLacks(testsupport::kWineHostLinks); !removed && !why.empty()) {
        GTEST_SKIP() << why;
    }
    EXPECT_TRUE(removed);
    EXPECT_TRUE(zovra::platform::RemoveFile(dir / "link")) << "nothing there any more is a success";
    File file;
    ASSERT_TRUE(file.CreateNew(dir / "link", true));
    EXPECT_EQ(testsupport::PrivateFileFault(dir / "link"), "");
}

TEST(FileTest, PositionedWritesTruncateAndRead) {
    testsupport::TempFolder dir;
    File file;
    ASSERT_TRUE(file.CreateNew(dir / "f", false));
    ASSERT_TRUE(file.WriteAll("abcdef", 6));
    // The text goes from "abcdef" to "aXYdef". The later "g" lands at the end and not at offset 3,
    // which gives 7 bytes, and Truncate(5) leaves "aXYde".
    ASSERT_TRUE(file.WriteAt(1, "XY", 2));
    ASSERT_TRUE(file.WriteAll("g", 1));  // the position stayed at the end
    EXPECT_EQ(file.Size(), 7);
    ASSERT_TRUE(file.Truncate(5));
    file.Close();
    EXPECT_FALSE(file.WriteAll("z", 1));
    ASSERT_TRUE(file.OpenRead(dir / "f"));
    char buffer[16] = {};
    // The file is shorter than the buffer, so Read returns the 5 bytes there are. The zeroed
    // buffer ends the string, and the next Read returns 0 for the end of the file.
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer), "aXYde");
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0);
    EXPECT_FALSE(file.OpenRead(dir / "absent"));
    // The failed OpenRead doesn't leave the earlier file readable: its position was at the end, so
    // it would have given 0 and not -1.
    EXPECT_EQ(file.Read(buffer, 1), -1);
}

}  // namespace
