/*
 * Builds the exceptions' messages and codes and turns caught exceptions into text. System errors
 * enter as errno values, are mapped to an HRESULT, and that code later decides the type name an
 * IoError reports. On the way out there are two forms: a detailed one with type name and code for
 * logs, and a plain one for users. Both can also be asked for the exception currently being
 * handled.
 */
#include "platform/Exceptions.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

namespace tessaly {

// Several errno values share a code, so the mapping cannot be reversed: EACCES, EPERM and EROFS
// all become E_ACCESSDENIED. Unlisted values become E_FAIL.
HRESULT HResultFromErrno(int error) noexcept {
    switch (error) {
        case 0:
            return hresults::S_OK;
        case ENOENT:
            return hresults::E_FILENOTFOUND;
        case ENOTDIR:
            return hresults::E_PATHNOTFOUND;
        case EACCES:
        case EPERM:
        case EROFS:
            return hresults::E_ACCESSDENIED;
        case EEXIST:
            return hresults::E_FILEEXISTS;
        case ENOSPC:
        case EDQUOT:
            return hresults::E_DISKFULL;
        case ENOMEM:
            return hresults::E_OUTOFMEMORY;
        case EINVAL:
            return hresults::E_INVALIDARG;
        case EBUSY:
        case ETXTBSY:
            return hresults::E_SHARINGVIOLATION;
        case ECANCELED:
            return hresults::E_CANCELLED;
        default:
            return hresults::E_FAIL;
    }
}

std::string HexHResult(HRESULT value) {
    char buffer[16];
    // Failure codes are negative as signed integers; the cast gives %X the unsigned value it
    // expects, so E_FAIL prints as 0x80004005.
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(value));
    return buffer;
}

Exception::Exception(std::string message, HRESULT hresult) : message_(std::move(message)), hresult_(hresult) {}

std::string Exception::ToString() const {
    std::string text = TypeName();
    text += ": ";
    text += message_;
    text += " (";
    text += HexHResult(hresult_);
    text += ")";
    return text;
}

// The base is built first, from copies, and only then are the arguments moved into the members.
// "Too long" with parameter "name" gives the message "Too long (Parameter 'name')", while the
// reason stays "Too long".
ArgumentError::ArgumentError(std::string message, std::string paramName, HRESULT hresult)
    : Exception(paramName.empty() ? message : message + " (Parameter '" + paramName + "')", hresult),
      paramName_(std::move(paramName)),
      reason_(std::move(message)) {}

ArgumentNullError::ArgumentNullError(const std::string& paramName)
    : ArgumentError("Value cannot be null.", paramName, hresults::E_POINTER) {}

ArgumentOutOfRangeError::ArgumentOutOfRangeError(const std::string& paramName, const std::string& message)
    : ArgumentError(message.empty() ? "Specified argument was out of the range of valid values." : message, paramName,
                    hresults::COR_E_ARGUMENTOUTOFRANGE) {}

ObjectDisposedError::ObjectDisposedError(const std::string& objectName)
    : InvalidOperationError("Cannot access a disposed object. Object name: '" + objectName + "'.") {}

FormatError::FormatError(std::string message) : Exception(std::move(message), hresults::COR_E_FORMAT) {}

// "Bad digit" with offset 12 reads "Bad digit at offset 12". The other constructor leaves the
// offset at -1, meaning unknown.
FormatError::FormatError(const std::string& message, std::int64_t offset)
    : Exception(message + " at offset " + std::to_string(offset), hresults::COR_E_FORMAT), offset_(offset) {}

IoError IoError::FromErrno(const std::string& what, int error) {
    return IoError(what + ": " + std::strerror(error), HResultFromErrno(error));
}

// The name follows the code, so one class stands for several platform types: ENOENT reports
// FileNotFoundException, while ENOSPC falls through to IOException. The cast lets the negative
// code match the unsigned labels.
const char* IoError::TypeName() const noexcept {
    switch (static_cast<std::uint32_t>(HResult())) {
        case 0x80070002u:
            return "System.IO.FileNotFoundException";
        case 0x80070003u:
            return "System.IO.DirectoryNotFoundException";
        case 0x80070005u:
            return "System.UnauthorizedAccessException";
        default:
            return "System.IO.IOException";
    }
}

// errno is read here, so call this directly after the failed call, before anything else can
// overwrite it.
void ThrowLastErrno(const std::string& what) {
    throw IoError::FromErrno(what, errno);
}

// Types outside this family carry no HRESULT; memory exhaustion is given the E_OUTOFMEMORY code by
// hand so that it reads like the others.
std::string DescribeException(const std::exception& e) {
    if (auto* own = dynamic_cast<const Exception*>(&e)) {
        return own->ToString();
    }
    if (dynamic_cast<const std::bad_alloc*>(&e)) {
        return std::string("System.OutOfMemoryException: ") + e.what() + " (0x8007000E)";
    }
    return std::string("std::exception: ") + e.what();
}

std::string PlainMessage(const std::exception& e) {
    // Must precede the test for Exception, its base, which would also match and return the message
    // with the parameter name in it.
    if (auto* argument = dynamic_cast<const ArgumentError*>(&e)) return argument->Reason();
    if (auto* own = dynamic_cast<const Exception*>(&e)) return own->Message();
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "there was not enough memory";
    // A broken assumption of the code, whose text only a developer can read.
    if (dynamic_cast<const std::logic_error*>(&e)) return "an internal error stopped it";
    return e.what();
}

namespace {
// The exception being handled, told by describe; otherwise the text for anything else.
std::string DescribeCurrent(std::string (*describe)(const std::exception&), const char* otherwise) {
    try {
        // Rethrows the exception in flight to recover its type. This works only while a handler is
        // active; with no current exception, a bare throw terminates the program.
        throw;
    } catch (const std::exception& e) {
        return describe(e);
    } catch (...) {
        return otherwise;
    }
}
}  // namespace

std::string PlainCurrentMessage() {
    return DescribeCurrent(&PlainMessage, "an unknown error stopped it");
}

std::string DescribeCurrentException() {
    return DescribeCurrent(&DescribeException, "unknown exception");
}

}  // namespace tessaly
