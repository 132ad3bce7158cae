/*
 * Pins down the codes and texts that errors are reported with: errno values become HRESULTs,
 * exceptions print in a detailed form with type and code, and the exception being handled becomes
 * a plain sentence for users.
 */
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <stdexcept>

using namespace tessaly;

// An HRESULT for a system error is 0x80070000 plus the Win32 code, so EEXIST with code 80 (0x50)
// gives 0x80070050. EACCES and EPERM share code 5, and EPIPE shows the general failure code.
TEST(Exceptions, ErrnoMapsToTheExpectedHResults) {
    struct Case {
        int error;
        std::uint32_t expected;
    } cases[] = {
        {ENOENT, 0x80070002u}, {EACCES, 0x80070005u}, {EPERM, 0x80070005u},
        {EEXIST, 0x80070050u}, {ENOSPC, 0x80070070u}, {EPIPE, 0x80004005u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<std::uint32_t>(HResultFromErrno(c.error)), c.expected) << c.error;
    }
}

TEST(Exceptions, PlatformStandInsPrintTypeMessageAndCode) {
    // The errno chooses the printed type as well as the code: EACCES prints as an access error,
    // while an IoError made from text alone has the general I/O code.
    auto denied = IoError::FromErrno("open", EACCES);
    EXPECT_EQ(denied.ToString(), "System.UnauthorizedAccessException: open: Permission denied (0x80070005)");
    EXPECT_EQ(IoError("disk").ToString(), "System.IO.IOException: disk (0x80131620)");
    EXPECT_EQ(ArgumentNullError("scene").Message(), "Value cannot be null. (Parameter 'scene')");
    EXPECT_EQ(ArgumentNullError("scene").ParamName(), "scene");
    FormatError format("unexpected token", 42);
    EXPECT_EQ(format.Message(), "unexpected token at offset 42");
    EXPECT_EQ(format.Offset(), 42);
    EXPECT_EQ(HexHResult(static_cast<HRESULT>(0x80004002u)), "0x80004002");
}

// Holding the errors as exception_ptr lets unrelated types, even an int, share one table. The text
// of std::out_of_range is replaced because it names library internals, while that of a
// runtime_error is passed on.
TEST(Exceptions, PlainMessagesCarryNoTypeNamesCodesOrParameters) {
    struct Case {
        std::exception_ptr error;
        const char* expected;
    } cases[] = {
        {std::make_exception_ptr(IoError::FromErrno("Cannot open 'a.step'", ENOENT)),
         "Cannot open 'a.step': No such file or directory"},
        {std::make_exception_ptr(ArgumentOutOfRangeError("nearPlaneDistance")),
         "Specified argument was out of the range of valid values."},
        {std::make_exception_ptr(ArgumentNullError("scene")), "Value cannot be null."},
        {std::make_exception_ptr(std::bad_alloc()), "there was not enough memory"},
        {std::make_exception_ptr(std::out_of_range("vector::_M_range_check")), "an internal error stopped it"},
        {std::make_exception_ptr(std::runtime_error("disk gone")), "disk gone"},
        {std::make_exception_ptr(42), "an unknown error stopped it"},
    };
    for (const auto& c : cases) {
        try {
            std::rethrow_exception(c.error);
        } catch (...) {
            // Takes no argument: it looks at the exception in flight, so it has to be called
            // inside the handler.
            EXPECT_EQ(PlainCurrentMessage(), c.expected);
        }
    }
}
