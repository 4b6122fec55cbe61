#pragma once

#include "modules/embedded_module.h"

namespace corvanta::modules {

// The picture module and the network worker program as the build linked them into the program.
ModuleImage net_worker_image();
ModuleImage image_module_image();

}  // namespace corvanta::modules
