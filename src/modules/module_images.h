#pragma once

#include "modules/embedded_module.h"

namespace corvanta::modules {

// The two modules as the build linked them into the program.
ModuleImage net_module_image();
ModuleImage image_module_image();

}  // namespace corvanta::modules
