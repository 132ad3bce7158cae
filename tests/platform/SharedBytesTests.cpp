/*
 * Tests a growable byte buffer that hands its contents over as shared bytes, a memory stream that
 * reads such bytes without copying them, and the refusal of paths that are not regular files. The
 * buffer follows one order of calls: write into Room, Commit the count, Reserve when more is
 * needed, and Share last, which leaves the buffer empty. The refusal test sends four kinds of
 * special file through three ways of opening a file and checks the error message from each.
 */
#include "platform/SharedBytes.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/Exceptions.h"
#include "platform/KeyStore.h"
#include "platform/MappedFile.h"
#include "platform/Stream.h"
#include "tests/TestSupport.h"

using tessaly::platform::ByteBuffer;
using tessaly::platform::MemoryStream;
using tessaly::platform::SharedBytes;

TEST(ByteBuffer, GrowsInPlaceKeepingItsBytesAndSharesWhatWasWritten) {
    ByteBuffer buffer(10);
    EXPECT_EQ(buffer.Room().size(), 10u);
    std::memcpy(buffer.Room().data(), "0123456789", 10);
    buffer.Commit(10);
    buffer.Reserve(std::size_t{8} << 20);  // a move of pages, not of bytes
    // Reserve takes the total capacity, not the extra room: 8388608 bytes less the 10 committed
    // leaves 8388598.
    EXPECT_EQ(buffer.Room().size(), (std::size_t{8} << 20) - 10);
    std::memcpy(buffer.Room().data(), "ab", 2);
    buffer.Commit(5);  // beyond nothing: a commit counts what was written
    SharedBytes bytes = ByteBuffer::Share(std::move(buffer));
    ASSERT_EQ(bytes.size(), 15u);
    // Only 12 of the 15 committed bytes are compared, because the test wrote 10 and then 2.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 12), "0123456789ab");
    EXPECT_EQ(buffer.size(), 0u);
    SharedBytes part = bytes.Slice(2, 3);
    EXPECT_EQ(std::string(part.begin(), part.end()), "234");
    EXPECT_EQ(part.Owner(), bytes.Owner());
    EXPECT_TRUE(ByteBuffer::Share(ByteBuffer()).empty());
}

TEST(ByteBuffer, MemoryStreamsShareTheirBytes) {
    SharedBytes bytes(std::vector<std::uint8_t>{1, 2, 3});
    MemoryStream stream(bytes);
    EXPECT_EQ(stream.Data().data(), bytes.data());
    std::uint8_t out[4] = {};
    EXPECT_EQ(stream.Read(out), 3u);
    EXPECT_EQ(out[2], 3);
}

// Opening must not wait for a writer on a named pipe, and anything but a regular file is refused
// with a message that says what it is.
TEST(RegularFiles, SpecialFilesAreRefusedWithoutBlocking) {
    tessaly::testing::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "x.step").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.step");
    // A socket cannot be opened at all: its refusal must still say what it is.
    const auto socketPath = (dir / "s.step").string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, so that the terminating zero written by strcpy fits as well.
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, socketPath.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // Binding alone creates the socket's entry in the folder, and the entry stays after the
    // descriptor is closed.
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(listener);
    struct Case {
        std::filesystem::path path;
        const char* kind;
    } cases[] = {{dir / "x.step", "is a named pipe"},
                 {dir / "folder.step", "is a folder"},
                 {socketPath, "is a socket"},
                 {"/dev/null", "is a device"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        for (int route = 0; route < 3; ++route) {
            try {
                if (route == 0) tessaly::platform::FileStream::OpenRead(c.path);
                if (route == 1) tessaly::platform::MappedFile::Open(c.path);
                if (route == 2) tessaly::platform::RegistryKey::OpenFile(c.path).GetValue("x");
                // Reached only when the chosen route threw nothing; an error of a type other than
                // IoError also fails the test, since it escapes the catch.
                ADD_FAILURE() << "route " << route << " opened it";
            } catch (const tessaly::IoError& e) {
                EXPECT_NE(e.Message().find(c.kind), std::string::npos) << route << ": " << e.Message();
                EXPECT_NE(e.Message().find("not a file that can be read"), std::string::npos) << e.Message();
            }
        }
    }
}
