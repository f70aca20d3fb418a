// How a command hands over to its confinement: once its files are open, it names the descriptors
// it keeps (besides 0 to 2); every other descriptor it was started with is closed, and the rest
// of the process is confined (see main/confinement.hpp). Tests pass none.
#pragma once

#include <functional>
#include <span>

namespace vandrel {

using ConfineHook = std::function<void(std::span<const int> kept)>;

}  // namespace vandrel
