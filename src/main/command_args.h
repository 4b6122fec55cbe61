#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/strict_json.h"

namespace corvanta {

// Readers of a page command's argument object. An error names the argument and the command.

// A whole number from 0 to 255 written without fraction or exponent.
Result<std::uint8_t> read_byte_arg(const json::Value& args, std::string_view key,
                                   std::string_view command);

// A string value, as written in the arguments.
Result<std::string> read_text_arg(const json::Value& args, std::string_view key,
                                  std::string_view command);

// The error of an argument refused by a reader of its own, with that reader's reason.
std::string argument_error(std::string_view key, std::string_view command, std::string_view reason);

// The value of an argument that may be left out: nullptr when the key is missing or null.
const json::Value* optional_arg(const json::Value& args, std::string_view key);

}  // namespace corvanta
