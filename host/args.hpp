#pragma once
// Reading command arguments from a call's payload, with the messages the page receives.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "host/ipc.hpp"

namespace tolvara::host {

// How the JSON reader names a value's kind in its messages, e.g. "integer `5`" or "sequence".
[[nodiscard]] std::string jsonKindText(const nlohmann::json& value);

// The "invalid args" message for key `key` of command `command`.
[[nodiscard]] std::string invalidArgs(std::string_view command, std::string_view key, std::string_view reason);

// The value of `key`, or nullptr when an optional key is absent or null. Errors: bytes payload,
// a payload that is not an object, a missing required key.
[[nodiscard]] Result<const nlohmann::json*> argValue(const Payload& payload, std::string_view command,
                                                     std::string_view key, bool required);

[[nodiscard]] Result<std::string> requiredString(const Payload& payload, std::string_view command, std::string_view key);
[[nodiscard]] Result<std::optional<std::string>> optionalString(const Payload& payload, std::string_view command,
                                                                std::string_view key);
[[nodiscard]] Result<std::vector<std::string>> requiredStringList(const Payload& payload, std::string_view command,
                                                                  std::string_view key);
[[nodiscard]] Result<std::uint32_t> requiredU32(const Payload& payload, std::string_view command, std::string_view key);

}  // namespace tolvara::host
