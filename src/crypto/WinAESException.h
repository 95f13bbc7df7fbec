#pragma once

#include <exception>
#include <string>

// A cipher failure with its reason text (8-bit characters). Thrown only by a
// WinAESwithHMAC built with the throwing option; the program's objects return
// false instead and keep the text.
class WinAESException : public std::exception
{
public:
    explicit WinAESException(std::string reason);
    ~WinAESException() override;

    const char *what() const noexcept override;

private:
    std::string reason_;
};
