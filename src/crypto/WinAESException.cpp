/*
 * Keeps its reason text and returns it from what() while the object lives.
 */
#include "crypto/WinAESException.h"

#include <utility>

WinAESException::WinAESException(std::string reason) : reason_(std::move(reason))
{ }

WinAESException::~WinAESException() = default;

const char *WinAESException::what() const noexcept
{
    return reason_.c_str();
}
