// How the engine reports a failure it cannot return as a value: it raises
// Exception carrying the exact text the user is shown. Every engine file
// raises through Raise, so the discipline (and any later change to it, such
// as logging) lives in one place.
#pragma once

#include <string>

#include "platform/errors.h"

namespace bp {

[[noreturn]] inline void Raise(const std::string& message) { throw Exception(message); }

}  // namespace bp
