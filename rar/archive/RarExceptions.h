#pragma once
// The RAR reader's own exception family. Messages are short and lower-case where the reader
// reports damaged data; the stream layer's argument and not-supported errors come from
// platform/Exceptions.h.
#include <exception>
#include <string>

#include "platform/Exceptions.h"

namespace tessaly::rar {

class RarReaderException : public Exception {
public:
    explicit RarReaderException(std::string message) : Exception(std::move(message), hresults::COR_E_INVALIDDATA) {}
    const char* TypeName() const noexcept override { return "Tessaly.Rar.RarReaderException"; }
};

class ArchiveException : public RarReaderException {
public:
    using RarReaderException::RarReaderException;
    const char* TypeName() const noexcept override { return "Tessaly.Rar.ArchiveException"; }
};

class ArchiveOperationException : public RarReaderException {
public:
    using RarReaderException::RarReaderException;
    const char* TypeName() const noexcept override { return "Tessaly.Rar.ArchiveOperationException"; }
};

class IncompleteArchiveException : public ArchiveException {
public:
    using ArchiveException::ArchiveException;
    const char* TypeName() const noexcept override { return "Tessaly.Rar.IncompleteArchiveException"; }
};

class CryptographicException : public RarReaderException {
public:
    using RarReaderException::RarReaderException;
    const char* TypeName() const noexcept override { return "Tessaly.Rar.CryptographicException"; }
};

class ExtractionException : public RarReaderException {
public:
    using RarReaderException::RarReaderException;
    const char* TypeName() const noexcept override { return "Tessaly.Rar.ExtractionException"; }
};

// A format failure; may carry the failure that caused it.
class InvalidFormatException : public ExtractionException {
public:
    explicit InvalidFormatException(std::string message, std::exception_ptr inner = nullptr)
        : ExtractionException(std::move(message)), inner_(std::move(inner)) {}
    const char* TypeName() const noexcept override { return "Tessaly.Rar.InvalidFormatException"; }
    const std::exception_ptr& Inner() const noexcept { return inner_; }
    // The inner failure's message, or empty.
    std::string InnerMessage() const;

private:
    std::exception_ptr inner_;
};

}  // namespace tessaly::rar
