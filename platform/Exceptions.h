#pragma once
// The exception family of the system. Types that stand in for the platform's own exceptions
// report a dotted platform type name ("System.IO.IOException") and an HRESULT, and print as
// "<TypeName>: <message> (0xXXXXXXXX)", which the diagnostics log's detail patterns read.
#include <cstdint>
#include <exception>
#include <string>

namespace tessaly {

using HRESULT = std::int32_t;

namespace hresults {
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_FILENOTFOUND = static_cast<HRESULT>(0x80070002u);
inline constexpr HRESULT E_PATHNOTFOUND = static_cast<HRESULT>(0x80070003u);
inline constexpr HRESULT E_FILEEXISTS = static_cast<HRESULT>(0x80070050u);
inline constexpr HRESULT E_DISKFULL = static_cast<HRESULT>(0x80070070u);
inline constexpr HRESULT E_SHARINGVIOLATION = static_cast<HRESULT>(0x80070020u);
inline constexpr HRESULT E_CANCELLED = static_cast<HRESULT>(0x800704C7u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT COR_E_ARGUMENT = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT COR_E_ARGUMENTOUTOFRANGE = static_cast<HRESULT>(0x80131502u);
inline constexpr HRESULT COR_E_INVALIDOPERATION = static_cast<HRESULT>(0x80131509u);
inline constexpr HRESULT COR_E_FORMAT = static_cast<HRESULT>(0x80131537u);
inline constexpr HRESULT COR_E_IO = static_cast<HRESULT>(0x80131620u);
inline constexpr HRESULT COR_E_ENDOFSTREAM = static_cast<HRESULT>(0x80070026u);
inline constexpr HRESULT COR_E_INVALIDDATA = static_cast<HRESULT>(0x80131501u);
inline constexpr HRESULT COR_E_NOTSUPPORTED = static_cast<HRESULT>(0x80131515u);
inline constexpr HRESULT COR_E_OBJECTDISPOSED = static_cast<HRESULT>(0x80131622u);
inline constexpr HRESULT COR_E_OPERATIONCANCELED = static_cast<HRESULT>(0x8013153Bu);
inline constexpr HRESULT COR_E_TIMEOUT = static_cast<HRESULT>(0x80131505u);
inline constexpr HRESULT COR_E_OVERFLOW = static_cast<HRESULT>(0x80131516u);
}  // namespace hresults

// Maps an errno value to the HRESULT the product's callers expect.
HRESULT HResultFromErrno(int error) noexcept;

// "0x" and eight upper-case hexadecimal digits.
std::string HexHResult(HRESULT value);

// Base of every exception the system throws.
class Exception : public std::exception {
public:
    explicit Exception(std::string message, HRESULT hresult = hresults::E_FAIL);
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }
    HRESULT HResult() const noexcept { return hresult_; }
    // Dotted type name; platform stand-ins use the platform's names, the system's own types
    // use "Tessaly." names.
    virtual const char* TypeName() const noexcept { return "Tessaly.Exception"; }
    // "<TypeName>: <message> (0xXXXXXXXX)".
    std::string ToString() const;

private:
    std::string message_;
    HRESULT hresult_;
};

class ArgumentError : public Exception {
public:
    ArgumentError(std::string message, std::string paramName = {}, HRESULT hresult = hresults::COR_E_ARGUMENT);
    const std::string& ParamName() const noexcept { return paramName_; }
    // The message without the parameter's name.
    const std::string& Reason() const noexcept { return reason_; }
    const char* TypeName() const noexcept override { return "System.ArgumentException"; }

private:
    std::string paramName_;
    std::string reason_;
};

// "Value cannot be null. (Parameter '<name>')".
class ArgumentNullError : public ArgumentError {
public:
    explicit ArgumentNullError(const std::string& paramName);
    const char* TypeName() const noexcept override { return "System.ArgumentNullException"; }
};

class ArgumentOutOfRangeError : public ArgumentError {
public:
    ArgumentOutOfRangeError(const std::string& paramName, const std::string& message = {});
    const char* TypeName() const noexcept override { return "System.ArgumentOutOfRangeException"; }
};

class InvalidOperationError : public Exception {
public:
    explicit InvalidOperationError(std::string message)
        : Exception(std::move(message), hresults::COR_E_INVALIDOPERATION) {}
    const char* TypeName() const noexcept override { return "System.InvalidOperationException"; }
};

class NotSupportedError : public Exception {
public:
    explicit NotSupportedError(std::string message) : Exception(std::move(message), hresults::COR_E_NOTSUPPORTED) {}
    const char* TypeName() const noexcept override { return "System.NotSupportedException"; }
};

class ObjectDisposedError : public InvalidOperationError {
public:
    explicit ObjectDisposedError(const std::string& objectName);
    const char* TypeName() const noexcept override { return "System.ObjectDisposedException"; }
};

class OperationCanceledError : public Exception {
public:
    explicit OperationCanceledError(std::string message = "The operation was canceled.")
        : Exception(std::move(message), hresults::COR_E_OPERATIONCANCELED) {}
    const char* TypeName() const noexcept override { return "System.OperationCanceledException"; }
};

class TimeoutError : public Exception {
public:
    explicit TimeoutError(std::string message) : Exception(std::move(message), hresults::COR_E_TIMEOUT) {}
    const char* TypeName() const noexcept override { return "System.TimeoutException"; }
};

class OverflowError : public Exception {
public:
    explicit OverflowError(std::string message) : Exception(std::move(message), hresults::COR_E_OVERFLOW) {}
    const char* TypeName() const noexcept override { return "System.OverflowException"; }
};

// A text or file that does not follow its format. `Offset` is the byte offset when known;
// the message then ends with " at offset N".
class FormatError : public Exception {
public:
    explicit FormatError(std::string message);
    FormatError(const std::string& message, std::int64_t offset);
    std::int64_t Offset() const noexcept { return offset_; }
    const char* TypeName() const noexcept override { return "System.FormatException"; }

private:
    std::int64_t offset_ = -1;
};

// Data that a decoder or reader cannot make sense of.
class InvalidDataError : public Exception {
public:
    explicit InvalidDataError(std::string message) : Exception(std::move(message), hresults::COR_E_INVALIDDATA) {}
    const char* TypeName() const noexcept override { return "System.IO.InvalidDataException"; }
};

// An input/output failure carrying the platform's code.
class IoError : public Exception {
public:
    explicit IoError(std::string message, HRESULT hresult = hresults::COR_E_IO)
        : Exception(std::move(message), hresult) {}
    // From an errno value: the message is "<what>: <strerror>".
    static IoError FromErrno(const std::string& what, int error);
    const char* TypeName() const noexcept override;
};

class EndOfStreamError : public IoError {
public:
    explicit EndOfStreamError(std::string message = "Unable to read beyond the end of the stream.")
        : IoError(std::move(message), hresults::COR_E_ENDOFSTREAM) {}
    const char* TypeName() const noexcept override { return "System.IO.EndOfStreamException"; }
};

// Throws the IoError for the current errno.
[[noreturn]] void ThrowLastErrno(const std::string& what);

// A short description of any exception: the system's own ToString, else what(). For the
// diagnostics log; texts a user reads take PlainMessage.
std::string DescribeException(const std::exception& e);
std::string DescribeCurrentException();

// What went wrong in words a user reads: the message alone, without type names, codes or
// parameter names.
std::string PlainMessage(const std::exception& e);
std::string PlainCurrentMessage();

}  // namespace tessaly
