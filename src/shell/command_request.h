#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/result.h"
#include "core/strict_json.h"

namespace corvanta::shell {

class PageWindow;

// The JSON text of a command's answer, passed to the page byte for byte (so records keep their
// key order and number spelling).
using JsonText = std::string;

// One command call from a page. `reply` must be called exactly once, from any thread: with the
// command's JSON answer, or with its error text, which fails the page's call.
struct CommandRequest {
    std::string name;
    json::Value args;  // the argument object; a key given twice holds its last occurrence
    std::shared_ptr<PageWindow> window;
    std::function<void(Result<JsonText>)> reply;
};

}  // namespace corvanta::shell
