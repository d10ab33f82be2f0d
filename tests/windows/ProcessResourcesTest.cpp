// The Windows resource checks count what they should: a socket and a thread each add a handle, an
// event a lock object, and closing them takes the counts back.
#include <winsock2.h>

#include "support/ProcessResources.h"

#include <process.h>

#include <gtest/gtest.h>

namespace {

unsigned __stdcall WaitForEvent(void* event) {
    WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
    return 0;
}

TEST(ProcessResourcesTest, CountsASocketAnEventAndAThreadAndTheirClose) {
    WSADATA data{};
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
    // Winsock's first socket loads what it keeps for the process.
    closesocket(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    const testsupport::ProcessResources before = testsupport::ReadProcessResources();

    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(INVALID_SOCKET, s);
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, event);
    const auto thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, WaitForEvent, event, 0, nullptr));
    ASSERT_NE(nullptr, thread);
    const testsupport::ProcessResources open = testsupport::ReadProcessResources();
    EXPECT_EQ(before.descriptors + 2, open.descriptors);
    EXPECT_EQ(before.lockObjects + 1, open.lockObjects);

    SetEvent(event);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 10000));
    CloseHandle(thread);
    CloseHandle(event);
    closesocket(s);
    const testsupport::ProcessResources closed = testsupport::ReadProcessResources();
    EXPECT_EQ(before.descriptors, closed.descriptors);
    EXPECT_EQ(before.lockObjects, closed.lockObjects);
    WSACleanup();
}

}  // namespace
