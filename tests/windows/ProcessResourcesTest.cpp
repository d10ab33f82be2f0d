// The Windows resource checks count what they should: a socket, an event and a thread each add one
// handle, and closing them takes the count back.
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
    const int before = testsupport::ReadProcessResources().descriptors;

    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(INVALID_SOCKET, s);
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, event);
    const auto thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, WaitForEvent, event, 0, nullptr));
    ASSERT_NE(nullptr, thread);
    EXPECT_EQ(before + 3, testsupport::ReadProcessResources().descriptors);

    SetEvent(event);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 10000));
    CloseHandle(thread);
    CloseHandle(event);
    closesocket(s);
    EXPECT_EQ(before, testsupport::ReadProcessResources().descriptors);
    WSACleanup();
}

}  // namespace
